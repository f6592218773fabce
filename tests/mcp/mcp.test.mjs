// `vorl mcp` against a real client: the official MCP TypeScript SDK's client
// connects over standard input and output, lists the tools and checks their
// schemas, calls each tool (the SDK checks every structured result against
// the tool's output schema), cancels a long call and closes; raw lines
// written to the server check what the SDK never sends (malformed and
// oversized lines, old protocol versions, requests out of order, floats for
// integers) and a client that goes away mid-call. Large sessions, git's
// colour forced on and a shallow clone are served as real repositories hold
// them. A git wrapper first on PATH makes git slow while a marker file
// exists.
//
//   node mcp.test.mjs <path to the built vorl>
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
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

// Every client and raw server made, so that a test that fails half-way
// leaves no server running (which would keep this process waiting).
const clients = [];
const children = [];

after(async () => {
  for (const c of clients) await c.close().catch(() => {});
  for (const c of children) if (c.exitCode === null && c.signalCode === null) c.kill('SIGKILL');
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
  clients.push(client);
  return { client, transport };
}

// A server driven line by line: send() writes one line, next() waits for the
// next line it answers, end() closes its input and waits for its exit.
function raw() {
  const child = spawn(vorl, ['mcp', '--repo', repo], { env: serverEnv(), stdio: ['pipe', 'pipe', 'pipe'] });
  children.push(child);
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
  for (const name of ['why_lines', 'search_sessions', 'log_sessions', 'show_session']) {
    assert.match(client.getInstructions(), new RegExp(name));
  }

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name).sort(), ['log_sessions', 'search_sessions', 'show_session', 'why_lines']);
  const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
  for (const [name, required, properties] of [
    ['search_sessions', ['text'], ['text', 'regex', 'fields', 'agent', 'author', 'since', 'until', 'path', 'limit']],
    ['why_lines', ['path'], ['path', 'start', 'end', 'rev']],
    ['show_session', ['commit'], ['commit', 'diff', 'field', 'session', 'offset', 'max_bytes']],
    ['log_sessions', undefined, ['limit']],
  ]) {
    assert.deepEqual(byName[name].inputSchema.required, required, name);
    assert.deepEqual(Object.keys(byName[name].inputSchema.properties), properties, name);
  }
  assert.deepEqual(byName.search_sessions.inputSchema.properties.fields.items.enum,
    ['prompt', 'reasoning', 'test_output', 'feedback', 'message', 'agent', 'text']);
  assert.deepEqual(byName.search_sessions.outputSchema.required, ['results', 'matched', 'malformed', 'malformed_count']);
  assert.deepEqual(byName.why_lines.outputSchema.required, ['commits', 'omitted', 'omitted_lines']);
  // Nullable members are written in the form every schema reader takes.
  assert.doesNotMatch(JSON.stringify(tools), /"type":\[/);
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
  // Before initialize only ping is served, and an unknown method (a newer
  // protocol's probe) is unknown.
  assert.equal((await s.ask({ jsonrpc: '2.0', id: 1, method: 'tools/list' })).error.code, -32600);
  assert.equal((await s.ask({ jsonrpc: '2.0', id: 1, method: 'server/discover', params: {} })).error.code, -32601);
  assert.deepEqual((await s.ask({ ...ping(2), params: null })).result, {});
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
    // Too long to read, yet answered under its id, written first or last.
    ['{"jsonrpc":"2.0","id":10,"method":"ping"' + ' '.repeat(2 << 20) + '}', -32600, 10],
    ['{"jsonrpc":"2.0","method":"tools/call","params":{"name":"search_sessions","arguments":{"text":"' +
      'x'.repeat(2 << 20) + '"}},"id":"big"}', -32600, 'big'],
    ['{"method":"ping"' + ' '.repeat(2 << 20) + '}', -32600, null],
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
      matches: { prompt: [[6, 12]] }, match_counts: { prompt: 1 },
      snippets: { prompt: { before: 'Retry ', match: 'failed', after: ' requests \ufffd' } },
    }],
    matched: 1,
    malformed: [],
    malformed_count: 0,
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
  // The root commit wrote its line: it is no boundary, and its session is
  // the reason.
  assert.equal(first.boundary, false);
  assert.equal(first.error, null);
  assert.deepEqual(first.sessions, [{
    index: 0, agent: 'human', timestamp: '2024-05-01T10:00:00Z', author: 'Test User <test@example.com>',
    prompt: 'Start the project', prompt_bytes: 17,
  }]);
  assert.equal(why.structuredContent.omitted, 0);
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

  // Arguments as clients send them: null for what is left out; dates are
  // checked.
  const nulls = await client.callTool({
    name: 'search_sessions', arguments: { text: 'retr', agent: null, since: null, limit: null, fields: null },
  });
  assert.equal(nulls.isError, false);
  assert.equal(nulls.structuredContent.matched, 2);
  for (const since of ['foo', '2023-13-45']) {
    const r = await client.callTool({ name: 'search_sessions', arguments: { text: 'retry', since } });
    assert.equal(r.isError, true, since);
    assert.equal(r.content[0].text, `invalid arguments for tool "search_sessions": argument "since": not a date: "${since}"`);
  }
  const dated = await client.callTool({ name: 'search_sessions', arguments: { text: 'retry', since: '2024-04-30' } });
  assert.equal(dated.structuredContent.matched, 1);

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

test('whole numbers written as floats are integers', { timeout: 60000 }, async () => {
  const s = raw();
  assert.equal((await s.ask(init(1, '2025-11-25'))).result.protocolVersion, '2025-11-25');
  s.send(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }));
  // JSON.stringify writes 1.0 as 1: the float is written by hand.
  s.send('{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"log_sessions","arguments":{"limit":1.0}}}');
  const one = await s.next();
  assert.equal(one.result.isError, false);
  assert.equal(one.result.structuredContent.commits.length, 1);
  s.send('{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"why_lines","arguments":{"path":"a.txt","start":2e0}}}');
  assert.deepEqual((await s.next()).result.structuredContent.commits.map((c) => c.lines), [[[2, 2]]]);
  s.send('{"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"log_sessions","arguments":{"limit":1.5}}}');
  assert.match((await s.next()).result.content[0].text, /argument "limit" must be an integer from 1 to 500/);
  assert.deepEqual(await s.end(), { code: 0, signal: null });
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
});

// The official SDK closes the server's input, waits 2 s and then sends
// SIGTERM: the server must be gone, with every git child, well before that.
test('closing the client mid-call ends the server and its git at once', { timeout: 60000 }, async () => {
  const { client, transport } = await connect();
  const pid = transport.pid;
  writeFileSync(slowMarker, '');
  try {
    const call = client.callTool({ name: 'why_lines', arguments: { path: 'a.txt' } }, undefined, { timeout: 60000 });
    call.catch(() => {});
    await waitFor('git to start', () => processesWith('31.75').length > 0);
    const start = Date.now();
    await client.close();
    await waitFor('the server to exit', () => !existsSync(`/proc/${pid}`), 5000);
    assert.ok(Date.now() - start < 1000, `the server took ${Date.now() - start} ms to exit`);
    await waitFor('git to stop', () => processesWith('31.75').length === 0, 2000);
  } finally {
    unlinkSync(slowMarker);
  }
});

test('SIGTERM and SIGINT end the server and its git children', { timeout: 60000 }, async () => {
  for (const sig of ['SIGTERM', 'SIGINT']) {
    const s = raw();
    assert.equal((await s.ask(init(1, '2025-11-25'))).result.protocolVersion, '2025-11-25');
    writeFileSync(slowMarker, '');
    try {
      s.send(JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'search_sessions', arguments: { text: 'x' } } }));
      await waitFor('git to start', () => childrenOf(s.child.pid).length >= 1);
      const start = Date.now();
      s.child.kill(sig);
      const { code } = await s.exited;
      assert.equal(code, 0, sig);
      assert.ok(Date.now() - start < 1000, `${sig}: the server took ${Date.now() - start} ms to exit`);
      await waitFor('git to stop', () => processesWith('31.75').length === 0, 2000);
      assert.match(s.stderr(), /stopped; cancelling the calls in progress/);
    } finally {
      unlinkSync(slowMarker);
    }
  }
});

// A repository of its own: a session far larger than an answer may be, a
// note that holds terminal codes, git's colour forced on, and a shallow
// clone of it.
test('large sessions, forced colour and a shallow clone', { timeout: 120000 }, async () => {
  const big = join(scratch, 'big');
  mkdirSync(big);
  const g = (...args) => execFileSync('git', ['-C', big, ...args], { env: gitEnv(), encoding: 'utf8', maxBuffer: 64 << 20 }).trim();
  g('init', '-q', '-b', 'main');
  g('config', 'user.name', 'Test User');
  g('config', 'user.email', 'test@example.com');
  const lines = (n, what) => Array.from({ length: n }, (_, i) => `${what} ${i}`).join('\n') + '\n';
  writeFileSync(join(big, 'f.txt'), lines(3000, 'line'));
  g('add', 'f.txt');
  g('commit', '-q', '-m', 'Three thousand lines');
  // Through vorl commit, with colour forced on: the stored diff stat is
  // plain text.
  g('config', 'color.ui', 'always');
  g('config', 'color.diff', 'always');
  writeFileSync(join(big, 'f.txt'), lines(3000, 'line') + 'one more\n');
  g('add', 'f.txt');
  const testOutput = join(scratch, 'test-output');
  writeFileSync(testOutput, lines(300000, 'ok test'));
  const reasoningFile = join(scratch, 'reasoning');
  writeFileSync(reasoningFile, 'because '.repeat(220000));
  execFileSync(vorl, ['commit', '--repo', big, '-m', 'Big session', '--prompt', 'Add one more line',
    '--reasoning-file', reasoningFile, '--tests-file', testOutput, '--agent', 'claude-code'],
  { env: gitEnv(), encoding: 'utf8' });
  const note = g('notes', '--ref=refs/notes/sessions', 'show', 'HEAD');
  assert.ok(note.length > 6e6, `the note holds ${note.length} bytes`);
  assert.doesNotMatch(note, /\\u001b/);
  assert.match(JSON.parse(note).diff_stat, /^ ?f\.txt \| 1 \+\n/);
  // A note written elsewhere that holds terminal codes.
  writeFileSync(join(big, 'g.txt'), 'g\n');
  g('add', 'g.txt');
  g('commit', '-q', '-m', 'Escapes');
  const codes = JSON.stringify({ version: 1, commit_sha: g('rev-parse', 'HEAD'), message: 'Escapes',
    prompt: 'red \u001b[31mtext\u001b[0m', agent: 'codex', author: 'T', timestamp: '2024-05-01T10:00:00Z',
    diff_stat: '' });
  g('notes', '--ref=refs/notes/sessions', 'add', '-m', codes, 'HEAD');

  const transport = new StdioClientTransport({ command: vorl, args: ['mcp', '--repo', big], env: serverEnv(), stderr: 'pipe' });
  const client = new Client({ name: 'vorl-test', version: '1.0.0' });
  await client.connect(transport);
  clients.push(client);
  await client.listTools();
  const bound = 512 * 1024;
  const sized = async (name, args) => {
    const r = await client.callTool({ name, arguments: args });
    const bytes = Buffer.byteLength(JSON.stringify(r));
    assert.ok(bytes < bound, `${name} ${JSON.stringify(args)} answered ${bytes} bytes`);
    assert.equal(r.isError, false, `${name}: ${r.content[0].text.slice(0, 200)}`);
    return r;
  };
  const shown = await sized('show_session', { commit: 'HEAD~1', diff: 'full' });
  const session = shown.structuredContent.sessions[0];
  assert.match(session.test_output, /\n\[\.\.\. truncated: the first \d+ of \d+ bytes are shown; show_session with field "test_output" and offset \d+ gives more\]$/);
  assert.deepEqual(shown.structuredContent.cut.map((c) => c.field), ['reasoning', 'test_output']);
  assert.doesNotMatch(JSON.stringify(shown), /\\u001b/);
  // The rest, a part at a time: the parts put together are the whole text.
  let whole = '';
  for (let offset = 0, parts = 0; ; parts++) {
    assert.ok(parts < 100);
    const part = await sized('show_session', { commit: 'HEAD~1', field: 'test_output', offset, max_bytes: 131072 });
    whole += part.structuredContent.part.text;
    offset = part.structuredContent.part.next_offset;
    if (part.structuredContent.part.left === 0) break;
  }
  assert.equal(whole, readFileSync(testOutput, 'utf8').trimEnd()); // stored without its last line feed
  // The connection is alive after all that.
  assert.deepEqual(await client.ping(), {});

  await sized('why_lines', { path: 'f.txt' });
  const found = await sized('search_sessions', { text: 'ok test', limit: 500 });
  assert.equal(found.structuredContent.results[0].snippets.test_output.match, 'ok test');
  await sized('log_sessions', { limit: 500 });
  const escaped = await sized('show_session', { commit: 'HEAD' });
  assert.equal(escaped.structuredContent.sessions[0].prompt, 'red \\x1b[31mtext\\x1b[0m');
  assert.match(escaped.content[0].text, /red \\x1b\[31mtext\\x1b\[0m/);
  await client.close();

  // A shallow clone: the oldest commit at hand stands for the older lines
  // and gives no session as their reason.
  const shallow = join(scratch, 'shallow');
  execFileSync('git', ['clone', '-q', '--depth', '1', 'file://' + big, shallow], { env: gitEnv() });
  execFileSync('git', ['-C', shallow, 'fetch', '-q', 'origin', 'refs/notes/sessions:refs/notes/sessions'], { env: gitEnv() });
  execFileSync('git', ['-C', shallow, 'config', 'user.name', 'Test User'], { env: gitEnv() });
  execFileSync('git', ['-C', shallow, 'config', 'user.email', 'test@example.com'], { env: gitEnv() });
  writeFileSync(join(shallow, 'g.txt'), 'g\nh\n');
  execFileSync('git', ['-C', shallow, 'commit', '-q', '-am', 'Add h'], { env: gitEnv() });
  const sc = new StdioClientTransport({ command: vorl, args: ['mcp', '--repo', shallow], env: serverEnv(), stderr: 'pipe' });
  const shallowClient = new Client({ name: 'vorl-test', version: '1.0.0' });
  await shallowClient.connect(sc);
  clients.push(shallowClient);
  await shallowClient.listTools();
  const why = await shallowClient.callTool({ name: 'why_lines', arguments: { path: 'g.txt' } });
  const [edge, added] = why.structuredContent.commits;
  assert.equal(edge.boundary, true);
  assert.deepEqual(edge.lines, [[1, 1]]);
  assert.deepEqual(edge.sessions, []);
  assert.equal(added.boundary, false);
  assert.match(why.content[0].text, /\n {2}boundary: the history at hand ends at this commit/);
  assert.doesNotMatch(why.content[0].text, /red/);
  await shallowClient.close();
});
