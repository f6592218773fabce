#!/usr/bin/env python3
"""Writes a git fast-import stream that replaces the notes of a generated
history with realistic session notes, for the search benchmarks.

    gen_sessions.py NOTES_LIST [WORD] [SEED] | git fast-import

NOTES_LIST is the output of `git notes --ref=refs/notes/sessions list`: every
commit named there gets a note in the stored form, with a prompt of a few
sentences, reasoning of a few kilobytes, test output and, now and then,
review feedback, from one of four agents, some in Greek, Cyrillic or
Japanese. WORD (default "idempotent") stands in about one session in a
hundred, in varying letter case, so a search for it has a realistic number
of results.
"""
import json
import random
import sys

notes_list, word = sys.argv[1], (sys.argv[2] if len(sys.argv) > 2 else "idempotent")
rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 7)

syllables = ["ka", "lo", "re", "tin", "mar", "vo", "sel", "dri", "pen", "qua", "ble", "sto", "nu", "fra", "gi"]
vocab = ["".join(rng.choice(syllables) for _ in range(rng.randint(1, 3))) for _ in range(3000)]
vocab += ["the", "a", "to", "and", "of", "in", "retry", "cache", "request", "server", "test", "parser",
          "error", "handler", "config", "commit", "branch", "build", "timeout", "client"] * 40
scripts = [
    "\u03b7 \u03b1\u03af\u03c4\u03b7\u03c3\u03b7 \u03b1\u03c0\u03bf\u03c4\u03c5\u03b3\u03c7\u03ac\u03bd\u03b5\u03b9",
    "\u0437\u0430\u043f\u0440\u043e\u0441 \u043d\u0435 \u0432\u044b\u043f\u043e\u043b\u043d\u0435\u043d",
    "\u30ea\u30af\u30a8\u30b9\u30c8\u304c\u5931\u6557\u3057\u307e\u3057\u305f",
]
agents = ["claude-code", "codex", "gemini-cli", "human"]


def sentence(n):
    words = [rng.choice(vocab) for _ in range(n)]
    return " ".join(words).capitalize() + "."


def paragraph(sentences):
    return " ".join(sentence(rng.randint(6, 16)) for _ in range(sentences))


def with_word(text):
    form = rng.choice([word, word, word.capitalize(), word.upper()])
    cut = rng.randint(0, len(text))
    return text[:cut] + " " + form + " " + text[cut:]


def note(commit, i):
    prompt = paragraph(rng.randint(1, 4))
    reasoning = "\n\n".join(paragraph(rng.randint(3, 6)) for _ in range(rng.randint(2, 5)))
    tests = "\n".join(f"ok {k} - {rng.choice(vocab)}_{rng.choice(vocab)}" for k in range(rng.randint(5, 20)))
    if rng.random() < 0.05:
        prompt += "\n" + rng.choice(scripts)
    if rng.random() < 0.01:
        field = rng.choice(["prompt", "reasoning", "tests"])
        if field == "prompt":
            prompt = with_word(prompt)
        elif field == "reasoning":
            reasoning = with_word(reasoning)
        else:
            tests = with_word(tests)
    s = {
        "version": 1,
        "commit_sha": commit,
        "message": f"change {i}",
        "prompt": prompt,
        "reasoning": reasoning,
        "test_output": tests,
    }
    if rng.random() < 0.2:
        s["feedback"] = paragraph(1)
    s["agent"] = agents[i % len(agents)]
    s["author"] = "Bench <bench@example.com>"
    s["timestamp"] = f"2024-{1 + i % 12:02d}-{1 + i % 28:02d}T10:{i % 60:02d}:00Z"
    s["diff_stat"] = " file.txt | 1 +\n 1 file changed, 1 insertion(+)"
    return json.dumps(s, indent=2, ensure_ascii=False).replace("<", "\\u003c").replace(">", "\\u003e")


out = sys.stdout.buffer
out.write(b"commit refs/notes/sessions\ncommitter Bench <bench@example.com> 1800000000 +0000\ndata 14\nsession notes\n")
out.write(b"deleteall\n")
with open(notes_list) as f:
    for i, line in enumerate(f):
        _, commit = line.split()
        data = note(commit, i).encode()
        out.write(b"N inline %s\ndata %d\n" % (commit.encode(), len(data)))
        out.write(data + b"\n")
out.write(b"\n")
