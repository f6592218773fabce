// `vorl mcp` against a real client: the official MCP TypeScript SDK's client
// connects over standard input and output, lists the tools and checks their
// schemas, calls each tool (the SDK checks every structured result against
// the tool's output schema), cancels a long call and closes; raw lines
// written to the server check what the SDK never sends (malformed and
// oversized lines, old protocol versions, requests out of order) and a
// client that goes away mid-call. A git wrapper first on PATH makes git slow
// while a marker file exists.
//
//   node mcp.test.mjs <path to the built vorl>
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { LATEST_PROTOCOL_VERSION, McpError, ErrorCode } from '@modelcontextprotocol/sdk/types.js';

const vorl = process.argv[2] || process.env.VORL_BIN;
let scratch, repo, slowMarker;
const shas = {};

function gitEnv() {
  return { ...process.env, HOME: join(scratch, 'home'), GIT_CONFIG_NOSYSTEM: '1', LC_ALL: 'C' };
}

// The server's environment: git slowed down by the wrapper while the marker
// exists.
function serverEnv() {
  return { ...gitEnv(), PATH: join(scratch, 'bin') + ':' + process.env.PATH };
}

function commit(file, content, message) {
  writeFileSync(join(repo, file), content);
  git('add', file);
  git('commit', '-q', '-m', message);
  return git('rev-parse', 'HEAD');
}

// Attaches a note of the given bytes (a Buffer may hold invalid UTF-8).
function note(sha, bytes) {
  const file = join(scratch, 'note');
  writeFileSync(file, bytes);
  git('notes', '--ref=refs/notes/sessions', 'add', '-f', '-F', file, sha);
}

function session(sha, prompt, agent) {
  return JSON.stringify({
    version: 1, commit_sha: sha, message: 'msg', prompt, reasoning: 'Because <b>retries</b> help.',
    test_output: 'ok 3 tests', feedback: '', agent, author: 'Test User <test@example.com>',
    timestamp: '2024-05-01T10:00:00Z', diff_stat: '',
  });
}

// The processes whose parent is `pid`.
function childrenOf(pid) {
  const kids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) kids.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return kids;
}

// Processes anywhere whose command line holds `text`.
function processesWith(text) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${entry}/cmdline`, 'utf8').includes(text)) found.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

async function waitFor(what, check, ms = 10000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 20));
  }
}

function git(...args) {
  return execFileSync('git', ['-C', repo, ...args], { env: gitEnv(), encoding: 'utf8' }).trim();
}

before(() => {
  scratch = mkdtempSync(join(tmpdir(), 'vorl-mcp-'));
  mkdirSync(join(scratch, 'home'));
  repo = join(scratch, 'repo');
  mkdirSync(repo);
  git('init', '-q', '-b', 'main');
  git('config', 'user.name', 'Test User');
  git('config', 'user.email', 'test@example.com');
  shas.first = commit('a.txt', 'a\n', 'first');
  shas.plain = commit('b.txt', 'b\n', 'no session here');
  shas.retry = commit('a.txt', 'a\nretry\n', 'Add retry');
  note(shas.first, session(shas.first, 'Start the project', 'human'));
  // A prompt with a byte that is not UTF-8: served as U+FFFD.
  const retryNote = Buffer.from(session(shas.retry, 'Retry failed requests \u0001', 'claude-code'));
  const at = retryNote.indexOf('\\u0001');
  note(shas.retry, Buffer.concat([retryNote.subarray(0, at), Buffer.from([0xff]), retryNote.subarray(at + 6)]));

  slowMarker = join(scratch, 'slow');
  mkdirSync(join(scratch, 'bin'));
  const realGit = execFileSync('sh', ['-c', 'command -v git'], { encoding: 'utf8' }).trim();
  writeFileSync(join(scratch, 'bin', 'git'), `#!/bin/sh\nif [ -e '${slowMarker}' ]; then sleep 31.75; fi\nexec ${realGit} "$@"\n`);
  chmodSync(join(scratch, 'bin', 'git'), 0o755);
});

after(() => {
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

async function connect() {
  const transport = new StdioClientTransport({
    command: vorl,
    args: ['mcp', '--repo', repo],
    env: serverEnv(),
    stderr: 'pipe',
  });
  const client = new Client({ name: 'vorl-test', version: '1.0.0' });
  await client.connect(transport);
  return { client, transport };
}

// A server driven line by line: send() writes one line, next() waits for the
// next line it answers, end() closes its input and waits for its exit.
function raw() {
  const child = spawn(vorl, ['mcp', '--repo', repo], { env: serverEnv(), stdio: ['pipe', 'pipe', 'pipe'] });
  let buffered = '';
  const lines = [];
  const waiters = [];
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    buffered += chunk;
    for (let nl; (nl = buffered.indexOf('\n')) >= 0; ) {
      const line = buffered.slice(0, nl);
      buffered = buffered.slice(nl + 1);
      if (waiters.length) waiters.shift()(line);
      else lines.push(line);
    }
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    child,
    send(line) {
      child.stdin.write(line + '\n');
    },
    next(ms = 10000) {
      if (lines.length) return Promise.resolve(JSON.parse(lines.shift()));
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('no answer within ' + ms + ' ms; stderr: ' + stderr)), ms);
        waiters.push((line) => {
          clearTimeout(timer);
          resolve(JSON.parse(line));
        });
      });
    },
    async ask(message) {
      this.send(JSON.stringify(message));
      return this.next();
    },
    async end() {
      child.stdin.end();
      return exited;
    },
    exited,
    stderr: () => stderr,
  };
}

const init = (id, protocolVersion) => ({
  jsonrpc: '2.0',
  id,
  method: 'initialize',
  params: { protocolVersion, capabilities: {}, clientInfo: { name: 'raw', version: '1' } },
});
const ping = (id) => ({ jsonrpc: '2.0', id, method: 'ping' });

test('the SDK client connects, lists the tools, pings and closes', { timeout: 60000 }, async () => {
  const { client, transport } = await connect();
  const info = client.getServerVersion();
  assert.equal(info.name, 'vorl');
  assert.match(info.version, /^\d+\.\d+\.\d+/);
  assert.deepEqual(client.getServerCapabilities().tools, { listChanged: false });
  assert.match(client.getInstructions(), /sessions recorded with vorl/);

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name).sort(), ['log_sessions', 'search_sessions', 'show_session', 'why_lines']);
  const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
  for (const [name, required, properties] of [
    ['search_sessions', ['text'], ['text', 'regex', 'fields', 'agent', 'author', 'since', 'until', 'path', 'limit']],
    ['why_lines', ['path'], ['path', 'start', 'end', 'rev']],
    ['show_session', ['commit'], ['commit', 'diff']],
    ['log_sessions', undefined, ['limit']],
  ]) {
    assert.deepEqual(byName[name].inputSchema.required, required, name);
    assert.deepEqual(Object.keys(byName[name].inputSchema.properties), properties, name);
  }
  assert.deepEqual(byName.search_sessions.inputSchema.properties.fields.items.enum,
    ['prompt', 'reasoning', 'test_output', 'feedback', 'message', 'agent']);
  assert.deepEqual(byName.search_sessions.outputSchema.required, ['results', 'matched', 'malformed']);
  assert.deepEqual(byName.why_lines.outputSchema.required, ['commits']);
  for (const tool of tools) {
    assert.equal(tool.inputSchema.type, 'object', tool.name);
    assert.equal(tool.inputSchema.additionalProperties, false, tool.name);
    assert.equal(tool.outputSchema?.type, 'object', tool.name);
    assert.equal(tool.annotations?.readOnlyHint, true, tool.name);
  }

  assert.deepEqual(await client.ping(), {});
  await assert.rejects(client.callTool({ name: 'no_such_tool', arguments: {} }), (e) => {
    assert.ok(e instanceof McpError);
    assert.equal(e.code, ErrorCode.InvalidParams);
    assert.match(e.message, /Unknown tool: "no_such_tool"/);
    return true;
  });

  const pid = transport.pid;
  assert.ok(pid > 0);
  await client.close();
  // Closing the input ends the server on its own.
  assert.throws(() => process.kill(pid, 0), { code: 'ESRCH' });
});

test('version negotiation', { timeout: 60000 }, async () => {
  for (const [asked, answered] of [
    [LATEST_PROTOCOL_VERSION, LATEST_PROTOCOL_VERSION],
    ['2025-11-25', '2025-11-25'],
    ['2025-06-18', '2025-06-18'],
    ['2025-03-26', '2025-03-26'],
    ['2024-11-05', '2024-11-05'],
    ['2024-10-07', '2025-11-25'],
    ['not a version', '2025-11-25'],
  ]) {
    const s = raw();
    const got = await s.ask(init(1, asked));
    assert.equal(got.result.protocolVersion, answered, asked);
    assert.deepEqual(await s.end(), { code: 0, signal: null });
  }
});

test('malformed, oversized and out-of-order messages are refused and serving goes on', { timeout: 60000 }, async () => {
  const s = raw();
  // Before initialize only ping is served.
  assert.equal((await s.ask({ jsonrpc: '2.0', id: 1, method: 'tools/list' })).error.code, -32600);
  assert.deepEqual((await s.ask(ping(2))).result, {});
  assert.equal((await s.ask(init(3, '2025-11-25'))).result.protocolVersion, '2025-11-25');
  s.send(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }));

  const cases = [
    ['{"jsonrpc":"2.0","id":', -32700, null],
    ['[1,2', -32700, null],
    ['42', -32600, null],
    ['{"jsonrpc":"2.0","id":4,"params":{}}', -32600, 4],
    ['{"jsonrpc":"1.0","id":5,"method":"ping"}', -32600, 5],
    ['{"jsonrpc":"2.0","id":null,"method":"ping"}', -32600, null],
    ['[{"jsonrpc":"2.0","id":6,"method":"ping"}]', -32600, null],
    ['{"jsonrpc":"2.0","id":7,"method":"prompts/list"}', -32601, 7],
    ['{"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"arguments":{}}}', -32602, 8],
    ['{"jsonrpc":"2.0","id":9,"method":"initialize","params":{"protocolVersion":"2025-11-25"}}', -32600, 9],
    ['{"jsonrpc":"2.0","id":10,"method":"ping"' + ' '.repeat(2 << 20) + '}', -32600, null],
    ['\u0000\u00ff\ud800', -32700, null],
  ];
  let id = 100;
  for (const [line, code, answeredId] of cases) {
    s.send(line);
    const got = await s.next();
    assert.equal(got.error?.code, code, line.slice(0, 80));
    assert.equal(got.id, answeredId, line.slice(0, 80));
    // The server goes on: the next request is answered.
    assert.deepEqual(await s.ask(ping(++id)), { jsonrpc: '2.0', id, result: {} });
  }
  // Notifications, blank lines and responses are never answered.
  s.send('');
  s.send(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: 12345 } }));
  s.send(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/unknown' }));
  s.send(JSON.stringify({ jsonrpc: '2.0', id: 77, result: {} }));
  assert.deepEqual(await s.ask(ping('last')), { jsonrpc: '2.0', id: 'last', result: {} });
  assert.deepEqual(await s.end(), { code: 0, signal: null });
  assert.match(s.stderr(), /refused a message longer than 1048576 bytes/);
});

test('each tool answers with its structured result and a text rendering', { timeout: 60000 }, async () => {
  const { client } = await connect();
  await client.listTools(); // the SDK checks results against the output schemas listed here

  const shown = await client.callTool({ name: 'show_session', arguments: { commit: shas.retry.slice(0, 10) } });
  assert.equal(shown.isError, false);
  const s = shown.structuredContent;
  assert.equal(s.commit, shas.retry);
  assert.equal(s.subject, 'Add retry');
  assert.equal(s.author, 'Test User <test@example.com>');
  assert.equal(s.sessions.length, 1);
  assert.equal(s.sessions[0].prompt, 'Retry failed requests \ufffd');
  assert.equal(s.sessions[0].reasoning, 'Because <b>retries</b> help.');
  assert.equal(s.sessions[0].agent, 'claude-code');
  assert.equal(s.diff.mode, 'stat');
  assert.match(s.diff.text, /a\.txt \| 1 \+/);
  assert.equal(shown.content[0].type, 'text');
  assert.match(shown.content[0].text, /prompt:\n  Retry failed requests \ufffd\n/);

  const full = await client.callTool({ name: 'show_session', arguments: { commit: 'HEAD~2', diff: 'full' } });
  assert.equal(full.structuredContent.commit, shas.first);
  assert.equal(full.structuredContent.sessions[0].prompt, 'Start the project');
  assert.match(full.structuredContent.diff.text, /^commit [0-9a-f]{40}\n[\s\S]*\+a\n/);
  assert.equal(full.structuredContent.diff.truncated, false);

  const none = await client.callTool({ name: 'show_session', arguments: { commit: shas.plain, diff: 'none' } });
  assert.deepEqual(none.structuredContent.sessions, []);

  const log = await client.callTool({ name: 'log_sessions', arguments: { limit: 5 } });
  assert.deepEqual(log.structuredContent.commits.map((c) => c.commit), [shas.retry, shas.first]);
  assert.equal(log.structuredContent.commits[1].prompt, 'Start the project');
  const one = await client.callTool({ name: 'log_sessions', arguments: { limit: 1 } });
  assert.equal(one.structuredContent.commits.length, 1);

  // Failures the model can read and act on.
  for (const [args, pattern] of [
    [{ commit: 'no-such-branch' }, /revision "no-such-branch" does not name a commit/],
    [{ commit: '--output=/tmp/x' }, /not a revision/],
    [{}, /argument "commit" is required/],
    [{ commit: 'HEAD', diff: 'some' }, /argument "diff" must be one of: none, stat, full/],
    [{ commit: 'HEAD', colour: 1 }, /unknown argument "colour"/],
  ]) {
    const r = await client.callTool({ name: 'show_session', arguments: args });
    assert.equal(r.isError, true, JSON.stringify(args));
    assert.match(r.content[0].text, pattern);
  }
  // search_sessions: the objects of vorl search --json, newest first.
  const found = await client.callTool({ name: 'search_sessions', arguments: { text: 'failed' } });
  assert.equal(found.isError, false);
  assert.deepEqual(found.structuredContent, {
    results: [{
      commit: shas.retry, index: 0, sessions: 1, timestamp: '2024-05-01T10:00:00Z', agent: 'claude-code',
      author: 'Test User <test@example.com>', subject: 'msg', on_branch: true, fields: ['prompt'],
      matches: { prompt: [[6, 12]] },
    }],
    matched: 1,
    malformed: [],
  });
  assert.equal(found.content[0].text, `${shas.retry.slice(0, 12)}  2024-05-01  claude-code  msg\n  prompt: Retry failed requests \ufffd\n`);
  const both = await client.callTool({
    name: 'search_sessions', arguments: { text: 'RETRIES', fields: ['reasoning'], regex: false, limit: 1 },
  });
  assert.equal(both.structuredContent.results.length, 0);
  const ignored = await client.callTool({
    name: 'search_sessions', arguments: { text: 'retr(y|ies)', regex: true, fields: ['reasoning'], limit: 1 },
  });
  assert.equal(ignored.structuredContent.results.length, 1);
  assert.equal(ignored.structuredContent.matched, 2);
  assert.match(ignored.content[0].text, /\(the newest 1 of 2 matching sessions; a larger limit shows more\)\n$/);
  const agent = await client.callTool({ name: 'search_sessions', arguments: { text: 'retr', agent: 'human' } });
  assert.deepEqual(agent.structuredContent.results.map((r) => r.commit), [shas.first]);

  // why_lines: the objects of vorl why --json, line 1 from the first commit,
  // line 2 from the retry.
  const why = await client.callTool({ name: 'why_lines', arguments: { path: 'a.txt' } });
  assert.equal(why.isError, false);
  const [first, retry] = why.structuredContent.commits;
  assert.equal(why.structuredContent.commits.length, 2);
  assert.equal(first.commit, shas.first);
  assert.deepEqual(first.lines, [[1, 1]]);
  assert.equal(first.author, 'Test User');
  assert.equal(first.author_mail, '<test@example.com>');
  assert.equal(first.summary, 'first');
  assert.equal(first.boundary, true);
  assert.equal(first.error, null);
  assert.deepEqual(first.sessions, [{
    index: 0, agent: 'human', timestamp: '2024-05-01T10:00:00Z', author: 'Test User <test@example.com>',
    prompt: 'Start the project',
  }]);
  assert.deepEqual(retry.lines, [[2, 2]]);
  assert.equal(retry.sessions[0].prompt, 'Retry failed requests \ufffd');
  assert.match(why.content[0].text, /^[0-9a-f]{12}  \d{4}-\d\d-\d\d  Test User  first\n  line 1\n  session: human, /);
  const line2 = await client.callTool({ name: 'why_lines', arguments: { path: join(repo, 'a.txt'), start: 2 } });
  assert.deepEqual(line2.structuredContent.commits.map((c) => c.commit), [shas.retry]);
  const old = await client.callTool({ name: 'why_lines', arguments: { path: 'a.txt', end: 1, rev: 'HEAD~1' } });
  assert.deepEqual(old.structuredContent.commits.map((c) => [c.commit, c.lines]), [[shas.first, [[1, 1]]]]);
  const noSession = await client.callTool({ name: 'why_lines', arguments: { path: 'b.txt' } });
  assert.deepEqual(noSession.structuredContent.commits.map((c) => [c.commit, c.sessions]), [[shas.plain, []]]);
  assert.match(noSession.content[0].text, /\n  no session\n$/);

  for (const [name, args, pattern] of [
    ['why_lines', { path: 'a.txt', start: 3 }, /^line 3 is past the end of a\.txt \(2 lines\)$/],
    ['why_lines', { path: 'a.txt', start: 1, end: 9 }, /^line 9 is past the end of a\.txt/],
    ['why_lines', { path: '../elsewhere.txt' }, /^path outside the repository: \.\.\/elsewhere\.txt$/],
    ['why_lines', { path: 'a.txt', rev: 'no-such-branch' }, /^revision "no-such-branch" does not name a commit: /],
    ['why_lines', { path: 'a.txt', rev: '--output=/tmp/x' }, /not a revision/],
    ['why_lines', { path: 'a.txt', start: 2, end: 1 }, /argument "end" must not be less than "start"/],
    ['why_lines', { path: 'a.txt', start: -1 }, /argument "start" must be an integer from 1/],
    ['search_sessions', { text: '(' , regex: true }, /argument "text": invalid regular expression/],
    ['search_sessions', { text: 'x', fields: ['diff'] }, /argument "fields" may hold only: prompt, reasoning/],
    ['search_sessions', { text: 'x', limit: 0 }, /argument "limit" must be an integer from 1 to 500/],
    ['search_sessions', { text: 'x', path: ':(bogus)x' }, /^cannot search the notes: /],
  ]) {
    const r = await client.callTool({ name, arguments: args });
    assert.equal(r.isError, true, name + ' ' + JSON.stringify(args));
    assert.match(r.content[0].text, pattern, name + ' ' + JSON.stringify(args));
  }

  const big = await client.callTool({ name: 'log_sessions', arguments: { limit: 100000 } });
  assert.equal(big.isError, true);
  assert.match(big.content[0].text, /argument "limit" must be an integer from 1 to 500/);
  await client.close();
});

test('a repository that cannot be opened fails each call with the reason', { timeout: 60000 }, async () => {
  const transport = new StdioClientTransport({
    command: vorl, args: ['mcp', '--repo', join(scratch, 'home')], env: serverEnv(), stderr: 'pipe',
  });
  const client = new Client({ name: 'vorl-test', version: '1.0.0' });
  await client.connect(transport);
  const r = await client.callTool({ name: 'log_sessions', arguments: {} });
  assert.equal(r.isError, true);
  assert.match(r.content[0].text, /^cannot open the repository: not a git repository/);
  await client.close();
});

test('cancelling a long call stops its git and the server goes on', { timeout: 60000 }, async () => {
  const { client, transport } = await connect();
  writeFileSync(slowMarker, '');
  try {
    for (const [name, args] of [
      ['show_session', { commit: 'HEAD' }],
      ['search_sessions', { text: 'retry' }],
      ['why_lines', { path: 'a.txt' }],
    ]) {
      const ac = new AbortController();
      const call = client.callTool({ name, arguments: args }, undefined, { signal: ac.signal, timeout: 60000 });
      await waitFor(name + "'s git to start", () => processesWith('31.75').length > 0);
      ac.abort('the user changed their mind');
      await assert.rejects(call);
      await waitFor(name + "'s git to stop",
        () => processesWith('31.75').length === 0 && childrenOf(transport.pid).length === 0);
    }
  } finally {
    unlinkSync(slowMarker);
  }
  const r = await client.callTool({ name: 'log_sessions', arguments: { limit: 1 } });
  assert.equal(r.structuredContent.commits[0].commit, shas.retry);
  await client.close();
});

test('a client that goes away mid-call leaves no git behind', { timeout: 60000 }, async () => {
  const s = raw();
  assert.equal((await s.ask(init(1, '2025-11-25'))).result.protocolVersion, '2025-11-25');
  writeFileSync(slowMarker, '');
  try {
    s.send(JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'log_sessions', arguments: {} } }));
    s.send(JSON.stringify({ jsonrpc: '2.0', id: 3, method: 'tools/call', params: { name: 'show_session', arguments: { commit: 'HEAD' } } }));
    await waitFor('both calls in git', () => childrenOf(s.child.pid).length >= 2);
    s.child.stdout.destroy();
    s.child.stdin.destroy();
    const { code, signal } = await s.exited;
    assert.deepEqual({ code, signal }, { code: 0, signal: null });
    await waitFor('git to stop', () => processesWith('31.75').length === 0, 5000);
  } finally {
    unlinkSync(slowMarker);
  }
  assert.match(s.stderr(), /standard output was closed; cancelling the calls in progress/);
});
