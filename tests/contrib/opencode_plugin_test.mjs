// The OpenCode plugin under contrib/ with a stand-in for OpenCode's shell:
// an idle session runs `vorl capture` on that session of OpenCode's
// database; other events run nothing.
import assert from "node:assert/strict";
import { test } from "node:test";
import { VorlCapture } from "../../contrib/opencode/vorl-capture.js";

function fakeShell(calls) {
  return (strings, ...values) => {
    const args = [];
    strings.forEach((s, i) => {
      args.push(...s.split(" ").filter(Boolean));
      if (i < values.length) args.push(values[i]);
    });
    calls.push(args);
    const run = { nothrow: () => run, quiet: () => Promise.resolve({ exitCode: 0 }) };
    return run;
  };
}

test("an idle session is captured from the database under XDG_DATA_HOME", async () => {
  process.env.XDG_DATA_HOME = "/data home";
  const calls = [];
  const hooks = await VorlCapture({ $: fakeShell(calls), directory: "/work/repo" });
  await hooks.event({ event: { type: "message.updated", properties: { sessionID: "ses_1" } } });
  await hooks.event({ event: { type: "session.idle", properties: {} } });
  assert.deepEqual(calls, []);
  await hooks.event({ event: { type: "session.idle", properties: { sessionID: "ses_1" } } });
  assert.deepEqual(calls, [
    ["vorl", "capture", "--repo", "/work/repo", "--transcript", "/data home/opencode/opencode.db", "--session", "ses_1"],
  ]);
});
