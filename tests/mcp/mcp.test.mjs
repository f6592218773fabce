// `vorl mcp` against a real client: the official MCP TypeScript SDK's client
// connects over standard input and output, lists the tools and checks their
// schemas, pings and closes; raw lines written to the server check what the
// SDK never sends (malformed and oversized lines, old protocol versions,
// requests out of order), and that the server goes on serving after each.
//
//   node mcp.test.mjs <path to the built vorl>
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { LATEST_PROTOCOL_VERSION, McpError, ErrorCode } from '@modelcontextprotocol/sdk/types.js';

const vorl = process.argv[2] || process.env.VORL_BIN;
let scratch, repo;

function gitEnv() {
  return { ...process.env, HOME: join(scratch, 'home'), GIT_CONFIG_NOSYSTEM: '1', LC_ALL: 'C' };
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
  writeFileSync(join(repo, 'a.txt'), 'a\n');
  git('add', 'a.txt');
  git('commit', '-q', '-m', 'first');
});

after(() => {
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

async function connect() {
  const transport = new StdioClientTransport({
    command: vorl,
    args: ['mcp', '--repo', repo],
    env: gitEnv(),
    stderr: 'pipe',
  });
  const client = new Client({ name: 'vorl-test', version: '1.0.0' });
  await client.connect(transport);
  return { client, transport };
}

// A server driven line by line: send() writes one line, next() waits for the
// next line it answers, end() closes its input and waits for its exit.
function raw() {
  const child = spawn(vorl, ['mcp', '--repo', repo], { env: gitEnv(), stdio: ['pipe', 'pipe', 'pipe'] });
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
