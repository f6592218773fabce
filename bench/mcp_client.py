#!/usr/bin/env python3
"""A benchmark client of `vorl mcp`: starts the server, initializes it over
standard input and output, then times tool calls on that one connection.

  mcp_client.py VORL REPO latency TOOL ARGS_JSON ROUNDS
      one call at a time, ROUNDS times (after two warm-up calls); prints the
      median round trip in milliseconds
  mcp_client.py VORL REPO size TOOL ARGS_JSON
      one call; prints the bytes of the answer's line, of its text and of
      its structured result (as JSON)
  mcp_client.py VORL REPO throughput TOOL ARGS_FILE CALLS IN_FLIGHT
      CALLS calls (arguments taken in turn from the lines of ARGS_FILE), at
      most IN_FLIGHT at once; prints calls per second, the server's peak
      resident memory in KiB (VmHWM) and how many answers were errors
"""
import json
import os
import selectors
import statistics
import subprocess
import sys
import time


class Server:
    def __init__(self, vorl, repo):
        self.proc = subprocess.Popen([vorl, "mcp", "--repo", repo], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)
        self.buf = b""
        self.next_id = 1
        self.ask("initialize", {"protocolVersion": "2025-11-25", "capabilities": {},
                                "clientInfo": {"name": "bench", "version": "1"}})
        self.send({"jsonrpc": "2.0", "method": "notifications/initialized"})

    def send(self, msg):
        self.proc.stdin.write(json.dumps(msg).encode() + b"\n")

    def request(self, method, params):
        rid = self.next_id
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": rid, "method": method, "params": params})
        return rid

    def read_line(self):
        while b"\n" not in self.buf:
            chunk = os.read(self.proc.stdout.fileno(), 1 << 20)
            if not chunk:
                raise RuntimeError("server closed its output")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line

    def read(self):
        return json.loads(self.read_line())

    def ask(self, method, params):
        self.request(method, params)
        return self.read()

    def peak_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def failed(answer):
    return "error" in answer or answer.get("result", {}).get("isError", False)


def main():
    vorl, repo, mode = sys.argv[1:4]
    srv = Server(vorl, repo)
    if mode == "latency":
        tool, args, rounds = sys.argv[4], json.loads(sys.argv[5]), int(sys.argv[6])
        times = []
        for i in range(rounds + 2):
            start = time.perf_counter()
            answer = srv.ask("tools/call", {"name": tool, "arguments": args})
            elapsed = time.perf_counter() - start
            if failed(answer):
                sys.exit(f"call failed: {json.dumps(answer)[:500]}")
            if i >= 2:
                times.append(elapsed * 1000)
        print(f"{statistics.median(times):.2f}")
    elif mode == "size":
        tool, args = sys.argv[4], json.loads(sys.argv[5])
        srv.request("tools/call", {"name": tool, "arguments": args})
        line = srv.read_line()
        result = json.loads(line).get("result", {})
        if result.get("isError", True):
            sys.exit(f"call failed: {line[:500]!r}")
        text = result["content"][0]["text"].encode()
        structured = json.dumps(result.get("structuredContent"), ensure_ascii=False, separators=(",", ":")).encode()
        print(f"{len(line)} {len(text)} {len(structured)}")
    elif mode == "throughput":
        tool, argsfile, calls, in_flight = sys.argv[4], sys.argv[5], int(sys.argv[6]), int(sys.argv[7])
        with open(argsfile) as f:
            arglist = [json.loads(line) for line in f if line.strip()]
        sent = answered = errors = 0
        start = time.perf_counter()
        while answered < calls:
            while sent < calls and sent - answered < in_flight:
                srv.request("tools/call", {"name": tool, "arguments": arglist[sent % len(arglist)]})
                sent += 1
            errors += failed(srv.read())
            answered += 1
        elapsed = time.perf_counter() - start
        print(f"{calls / elapsed:.1f} {srv.peak_kib()} {errors}")
    else:
        sys.exit(f"unknown mode {mode}")
    srv.close()


if __name__ == "__main__":
    main()
