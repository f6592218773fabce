#!/usr/bin/env python3
"""Writes a deterministic, realistic coding-agent session log.

    bench/gen_transcript.py OUT [--mb 200] [--seed 1] [--no-lone-surrogates]
                            [--format claude|codex|gemini-jsonl|gemini-json|copilot|cursor|aider|opencode]
                            [--prompt-heavy]

--format picks the agent: a Claude Code transcript (the default), a Codex CLI
rollout, or a Gemini CLI chat as a JSON Lines journal or as one JSON object.
All four carry the same session: the Claude Code lines below are translated
record by record. --prompt-heavy makes a session of many long typed prompts
(over 1,000 in 200 MB, several MB in all) beside tool output that fills most
of the bytes, with now and then a credential pasted into a prompt, so that a
capture writes a note of several MB and redacts a few secrets.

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
import os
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
    def __init__(self, seed, lone, heavy=False):
        self.r = random.Random(seed)
        self.lone = lone
        self.heavy = heavy
        self.prompts = 0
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
        sizes = [1000, 2000, 3000, 6000] if self.heavy else [40, 120, 400, 1500]
        body = self.text(r.choice(sizes))
        self.prompts += 1
        if self.heavy and self.prompts % 50 == 0:
            # A credential pasted with an error message (made-up, in the real format).
            body += "\nexport GITHUB_TOKEN=ghp_%036d\n" % self.prompts
        e["message"] = {"role": "user", "content": "  " + body + "\n"}
        return e

    def line(self):
        r = self.r
        k = r.random()
        if k < (0.1 if self.heavy else 0.03):
            return self.prompt()
        if self.heavy and k < 0.2:
            # Fewer, shorter assistant turns: the note stays at several MB.
            return self.assistant() if r.random() < 0.5 else self.tool_result(40000)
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


class Codex:
    """Translates Claude Code lines into Codex CLI rollout records."""

    def __init__(self, g):
        self.g = g

    def rec(self, typ, payload):
        return {"timestamp": "2026-02-10T10:00:00.000Z", "type": typ, "payload": payload}

    def head(self):
        return [self.rec("session_meta", {"id": self.g.session, "timestamp": "2026-02-10T10:00:00.000Z",
                                          "cwd": "/home/dev/project", "originator": "codex_cli_rs",
                                          "cli_version": "0.135.0", "source": "cli", "model_provider": "openai",
                                          "base_instructions": {"text": self.g.text(3000)}}),
                self.rec("response_item", {"type": "message", "role": "user", "content": [
                    {"type": "input_text", "text": "<environment_context>\n  <cwd>/home/dev/project</cwd>\n  <shell>bash</shell>\n</environment_context>"}]})]

    def lines(self, e):
        t = e.get("type")
        msg = e.get("message") or {}
        if t == "user" and "promptSource" in e:
            text = msg["content"]
            return [self.rec("response_item", {"type": "message", "role": "user",
                                               "content": [{"type": "input_text", "text": text}]}),
                    self.rec("event_msg", {"type": "user_message", "message": text, "images": [],
                                           "local_images": [], "text_elements": []})]
        if e.get("isSidechain"):
            return []
        if t == "assistant":
            b = msg["content"][0]
            if b["type"] == "text":
                return [self.rec("event_msg", {"type": "agent_message", "message": b["text"], "phase": "commentary"}),
                        self.rec("response_item", {"type": "message", "role": "assistant", "phase": "commentary",
                                                   "content": [{"type": "output_text", "text": b["text"]}]})]
            if b["type"] == "thinking":
                return [self.rec("response_item", {"type": "reasoning", "summary": [
                    {"type": "summary_text", "text": b["thinking"][:400]}], "content": None,
                    "encrypted_content": "gAAAAA" + "x" * 800}),
                    self.rec("event_msg", {"type": "agent_reasoning", "text": b["thinking"][:400]})]
            return [self.rec("response_item", {"type": "function_call", "name": "shell", "call_id": b["id"],
                                               "arguments": json.dumps(b["input"])})]
        if t == "user":
            c = msg.get("content")
            if isinstance(c, list) and c and c[0].get("type") == "tool_result":
                return [self.rec("response_item", {"type": "function_call_output", "call_id": c[0]["tool_use_id"],
                                                   "output": json.dumps({"output": c[0]["content"],
                                                                         "metadata": {"exit_code": 0}})})]
            return []
        if t == "progress":
            return [self.rec("event_msg", {"type": "token_count", "info": {"total_token_usage": self.g.usage()}})]
        if t == "system":
            return [self.rec("turn_context", {"cwd": "/home/dev/project", "approval_policy": "on-request",
                                              "model": "gpt-5-codex", "summary": "auto"})]
        return []


class Gemini:
    """Translates Claude Code lines into Gemini CLI chat messages."""

    def __init__(self, g):
        self.g = g
        self.n = 0
        self.last = None  # the reply that tool results attach to

    def meta(self):
        return {"sessionId": self.g.session, "projectHash": "743e799446f383a8a86ea8236f96dac6d5e32fc190c77c95b7bab46c81700bba",
                "startTime": "2026-02-10T10:00:00.000Z", "lastUpdated": "2026-02-10T10:00:00.000Z", "kind": "main"}

    def msg(self, typ, **kw):
        self.n += 1
        m = {"id": "%08x-0000-4000-8000-%012x" % (self.n, self.n), "timestamp": "2026-02-10T10:00:00.000Z", "type": typ}
        m.update(kw)
        return m

    def messages(self, e):
        """Message records for one Claude line; a reply may be written again
        later with its tool calls (the journal keeps the last record per id)."""
        t = e.get("type")
        msg = e.get("message") or {}
        if e.get("isSidechain"):
            return []
        if t == "user" and "promptSource" in e:
            self.last = None
            return [self.msg("user", content=[{"text": msg["content"]}])]
        if t == "assistant":
            b = msg["content"][0]
            thoughts, text, calls = [], "", []
            if b["type"] == "text":
                text = b["text"]
            elif b["type"] == "thinking":
                thoughts = [{"subject": "Planning", "description": b["thinking"], "timestamp": "2026-02-10T10:00:00.000Z"}]
            else:
                calls = [{"id": b["id"], "name": "run_shell_command", "args": b["input"], "status": "success",
                          "timestamp": "2026-02-10T10:00:00.000Z"}]
            m = self.msg("gemini", content=text, thoughts=thoughts, tokens={"input": 100, "output": 20, "total": 120},
                         model="gemini-2.5-pro")
            if calls:
                m["toolCalls"] = calls
            self.last = m
            return [m]
        if t == "user":
            c = msg.get("content")
            if self.last is not None and isinstance(c, list) and c and c[0].get("type") == "tool_result":
                calls = self.last.setdefault("toolCalls", [{"id": c[0]["tool_use_id"], "name": "run_shell_command",
                                                           "args": {}, "status": "success"}])
                calls[-1]["result"] = [{"functionResponse": {"id": c[0]["tool_use_id"], "name": calls[-1]["name"],
                                                             "response": {"output": c[0]["content"]}}}]
                return [self.last]
            return []
        if t == "system":
            return [self.msg("info", content="Request cancelled.")]
        return []


class Copilot:
    """Translates Claude Code lines into GitHub Copilot CLI session events."""

    def __init__(self, g):
        self.g = g
        self.n = 0

    def ev(self, typ, data):
        self.n += 1
        return {"type": typ, "data": data, "id": "%08x-0000-4000-8000-%012x" % (self.n, self.n),
                "timestamp": "2026-02-10T10:00:00.000Z", "parentId": None if self.n == 1 else "p"}

    def head(self):
        return [self.ev("session.start", {"sessionId": self.g.session, "version": 1, "producer": "copilot-agent",
                                          "copilotVersion": "1.0.78", "startTime": "2026-02-10T10:00:00.000Z",
                                          "context": {"cwd": "/home/dev/project", "gitRoot": "/home/dev/project"}}),
                self.ev("system.message", {"role": "system", "content": self.g.text(3000)})]

    def lines(self, e):
        t = e.get("type")
        msg = e.get("message") or {}
        if t == "user" and "promptSource" in e:
            text = msg["content"]
            return [self.ev("user.message", {"content": text, "transformedContent":
                                             "<current_datetime>2026-02-10T10:00:00.000+00:00</current_datetime>\n\n"
                                             + text + "\n\n<system_reminder>\n</system_reminder>"})]
        if e.get("isSidechain"):
            return []
        if t == "assistant":
            b = msg["content"][0]
            if b["type"] == "text":
                return [self.ev("assistant.message", {"messageId": "m%d" % self.n, "model": "gpt-5", "content": b["text"],
                                                      "toolRequests": []})]
            if b["type"] == "thinking":
                return [self.ev("assistant.message", {"messageId": "m%d" % self.n, "model": "gpt-5", "content": "",
                                                      "reasoningText": b["thinking"], "toolRequests": []})]
            return [self.ev("tool.execution_start", {"toolCallId": b["id"], "toolName": "bash", "arguments": b["input"]})]
        if t == "user":
            c = msg.get("content")
            if isinstance(c, list) and c and c[0].get("type") == "tool_result":
                return [self.ev("tool.execution_complete", {"toolCallId": c[0]["tool_use_id"], "success": True,
                                                            "result": {"content": c[0]["content"],
                                                                       "detailedContent": c[0]["content"]}})]
        return []


class Cursor:
    """Translates Claude Code lines into Cursor agent transcript lines."""

    def __init__(self, g):
        self.g = g

    def lines(self, e):
        t = e.get("type")
        msg = e.get("message") or {}
        if t == "user" and "promptSource" in e:
            return [{"role": "user", "message": {"content": [
                {"type": "text", "text": "<user_query>\n" + msg["content"] + "\n</user_query>"}]}}]
        if e.get("isSidechain"):
            return []
        if t == "assistant":
            b = msg["content"][0]
            if b["type"] == "text":
                block = {"type": "text", "text": b["text"]}
            elif b["type"] == "thinking":
                block = {"type": "text", "text": "[REDACTED]"}
            else:
                block = {"type": "tool_use", "name": "Shell", "input": b["input"]}
            return [{"role": "assistant", "message": {"content": [block]}}, {"type": "turn_ended", "status": "success"}]
        c = msg.get("content")
        if t == "user" and isinstance(c, list) and c and c[0].get("type") == "tool_result":
            # Cursor keeps no tool output. Its bytes stand here as the file an
            # edit writes, so that a log of each format holds about the same
            # prompts and reasoning per megabyte.
            out = c[0]["content"] if isinstance(c[0]["content"], str) else ""
            block = {"type": "tool_use", "name": "Write",
                     "input": {"path": "/home/dev/project/src/gen%d.py" % len(out), "contents": out}}
            return [{"role": "assistant", "message": {"content": [block]}}]
        return []


def aider_block(e):
    """The chat history text aider writes for one Claude line."""
    t = e.get("type")
    msg = e.get("message") or {}
    if t == "user" and "promptSource" in e:
        lines = msg["content"].strip().split("\n")
        return "\n#### " + "  \n#### ".join(lines) + "  \n"
    if e.get("isSidechain"):
        return ""
    if t == "assistant":
        b = msg["content"][0]
        if b["type"] == "text":
            return "\n" + b["text"] + "\n\n"
        return ""
    if t == "user":
        c = msg.get("content")
        if isinstance(c, list) and c and c[0].get("type") == "tool_result":
            out = c[0]["content"] if isinstance(c[0]["content"], str) else ""
            return "".join("> " + l.strip() + "  \n" for l in out.split("\n")[:40] if l.strip())
    return ""


def write_opencode(a, g, target):
    """An OpenCode database of one session, its messages and parts."""
    import sqlite3
    if os.path.exists(a.out):
        os.remove(a.out)
    db = sqlite3.connect(a.out)
    db.executescript("""
        CREATE TABLE session(id TEXT PRIMARY KEY, project_id TEXT, parent_id TEXT, directory TEXT, title TEXT,
                             version TEXT, time_created INTEGER, time_updated INTEGER);
        CREATE TABLE message(id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, time_updated INTEGER,
                             data TEXT);
        CREATE TABLE part(id TEXT PRIMARY KEY, message_id TEXT, session_id TEXT, time_created INTEGER,
                          time_updated INTEGER, data TEXT);
        CREATE INDEX message_session_idx ON message(session_id);
        CREATE INDEX part_message_idx ON part(message_id);
    """)
    sid = "ses_bench"
    written, n, t0 = 0, 0, 1770717600000
    mid = None
    role = None
    while written < target:
        e = g.line()
        t = e.get("type")
        msg = e.get("message") or {}
        if e.get("isSidechain"):
            continue
        part = None
        if t == "user" and "promptSource" in e:
            role = "user"
            part = {"type": "text", "text": msg["content"]}
        elif t == "assistant":
            b = msg["content"][0]
            if role != "assistant":
                role = None
            if b["type"] == "text":
                part = {"type": "text", "text": b["text"], "time": {"start": t0, "end": t0}}
            elif b["type"] == "thinking":
                part = {"type": "reasoning", "text": b["thinking"], "time": {"start": t0, "end": t0}}
            else:
                part = {"type": "tool", "tool": "bash", "callID": b["id"],
                        "state": {"status": "completed", "input": b["input"], "output": "", "title": "bash"}}
            want = "assistant"
        elif t == "user":
            c = msg.get("content")
            if isinstance(c, list) and c and c[0].get("type") == "tool_result" and role == "assistant":
                part = {"type": "tool", "tool": "bash", "callID": c[0]["tool_use_id"],
                        "state": {"status": "completed", "input": {}, "output": c[0]["content"], "title": "bash"}}
        if part is None:
            continue
        n += 1
        now = t0 + n
        if t == "user" and "promptSource" in e or mid is None or (t == "assistant" and role is None):
            r = "user" if t == "user" else "assistant"
            mid = "msg_%012d" % n
            data = {"role": r, "time": {"created": now}}
            if r == "assistant":
                data.update({"modelID": "gpt-5", "providerID": "openai", "path": {"cwd": "/home/dev/project",
                                                                                    "root": "/home/dev/project"}})
            else:
                data.update({"agent": "build", "model": {"providerID": "openai", "modelID": "gpt-5"}})
            db.execute("INSERT INTO message VALUES(?,?,?,?,?)", (mid, sid, now, now, dumps(data)))
            role = r
            written += len(dumps(data))
        pd = dumps(part)
        db.execute("INSERT INTO part VALUES(?,?,?,?,?,?)", ("prt_%012d" % n, mid, sid, now, now, pd))
        written += len(pd)
    db.execute("INSERT INTO session VALUES(?,?,?,?,?,?,?,?)",
               (sid, "global", None, "/home/dev/project", "bench", "1.18.13", t0, t0 + n))
    db.commit()
    db.close()
    print("%s: %d parts, %d bytes of JSON" % (a.out, n, written), file=sys.stderr)


def write_lines(f, objs, state):
    for o in objs:
        b = dumps(o).encode("utf-8") + b"\n"
        f.write(b)
        state[0] += len(b)
        state[1] += 1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--mb", type=float, default=200)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--no-lone-surrogates", action="store_true")
    ap.add_argument("--format", choices=["claude", "codex", "gemini-jsonl", "gemini-json", "copilot", "cursor",
                                         "aider", "opencode"], default="claude")
    ap.add_argument("--prompt-heavy", action="store_true")
    a = ap.parse_args()
    g = Gen(a.seed, not a.no_lone_surrogates, a.prompt_heavy)
    target = int(a.mb * 1_000_000)
    if a.format != "claude":
        translate(a, g, target)
        return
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


def translate(a, g, target):
    state = [0, 0]  # bytes, lines
    if a.format == "opencode":
        write_opencode(a, g, target)
        return
    with open(a.out, "wb") as f:
        if a.format == "copilot":
            c = Copilot(g)
            write_lines(f, c.head(), state)
            while state[0] < target:
                write_lines(f, c.lines(g.line()), state)
        elif a.format == "cursor":
            c = Cursor(g)
            while state[0] < target:
                write_lines(f, c.lines(g.line()), state)
        elif a.format == "aider":
            head = ("\n# aider chat started at 2026-02-10 10:00:00\n\n> aider --model gpt-5  \n> Aider v0.86.0  \n"
                    "> Main model: gpt-5 with diff edit format  \n> Git repo: .git with 120 files  \n")
            f.write(head.encode("utf-8"))
            state[0] += len(head)
            while state[0] < target:
                b = aider_block(g.line()).encode("utf-8")
                f.write(b)
                state[0] += len(b)
                state[1] += b.count(b"\n")
        elif a.format == "codex":
            c = Codex(g)
            write_lines(f, c.head(), state)
            while state[0] < target:
                write_lines(f, c.lines(g.line()), state)
        elif a.format == "gemini-jsonl":
            gm = Gemini(g)
            write_lines(f, [gm.meta()], state)
            while state[0] < target:
                recs = gm.messages(g.line())
                if recs:
                    recs.append({"$set": {"lastUpdated": "2026-02-10T10:00:00.000Z"}})
                write_lines(f, recs, state)
        else:
            # One JSON object, indented as Gemini CLI writes it; a reply is
            # complete (tool results included) before it is written.
            gm = Gemini(g)
            head = gm.meta()
            del head["kind"]
            text = json.dumps(head, ensure_ascii=False, indent=2)
            out = text[:-2] + ',\n  "messages": ['
            f.write(out.encode("utf-8"))
            state[0] += len(out)
            first, pending = True, []

            def flush(ms):
                nonlocal first
                for m in ms:
                    body = json.dumps(m, ensure_ascii=False, indent=2).replace("\n", "\n    ")
                    b = (("\n    " if first else ",\n    ") + body).encode("utf-8")
                    first = False
                    f.write(b)
                    state[0] += len(b)

            while state[0] < target:
                for m in gm.messages(g.line()):
                    if not pending or pending[-1] is not m:
                        if pending and m is not pending[-1]:
                            flush(pending)
                            pending = []
                        pending.append(m)
            flush(pending)
            f.write(b"\n  ]\n}\n")
    print("%s: %d lines, %d bytes" % (a.out, state[1], state[0]), file=sys.stderr)


if __name__ == "__main__":
    main()
