// The web viewer in a real browser: headless Chromium (Debian's build, driven
// through playwright-core) opens the list page, follows a commit link to its
// detail page and back, searches the sessions from the list page's search
// field and follows a result, and checks what a person sees and the page
// colours under the dark and the light colour-scheme preference. A check
// that fails leaves a screenshot in a folder of its own under the system's
// temporary folder, and names it.
//
//   node viewer.test.mjs <path to the built vorl>
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const vorl = process.argv[2] || process.env.VORL_BIN;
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

function note(sha, prompt, recordedFor = sha) {
  const s = {
    version: 1, commit_sha: recordedFor, message: 'Add retry', prompt,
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
  execFileSync('git', ['init', '-q', '-b', 'main', repo], { env: gitEnv() });
  git('config', 'user.name', 'Test User');
  git('config', 'user.email', 'test@example.com');
  git('config', 'commit.gpgsign', 'false');
  shas.plain = commit('README.md', '# demo\n', 'Initial commit');
  shas.session = commit('retry.go', 'package retry\n\nfunc Do() {}\n', 'Add retry <helper> & tests');
  note(shas.session, 'Retry failed requests <twice> & log them');
  // On a branch of its own, so that the list stays as it is: a prompt in
  // Markdown with a hostile link, raw HTML and an image that would run
  // script, carried there from the commit above; and a file of 5000 lines,
  // whose page shows the first 3000 and says so.
  git('checkout', '-q', '-b', 'detail');
  shas.markdown = commit('lead.txt', 'lead\n', 'Read the lead file');
  note(shas.markdown, '**`lead.txt`** is *read* first.\n\n[click me](javascript:window.pwned=1) '
    + '<script>window.pwned=2</script> <img src=x onerror="window.pwned=3">\n\n```\nmake <all>\n```',
  shas.session);
  shas.big = commit('data.csv', Array.from({ length: 5000 }, (_, i) => `${i},${'x'.repeat(40)}`).join('\n') + '\n',
    'Add a large CSV');
  git('checkout', '-q', 'main');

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
  // Printed once bound, with the port the kernel gave.
  const printed = /^serving sessions for .* at http:\/\/127\.0\.0\.1:(\d+)\n$/.exec(line);
  assert.ok(printed, line);
  const port = Number(printed[1]);
  assert.equal(listeningPort(server.pid), port, 'vorl web listens where it says');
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
      assert.deepEqual(await page.locator('h3.field-head').allInnerTexts().then((t) => t.map((x) => x.toLowerCase())),
        ['prompt', 'reasoning', 'test output']);
      assert.equal((await page.locator('#session-1-prompt').textContent()).trim(),
        'Retry failed requests <twice> & log them');
      assert.equal((await page.locator('#session-1-reasoning').textContent()).trim(),
        'Transient failures <b>should</b> retry.');
      assert.equal(await page.locator('#session-1-test_output').textContent(), 'ok 3 tests');
      const head = await page.locator('section.diff pre.commit-head').textContent();
      assert.ok(head.startsWith(`commit ${shas.session}`), head);
      assert.ok((await page.locator('h3.file-head').innerText()).includes('retry.go'));
      assert.equal(await style(page, 'body', 'backgroundColor'), colours[scheme].bg);
      assert.equal(await style(page, 'header h1 a', 'color'), colours[scheme].accent);

      await page.goBack();
      await page.waitForURL(`${base}/`);
      assert.equal(await page.locator('tr.has-session').count(), 1);

      // A commit without a session.
      await page.goto(`${base}/commit/${shas.plain}`);
      assert.equal(await page.locator('section.session p.empty').innerText(), 'This commit has no recorded session.');
      assert.equal(await page.locator('tr.add td.code').first().textContent(), '# demo');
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

      // The result leads to the field that matched on the commit's page.
      await hit.locator('.sha').click();
      await page.waitForURL(`${base}/commit/${shas.session}#session-1-prompt`);
      assert.equal((await page.locator('#session-1-prompt').textContent()).trim(),
        'Retry failed requests <twice> & log them');

      // A regular expression that does not compile is said so on the page.
      const bad = await page.goto(`${base}/search?q=${encodeURIComponent('(a')}&regex=1`);
      assert.equal(bad.status(), 400);
      assert.equal(await page.locator('p.error').innerText(), 'invalid regular expression: missing ): (a');
    } finally {
      await page.close();
    }
  });
}

// How far the page reaches past the window's width (a page that scrolls
// sideways), with the elements that reach out, for the failure's message.
async function overflow(page) {
  const { by, what } = await page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const wide = [...document.querySelectorAll('body *')].filter((el) => el.getBoundingClientRect().right > width + 0.5);
    return { by: document.documentElement.scrollWidth - width,
      what: wide.slice(0, 5).map((el) => `${el.tagName.toLowerCase()}.${el.className}`).join(' ') };
  });
  return by > 0 ? `${by} pixels too wide: ${what}` : '';
}

// Runs `check` on a new page of the given scheme and width; when a check
// fails, a screenshot of the page is taken in a scratch folder of its own
// (named on standard error) before the failure is reported.
async function onPage(scheme, width, name, check) {
  const page = await browser.newPage();
  try {
    await page.setViewportSize({ width, height: 900 });
    await page.emulateMedia({ colorScheme: scheme });
    await check(page);
  } catch (e) {
    const shot = join(mkdtempSync(join(tmpdir(), 'vorl-browser-failed-')), `${name}-${scheme}-${width}.png`);
    await page.screenshot({ path: shot, fullPage: false }).then(() => console.error(`screenshot: ${shot}`), () => {});
    throw e;
  } finally {
    await page.close();
  }
}

for (const scheme of ['dark', 'light']) {
  for (const width of [1280, 390]) {
    test(`detail page: diff, Markdown, large file, ${scheme} scheme, ${width} pixels`, { timeout: 60000 }, async () => {
      await onPage(scheme, width, 'detail', async (page) => {
        await page.goto(`${base}/commit/${shas.session}`);
        // A header per file with its counts; lines numbered and coloured.
        const file = page.locator('section.file').first();
        assert.equal(await file.getAttribute('id'), 'file-1');
        assert.match(await file.locator('h3.file-head').innerText(), /^retry\.go added \+3 −0$/);
        assert.equal(await file.locator('tr.add').count(), 3);
        assert.deepEqual(await file.locator('tr.add').nth(2).locator('td').allTextContents(),
          ['', '3', 'func Do() {}']);
        const added = await style(page, 'tr.add', 'backgroundColor');
        assert.notEqual(added, colours[scheme].bg);
        assert.notEqual(added, 'rgba(0, 0, 0, 0)');
        // Beside the diff on a wide screen, above it on a narrow one.
        const sessions = await page.locator('div.sessions').boundingBox();
        const diff = await page.locator('section.diff').boundingBox();
        if (width >= 1100) {
          assert.ok(diff.x >= sessions.x + sessions.width, `${JSON.stringify(sessions)} ${JSON.stringify(diff)}`);
        } else {
          assert.ok(diff.y >= sessions.y + sessions.height, `${JSON.stringify(sessions)} ${JSON.stringify(diff)}`);
        }
        assert.equal(await overflow(page), '');

        // A line's number leads to why it is there: the commit and its session.
        await file.locator('tr.add').first().locator('td.ln a').click();
        await page.waitForURL(`${base}/why?commit=${shas.session}&path=retry.go&line=1`);
        assert.equal(await page.locator('section.why h2').textContent(),
          `${shas.session.slice(0, 12)} Add retry <helper> & tests`);
        assert.equal((await page.locator('section.why div.markdown').textContent()).trim(),
          'Retry failed requests <twice> & log them');
        assert.equal(await overflow(page), '');
        await page.goBack();

        // Markdown rendered; its hostile link, HTML and image inert.
        await page.goto(`${base}/commit/${shas.markdown}`);
        const prompt = page.locator('#session-1-prompt');
        assert.equal(await prompt.locator('strong code').innerText(), 'lead.txt');
        assert.equal(await prompt.locator('em').innerText(), 'read');
        assert.equal((await prompt.locator('pre code').textContent()).trim(), 'make <all>');
        assert.equal(await style(page, '#session-1-prompt pre code', 'fontFamily').then((f) => /mono/i.test(f)), true);
        assert.equal(await prompt.locator('a').count(), 0);
        assert.equal(await prompt.locator('img, script').count(), 0);
        const text = await prompt.innerText();
        assert.ok(text.includes('click me <script>window.pwned=2</script> <img src=x onerror="window.pwned=3">'), text);
        await prompt.getByText('click me').click();
        assert.equal(await page.evaluate(() => window.pwned), undefined);
        // Carried from another commit, and said so.
        assert.equal(await page.locator('p.carried').innerText(), `recorded for ${shas.session.slice(0, 12)}`);
        assert.equal(await page.locator('p.carried a').getAttribute('href'), `/commit/${shas.session}`);
        assert.equal(await overflow(page), '');

        // The large file: its first 3000 lines, and a line that says what is
        // left out and how to see it.
        await page.goto(`${base}/commit/${shas.big}`);
        assert.equal(await page.locator('tr.add').count(), 3000);
        const cut = page.locator('section.file p.cut');
        assert.match(await cut.innerText(),
          /^The last 2000 lines of this file's diff are left out: the page shows a file's first 3000 lines\. See it whole with vorl show [0-9a-f]{12} or in the raw diff\.$/);
        assert.equal(await cut.locator('a').getAttribute('href'), `/commit/${shas.big}.diff`);
        assert.equal(await overflow(page), '');
        const raw = await page.goto(`${base}/commit/${shas.big}.diff`);
        assert.equal(raw.headers()['content-type'], 'text/plain; charset=utf-8');
        assert.ok((await raw.text()).includes('+4999,xxxx'));
      });
    });

    test(`error pages, ${scheme} scheme, ${width} pixels`, { timeout: 60000 }, async () => {
      await onPage(scheme, width, 'error', async (page) => {
        for (const [path, message] of [['/commit/nosuch', "no commit named 'nosuch'"],
          ['/no/such/page', 'There is no page at this address.']]) {
          const answer = await page.goto(`${base}${path}`);
          assert.equal(answer.status(), 404);
          assert.equal(await page.title(), '404 Not Found · sessions');
          assert.equal(await page.locator('p.error').innerText(), message);
          assert.equal(await style(page, 'body', 'backgroundColor'), colours[scheme].bg);
          assert.equal(await overflow(page), '');
          await page.locator('section.error-page a').click();
          await page.waitForURL(`${base}/`);
        }
      });
    });
  }
}
