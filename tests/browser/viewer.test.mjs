// The web viewer in a real browser: headless Chromium (Debian's build, driven
// through playwright-core) opens the list page, follows a commit link to its
// detail page and back, searches the sessions from the list page's search
// field and follows a result, and checks what a person sees and the page
// colours under the dark and the light colour-scheme preference. A
// screenshot of each page lands in artifacts/.
//
//   node viewer.test.mjs <path to the built vorl>
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const vorl = process.argv[2] || process.env.VORL_BIN;
const artifacts = join(here, 'artifacts');
const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';

const colours = {
  dark: { bg: 'rgb(15, 17, 21)', accent: 'rgb(110, 168, 254)' },
  light: { bg: 'rgb(255, 255, 255)', accent: 'rgb(9, 105, 218)' },
};

let scratch, repo, server, browser, base;
const shas = {};

function git(...args) {
  return execFileSync('git', ['-C', repo, ...args], { env: gitEnv(), encoding: 'utf8' }).trim();
}

function gitEnv() {
  return { ...process.env, HOME: join(scratch, 'home'), GIT_CONFIG_NOSYSTEM: '1', LC_ALL: 'C' };
}

function commit(file, content, message) {
  writeFileSync(join(repo, file), content);
  git('add', file);
  git('commit', '-q', '-m', message);
  return git('rev-parse', 'HEAD');
}

function note(sha, prompt) {
  const s = {
    version: 1, commit_sha: sha, message: 'Add retry', prompt,
    reasoning: 'Transient failures <b>should</b> retry.', test_output: 'ok 3 tests', feedback: '',
    agent: 'claude', author: 'Test User <test@example.com>', timestamp: '2024-05-01T10:00:00Z', diff_stat: '',
  };
  git('notes', '--ref=refs/notes/sessions', 'add', '-f', '-m', JSON.stringify(s), sha);
}

// The TCP port a process listens on, from the kernel's socket tables: the
// server binds port 0, so no other program can take its port first.
function listeningPort(pid) {
  const inodes = new Set();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (m) inodes.add(m[1]);
    } catch { /* closed meanwhile */ }
  }
  for (const table of ['tcp', 'tcp6']) {
    for (const line of readFileSync(`/proc/${pid}/net/${table}`, 'utf8').split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f[3] === '0A' && inodes.has(f[9])) return parseInt(f[1].slice(f[1].lastIndexOf(':') + 1), 16);
    }
  }
  return 0;
}

function withTimeout(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what}: timed out`)), ms); });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

before(async () => {
  assert.ok(vorl, 'usage: node viewer.test.mjs <vorl binary>');
  scratch = mkdtempSync(join(tmpdir(), 'vorl-browser-'));
  mkdirSync(join(scratch, 'home'));
  repo = join(scratch, 'repo');
  mkdirSync(repo);
  mkdirSync(artifacts, { recursive: true });
  execFileSync('git', ['init', '-q', '-b', 'main', repo], { env: gitEnv() });
  git('config', 'user.name', 'Test User');
  git('config', 'user.email', 'test@example.com');
  git('config', 'commit.gpgsign', 'false');
  shas.plain = commit('README.md', '# demo\n', 'Initial commit');
  shas.session = commit('retry.go', 'package retry\n\nfunc Do() {}\n', 'Add retry <helper> & tests');
  note(shas.session, 'Retry failed requests <twice> & log them');

  server = spawn(vorl, ['web', '--repo', repo, '--addr', '127.0.0.1:0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await withTimeout(new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out);
    });
    server.on('exit', (code) => reject(new Error(`vorl web exited with ${code}`)));
    server.on('error', reject);
  }), 10000, 'vorl web start');
  assert.match(line, /^serving sessions for .* at http:\/\/127\.0\.0\.1:0\n$/);
  let port = 0;
  for (let i = 0; i < 200 && port === 0; i++) {
    port = listeningPort(server.pid);
    if (port === 0) await new Promise((r) => setTimeout(r, 50));
  }
  assert.notEqual(port, 0, 'vorl web listens');
  base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i++) {
    try {
      if ((await fetch(`${base}/healthz`)).ok) break;
    } catch { /* not listening yet */ }
    await new Promise((r) => setTimeout(r, 50));
  }

  browser = await withTimeout(chromium.launchPersistentContext(join(scratch, 'profile'), {
    executablePath: chromiumPath,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  }), 60000, 'chromium launch');
});

after(async () => {
  if (browser) await browser.close().catch(() => {});
  if (server) server.kill('SIGKILL');
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

async function style(page, selector, prop) {
  return page.locator(selector).first().evaluate((el, p) => getComputedStyle(el)[p], prop);
}

for (const scheme of ['dark', 'light']) {
  test(`list and detail pages, ${scheme} scheme`, { timeout: 60000 }, async () => {
    const page = await browser.newPage();
    try {
      await page.emulateMedia({ colorScheme: scheme });
      await page.goto(`${base}/?all=1`);

      assert.equal(await page.title(), `all commits · ${repo}`);
      assert.equal(await page.locator('header h1').innerText(), 'sessions');
      assert.equal(await page.locator('p.repo').innerText(), repo);
      assert.equal(await page.locator('p.filter a').innerText(), 'show sessions only');
      assert.deepEqual(await page.locator('th').allInnerTexts(),
        ['commit', 'date', 'agent', 'author', 'subject', 'sessions', 'prompt']);
      const rows = page.locator('tbody tr');
      assert.equal(await rows.count(), 2);
      const withSession = page.locator('tr.has-session');
      assert.equal(await withSession.locator('td.subject').innerText(), 'Add retry <helper> & tests');
      assert.equal(await withSession.locator('td.prompt').innerText(), 'Retry failed requests <twice> & log them');
      assert.equal(await page.locator('tr.no-session td.prompt').innerText(), '— no session —');
      assert.equal(await page.locator('tr.no-session td.subject').innerText(), 'Initial commit');

      assert.equal(await style(page, 'body', 'backgroundColor'), colours[scheme].bg);
      assert.equal(await style(page, 'td.sha a', 'color'), colours[scheme].accent);
      await page.screenshot({ path: join(artifacts, `list-${scheme}.png`), fullPage: true });

      // Sessions only: the commit without a session is not listed.
      await page.locator('p.filter a').click();
      await page.waitForURL(`${base}/`);
      assert.equal(await page.locator('tbody tr').count(), 1);
      assert.equal(await page.locator('p.filter a').innerText(), 'show all commits');

      // Follow the commit link to the detail page, and back.
      await withSession.locator('td.sha a').click();
      await page.waitForURL(`${base}/commit/${shas.session}`);
      assert.equal(await page.title(), `${shas.session} · sessions`);
      assert.equal(await page.locator('header h1').innerText(), `sessions / ${shas.session}`);
      assert.deepEqual(await page.locator('dl.meta dt').allInnerTexts(), ['author', 'recorded', 'agent', 'message']);
      assert.deepEqual(await page.locator('dl.meta dd').allInnerTexts(),
        ['Test User <test@example.com>', '2024-05-01 10:00:00 UTC', 'claude', 'Add retry']);
      assert.deepEqual(await page.locator('h2').allInnerTexts().then((t) => t.map((s) => s.toLowerCase())),
        ['prompt', 'reasoning', 'test output', 'diff']);
      assert.deepEqual(await page.locator('pre.field').allTextContents(),
        ['Retry failed requests <twice> & log them', 'Transient failures <b>should</b> retry.', 'ok 3 tests']);
      const diff = await page.locator('section.diff pre.patch').textContent();
      assert.ok(diff.startsWith(`commit ${shas.session}`), diff);
      assert.ok(diff.includes('+++ b/retry.go'), diff);
      assert.equal(await style(page, 'body', 'backgroundColor'), colours[scheme].bg);
      assert.equal(await style(page, 'header h1 a', 'color'), colours[scheme].accent);
      await page.screenshot({ path: join(artifacts, `detail-${scheme}.png`), fullPage: true });

      await page.goBack();
      await page.waitForURL(`${base}/`);
      assert.equal(await page.locator('tr.has-session').count(), 1);

      // A commit without a session.
      await page.goto(`${base}/commit/${shas.plain}`);
      assert.equal(await page.locator('section.session p.empty').innerText(), 'This commit has no recorded session.');
      assert.ok((await page.locator('pre.patch').textContent()).includes('+# demo'));
      await page.screenshot({ path: join(artifacts, `detail-nosession-${scheme}.png`), fullPage: true });
    } finally {
      await page.close();
    }
  });
}

for (const scheme of ['dark', 'light']) {
  test(`search from the list page, ${scheme} scheme`, { timeout: 60000 }, async () => {
    const page = await browser.newPage();
    try {
      await page.emulateMedia({ colorScheme: scheme });
      await page.goto(`${base}/`);
      await page.locator('form.search input[name="q"]').fill('<TWICE>');
      await page.locator('form.search button').click();
      await page.waitForURL(`${base}/search?q=%3CTWICE%3E`);
      assert.equal(await page.title(), `search: <TWICE> · ${repo}`);
      assert.equal(await page.locator('form.search input[name="q"]').inputValue(), '<TWICE>');
      // A capital letter makes the search respect letter case: nothing found.
      assert.equal(await page.locator('p.count').innerText(), '0 sessions');
      assert.equal(await page.locator('article.hit').count(), 0);

      // Letter case ignored, from the filters.
      await page.locator('form.search summary').click();
      await page.locator('form.search select[name="case"]').selectOption('ignore');
      await page.locator('form.search button').click();
      await page.waitForURL(/case=ignore/);
      assert.equal(await page.locator('p.count').innerText(), '1 session');
      const hit = page.locator('article.hit');
      assert.equal(await hit.count(), 1);
      assert.equal(await hit.locator('.sha').innerText(), shas.session.slice(0, 12));
      assert.equal(await hit.locator('.subject').innerText(), 'Add retry');  // the note's message
      assert.equal(await hit.locator('.context .field').innerText(), 'prompt');
      assert.equal(await hit.locator('.context .text').innerText(), 'Retry failed requests <twice> & log them');
      assert.equal(await hit.locator('mark').innerText(), '<twice>');
      assert.notEqual(await style(page, 'mark', 'backgroundColor'), 'rgba(0, 0, 0, 0)');
      assert.equal(await style(page, 'body', 'backgroundColor'), colours[scheme].bg);
      await page.screenshot({ path: join(artifacts, `search-${scheme}.png`), fullPage: true });

      // The result leads to the field that matched on the commit's page.
      await hit.locator('.sha').click();
      await page.waitForURL(`${base}/commit/${shas.session}#session-1-prompt`);
      assert.equal(await page.locator('pre.field').first().textContent(), 'Retry failed requests <twice> & log them');

      // A regular expression that does not compile is said so on the page.
      const bad = await page.goto(`${base}/search?q=${encodeURIComponent('(a')}&regex=1`);
      assert.equal(bad.status(), 400);
      assert.equal(await page.locator('p.error').innerText(), 'invalid regular expression: missing ): (a');
    } finally {
      await page.close();
    }
  });
}
