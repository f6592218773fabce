#!/usr/bin/env python3
"""Writes a deterministic, realistic Claude Code transcript (JSON Lines).

    bench/gen_transcript.py OUT [--mb 200] [--seed 1] [--no-lone-surrogates]

The mix follows real sessions: mostly assistant lines (text, thinking and
tool_use blocks, with usage records), user lines carrying tool results (the
bulk of the bytes; a few of several MB, as when a tool dumps a large file),
a few per cent of prompts the user typed ("promptSource": "typed" or
"queued"), side-chain lines of sub-agents, progress, system, summary and
file-history lines. Texts hold escapes (line feeds, tabs, quotes,
backslashes), non-ASCII text, emoji (raw and as surrogate-pair escapes) and,
unless --no-lone-surrogates, a few lone surrogate escapes where a text was
cut inside an emoji. Only the standard library is used; the same seed gives
the same bytes.
"""
import argparse
import json
import random
import sys

WORDS = (
    "the a an of to in for on with by from at as is are was be this that it "
    "function value error test build commit file line buffer stream reader "
    "parser retry request response server client config option flag note "
    "session prompt transcript memory thread process output input result "
    "check update refactor handle return import module package cache index"
).split()
NON_ASCII = ["café", "naïve", "Grüße", "日本語のテキスト", "中文注释", "Ελληνικά", "ñandú", "→", "✓", "…", "😀", "🚀"]
CODE = [
    'def handle(request):\n\tif not request.ok:\n\t\traise ValueError("bad request: %s" % request.id)\n\treturn request.body',
    'for (size_t i = 0; i < n; ++i) {\n    out[i] = in[i] * 2; // "scale"\n}',
    'const path = "C:\\\\Users\\\\dev\\\\project\\\\src";\nconsole.log(`path=${path}`);',
    'SELECT id, name FROM users WHERE email LIKE \'%@example.com\' ORDER BY id;',
    '{"key": "value", "list": [1, 2, 3], "nested": {"a": null}}',
    'fn main() {\n    println!("Hello, world! {}", 42);\n}',
    '$ git status\nOn branch main\nChanges not staged for commit:\n\tmodified:   src/main.cpp',
    'Traceback (most recent call last):\n  File "app.py", line 12, in <module>\n    main()\nKeyError: \'user\'',
]


class Gen:
    def __init__(self, seed, lone):
        self.r = random.Random(seed)
        self.lone = lone
        self.n = 0
        self.session = "5f2c1e0a-8d3b-4c7e-9a61-0b2d4e6f8a10"
        # A pool of pre-built text lines: prose, code, non-ASCII.
        self.pool = [self._line() for _ in range(20000)]

    def _line(self):
        r = self.r
        k = r.random()
        if k < 0.55:
            words = [r.choice(WORDS) for _ in range(r.randint(4, 18))]
            if r.random() < 0.3:
                words.insert(r.randrange(len(words)), r.choice(NON_ASCII))
            return " ".join(words).capitalize() + r.choice([".", ".", "?", ":", "!"])
        if k < 0.9:
            return r.choice(CODE)
        return "\t" + " | ".join(r.choice(WORDS + NON_ASCII) for _ in range(6))

    def text(self, approx):
        """Text of about `approx` characters made of pool lines."""
        r = self.r
        out, size = [], 0
        i = r.randrange(len(self.pool))
        while size < approx:
            s = self.pool[i % len(self.pool)]
            out.append(s)
            size += len(s) + 1
            i += r.randint(1, 7)
        return "\n".join(out)

    def uuid(self):
        self.n += 1
        return "%08x-%04x-4%03x-8%03x-%012x" % (self.n, self.n & 0xFFFF, self.n & 0xFFF, (self.n * 7) & 0xFFF, self.n * 2654435761 & 0xFFFFFFFFFFFF)

    def envelope(self, typ, sidechain=False):
        return {
            "parentUuid": self.uuid(),
            "isSidechain": sidechain,
            "userType": "external",
            "cwd": "/home/dev/project",
            "sessionId": self.session,
            "version": "2.1.39",
            "gitBranch": "main",
            "type": typ,
            "uuid": self.uuid(),
            "timestamp": "2026-02-10T10:%02d:%02d.%03dZ" % (self.n // 3600 % 60, self.n // 60 % 60, self.n % 1000),
        }

    def usage(self):
        r = self.r
        return {"input_tokens": r.randint(1, 50), "cache_creation_input_tokens": r.randint(0, 5000),
                "cache_read_input_tokens": r.randint(0, 90000), "output_tokens": r.randint(1, 2000),
                "service_tier": "standard"}

    def assistant(self, sidechain=False):
        r = self.r
        k = r.random()
        if k < 0.4:
            block = {"type": "text", "text": self.text(r.choice([80, 300, 800, 2500]))}
        elif k < 0.6:
            block = {"type": "thinking", "thinking": self.text(r.choice([200, 800, 3000])), "signature": "EqQBCkYIBxgCKkB" + "x" * 300}
        else:
            name = r.choice(["Bash", "Read", "Edit", "Write", "Grep", "Glob"])
            inp = {"command": self.text(60)} if name == "Bash" else {"file_path": "/home/dev/project/src/mod%d.py" % r.randint(1, 99)}
            if name in ("Edit", "Write"):
                inp["old_string" if name == "Edit" else "content"] = self.text(r.choice([500, 3000, 20000]))
                if name == "Edit":
                    inp["new_string"] = self.text(600)
            block = {"type": "tool_use", "id": "toolu_%024d" % self.n, "name": name, "input": inp}
        e = self.envelope("assistant", sidechain)
        e["message"] = {"model": "claude-opus-4-6", "id": "msg_%024d" % self.n, "type": "message", "role": "assistant",
                        "content": [block], "stop_reason": None, "stop_sequence": None, "usage": self.usage()}
        e["requestId"] = "req_%024d" % self.n
        return e

    def tool_result(self, size, sidechain=False):
        out = self.text(size)
        e = self.envelope("user", sidechain)
        e["message"] = {"role": "user", "content": [{"tool_use_id": "toolu_%024d" % self.n, "type": "tool_result",
                                                     "content": out, "is_error": False}]}
        # Claude Code repeats the tool's output beside the message.
        e["toolUseResult"] = {"stdout": out[: len(out) // 2], "stderr": "", "interrupted": False, "isImage": False}
        return e

    def prompt(self):
        r = self.r
        e = self.envelope("user")
        e["promptSource"] = "typed" if r.random() < 0.9 else "queued"
        e["message"] = {"role": "user", "content": "  " + self.text(r.choice([40, 120, 400, 1500])) + "\n"}
        return e

    def line(self):
        r = self.r
        k = r.random()
        if k < 0.03:
            return self.prompt()
        if k < 0.50:
            return self.assistant()
        if k < 0.80:
            # Tool output: mostly small, sometimes large, rarely several MB.
            z = r.random()
            size = 300 if z < 0.6 else 4000 if z < 0.9 else 40000 if z < 0.995 else r.randint(1_000_000, 6_000_000)
            return self.tool_result(size)
        if k < 0.86:
            return self.assistant(True) if r.random() < 0.5 else self.tool_result(2000, True)
        if k < 0.88:
            e = self.envelope("user")
            e["message"] = {"role": "user", "content": [{"type": "text", "text": "[Request interrupted by user]"}]}
            return e
        if k < 0.95:
            e = self.envelope("progress")
            e["data"] = {"type": "hook_progress", "hookEvent": "PostToolUse", "command": "echo ok"}
            return e
        if k < 0.98:
            e = self.envelope("system")
            e["subtype"] = "local_command"
            e["content"] = self.text(200)
            return e
        if k < 0.99:
            return {"type": "summary", "summary": self.text(60), "leafUuid": self.uuid()}
        return {"type": "file-history-snapshot", "messageId": self.uuid(),
                "snapshot": {"trackedFileBackups": {}, "timestamp": "2026-02-10T10:00:00.000Z"}}


def dumps(obj):
    s = json.dumps(obj, ensure_ascii=False, separators=(",", ":"))
    return s


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--mb", type=float, default=200)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--no-lone-surrogates", action="store_true")
    a = ap.parse_args()
    g = Gen(a.seed, not a.no_lone_surrogates)
    target = int(a.mb * 1_000_000)
    written = 0
    lines = 0
    with open(a.out, "wb") as f:
        while written < target:
            s = dumps(g.line())
            lines += 1
            # Some emoji as surrogate-pair escapes, as JSON writers emit them.
            if lines % 7 == 0:
                s = s.replace("😀", "\\ud83d\\ude00", 1)
            # A few texts cut inside an emoji: a lone high surrogate escape.
            if g.lone and lines % 997 == 0 and '"text":"' in s:
                s = s.replace('"text":"', '"text":"\\ud83d', 1)
            if g.lone and lines % 101 == 0 and '"promptSource"' in s:
                s = s.replace('"content":"', '"content":"\\ude00', 1)
            b = s.encode("utf-8") + b"\n"
            f.write(b)
            written += len(b)
    print("%s: %d lines, %d bytes" % (a.out, lines, written), file=sys.stderr)


if __name__ == "__main__":
    main()
