// `vorl mcp` driven by a second client: the MCP Inspector's command line,
// which starts the server, connects over standard input and output, makes
// one request and prints the answer as JSON. Each tool is called as an
// agent's user would call it from a shell, with arguments given as
// key=value pairs.
//
//   node inspector.test.mjs <path to the built vorl>
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const vorl = process.argv[2] || process.env.VORL_BIN;
const here = dirname(fileURLToPath(import.meta.url));
const inspector = join(here, 'node_modules', '@modelcontextprotocol', 'inspector-cli', 'build', 'index.js');
let scratch, repo;
const shas = {};

function env() {
  return { ...process.env, HOME: join(scratch, 'home'), GIT_CONFIG_NOSYSTEM: '1', LC_ALL: 'C' };
}

function git(...args) {
  return execFileSync('git', ['-C', repo, ...args], { env: env(), encoding: 'utf8' }).trim();
}

// One request through the Inspector; its parsed output and exit status. The
// server's command comes first and its arguments after "--", where the
// Inspector's own options end.
function inspect(...options) {
  // It looks for its own package.json from the working directory.
  const r = spawnSync('node', [inspector, vorl, ...options, '--', 'mcp', '--repo', repo], {
    env: env(), cwd: dirname(inspector), encoding: 'utf8', timeout: 30000, maxBuffer: 16 << 20,
  });
  assert.equal(r.error, undefined, String(r.error));
  let out;
  try {
    out = JSON.parse(r.stdout);
  } catch {
    out = undefined;
  }
  return { status: r.status, out, stdout: r.stdout, stderr: r.stderr };
}

function call(tool, ...args) {
  const r = inspect('--method', 'tools/call', '--tool-name', tool, ...(args.length ? ['--tool-arg', ...args] : []));
  assert.equal(r.status, 0, `${tool} ${args.join(' ')}: ${r.stderr}`);
  return r.out;
}

before(() => {
  scratch = mkdtempSync(join(tmpdir(), 'vorl-inspector-'));
  mkdirSync(join(scratch, 'home'));
  repo = join(scratch, 'repo');
  mkdirSync(repo);
  git('init', '-q', '-b', 'main');
  git('config', 'user.name', 'Test User');
  git('config', 'user.email', 'test@example.com');
  writeFileSync(join(repo, 'a.txt'), 'a\n');
  git('add', 'a.txt');
  git('commit', '-q', '-m', 'first');
  writeFileSync(join(repo, 'a.txt'), 'a\nretry\n');
  git('add', 'a.txt');
  execFileSync(vorl, ['commit', '--repo', repo, '-m', 'Add retry', '--prompt', 'Retry failed requests',
    '--reasoning-file', '/dev/null', '--agent', 'claude-code'], { env: env() });
  shas.retry = git('rev-parse', 'HEAD');
});

after(() => {
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test('the tools are listed with schemas the Inspector takes', { timeout: 60000 }, () => {
  const r = inspect('--method', 'tools/list');
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(r.out.tools.map((t) => t.name).sort(), ['log_sessions', 'search_sessions', 'show_session', 'why_lines']);
  for (const t of r.out.tools) {
    assert.equal(t.outputSchema.type, 'object', t.name);
    assert.doesNotMatch(JSON.stringify(t), /"type":\[/, t.name);
  }
});

test('each tool answers the Inspector', { timeout: 120000 }, () => {
  const found = call('search_sessions', 'text=failed', 'limit=5');
  assert.equal(found.isError, false);
  assert.equal(found.structuredContent.results[0].commit, shas.retry);
  assert.deepEqual(found.structuredContent.results[0].snippets.prompt,
    { before: 'Retry ', match: 'failed', after: ' requests' });

  const shown = call('show_session', 'commit=HEAD');
  assert.equal(shown.structuredContent.sessions[0].prompt, 'Retry failed requests');
  assert.match(shown.content[0].text, /prompt:\n {2}Retry failed requests\n/);

  const why = call('why_lines', 'path=a.txt', 'start=2');
  assert.deepEqual(why.structuredContent.commits.map((c) => [c.commit, c.lines]), [[shas.retry, [[2, 2]]]]);
  assert.equal(why.structuredContent.commits[0].sessions[0].prompt, 'Retry failed requests');

  const log = call('log_sessions', 'limit=1');
  assert.deepEqual(log.structuredContent.commits.map((c) => c.commit), [shas.retry]);

  // A date that is none is a failed call that says so.
  const bad = call('search_sessions', 'text=retry', 'since=foo');
  assert.equal(bad.isError, true);
  assert.match(bad.content[0].text, /argument "since": not a date: "foo"/);
});
