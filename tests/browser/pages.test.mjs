// The viewer's list, search and statistics pages in a real browser (Debian's
// headless Chromium through playwright-core), on a history longer than one
// page with sessions of three agents: the list's columns, its filters and
// its page of older commits, the statistics chart, the keys ("/", j, k),
// search results that lead to the session's field, no horizontal scrolling
// at 390 pixels and an axe-core scan with no serious or critical violation
// on every page, in the dark and the light colour scheme. A failing check
// leaves a screenshot in the test's scratch folder, which is then kept.
//
//   node pages.test.mjs <path to the built vorl>
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, readlinkSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const vorl = process.argv[2] || process.env.VORL_BIN;
const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';

const kCommits = 230;  // more than the 200 a list page looks at
const agents = ['claude', 'codex', 'aider'];
const authors = ['Ann <ann@example.com>', 'Bob <bob@example.com>', 'Cy <cy@example.com>'];
const start = Date.UTC(2024, 0, 1) / 1000;  // a Monday
let scratch, repo, server, browser, base, failed = false;
const shas = [];  // oldest first

function git(args, input) {
  return execFileSync('git', ['-C', repo, ...args], {
    input, encoding: 'utf8',
    env: { ...process.env, HOME: join(scratch, 'home'), GIT_CONFIG_NOSYSTEM: '1', LC_ALL: 'C' },
  }).trim();
}

// The history in one fast-import stream: a commit every twelve hours, and
// every tenth commit with a session note, the agents and authors in turn.
function makeHistory() {
  const parts = [];
  const data = (s) => `data ${Buffer.byteLength(s)}\n${s}\n`;
  for (let i = 0; i < kCommits; i++) {
    const when = start + i * 43200;
    const who = authors[i % 3];
    parts.push(`commit refs/heads/main\nmark :${i + 1}\nauthor ${who} ${when} +0000\ncommitter ${who} ${when} +0000\n`,
      data(`Change ${i}`), i > 0 ? `from :${i}\n` : '', `M 644 inline file${i % 7}.txt\n`, data(`line ${i}\n`));
  }
  parts.push(`commit refs/notes/sessions\ncommitter Ann <ann@example.com> ${start} +0000\n`, data('notes'));
  for (let i = 9; i < kCommits; i += 10) {
    const n = (i - 9) / 10;
    const s = {
      version: 1, commit_sha: '', message: `Change ${i}`, prompt: `Prompt ${i}: make <it> & more`,
      reasoning: 'because', agent: agents[n % 3], author: authors[n % 3],
      timestamp: new Date((start + i * 43200) * 1000).toISOString(),
    };
    parts.push(`N inline :${i + 1}\n`, data(JSON.stringify(s)));
  }
  git(['fast-import', '--quiet'], parts.join(''));
  shas.push(...git(['rev-list', '--reverse', 'main']).split('\n'));
}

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
  assert.ok(vorl, 'usage: node pages.test.mjs <vorl binary>');
  scratch = mkdtempSync(join(tmpdir(), 'vorl-pages-'));
  mkdirSync(join(scratch, 'home'));
  repo = join(scratch, 'repo');
  execFileSync('git', ['init', '-q', '-b', 'main', repo]);
  makeHistory();
  git(['reset', '-q', '--hard', 'main']);

  server = spawn(vorl, ['web', '--repo', repo, '--addr', '127.0.0.1:0'], { stdio: ['ignore', 'ignore', 'inherit'] });
  let port = 0;
  for (let i = 0; i < 200 && port === 0; i++) {
    port = server.exitCode === null ? listeningPort(server.pid) : -1;
    if (port === 0) await new Promise((r) => setTimeout(r, 50));
  }
  assert.ok(port > 0, 'vorl web listens');
  base = `http://127.0.0.1:${port}`;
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
  if (scratch && !failed) rmSync(scratch, { recursive: true, force: true });
  if (failed) console.error(`screenshots of the failed checks are in ${scratch}`);
});

// Runs `body` on a new page of the given scheme and width; a failure leaves
// a screenshot of the page as it stood.
async function onPage(name, scheme, width, body) {
  const page = await browser.newPage();
  try {
    await page.setViewportSize({ width, height: 800 });
    await page.emulateMedia({ colorScheme: scheme });
    await body(page);
  } catch (e) {
    failed = true;
    await page.screenshot({ path: join(scratch, `${name}-${scheme}-${width}.png`), fullPage: true }).catch(() => {});
    throw e;
  } finally {
    await page.close();
  }
}

const short = (sha) => sha.slice(0, 7);

for (const scheme of ['dark', 'light']) {
  test(`list page: columns, filters and older commits, ${scheme}`, { timeout: 60000 }, async () => {
    await onPage('list', scheme, 1280, async (page) => {
      await page.goto(`${base}/`);
      assert.deepEqual(await page.locator('table.commits th').allInnerTexts(),
        ['commit', 'date', 'agent', 'author', 'subject', 'sessions', 'prompt']);
      // The newest 200 commits hold 20 sessions.
      const rows = page.locator('tbody tr.has-session');
      assert.equal(await rows.count(), 20);
      const newest = rows.first();
      assert.equal(await newest.locator('td.sha').innerText(), short(shas[229]));
      assert.equal(await newest.locator('td.agent').innerText(), agents[22 % 3]);
      assert.equal(await newest.locator('td.author').innerText(), authors[229 % 3].split(' <')[0]);
      assert.equal(await newest.locator('td.count').innerText(), '1');
      assert.equal(await newest.locator('td.prompt').innerText(), 'Prompt 229: make <it> & more');

      // The page of older commits: the rest of the history.
      await page.locator('nav.pager a').click();
      await page.waitForURL(`${base}/?after=${shas[30]}`);
      assert.match(await page.title(), new RegExp(`^sessions below ${shas[30].slice(0, 12)} · `));
      assert.deepEqual(await page.locator('tbody td.sha').allInnerTexts(), [short(shas[29]), short(shas[19]), short(shas[9])]);
      assert.equal(await page.locator('nav.pager').count(), 0);

      // Filters from the form: one agent, then a date range, as the words
      // of vorl log.
      await page.goto(`${base}/`);
      await page.locator('form.list-filters input[name="agent"]').fill('CODEX');
      await page.locator('form.list-filters button').click();
      await page.waitForURL(/agent=CODEX/);
      const codex = await page.locator('tbody td.agent').allInnerTexts();
      assert.ok(codex.length > 0 && codex.every((a) => a === 'codex'), codex.join());
      assert.equal(await page.locator('form.list-filters input[name="agent"]').inputValue(), 'CODEX');
      await page.goto(`${base}/?since=2024-04-01&until=2024-04-10`);
      const dates = await page.locator('tbody td.date').allInnerTexts();
      assert.ok(dates.length > 0 && dates.every((d) => d >= '2024-04-01' && d <= '2024-04-10'), dates.join());
    });
  });

  test(`statistics page and its chart, ${scheme}`, { timeout: 60000 }, async () => {
    await onPage('stats', scheme, 1280, async (page) => {
      await page.goto(`${base}/`);
      await page.locator('nav.site a', { hasText: 'statistics' }).click();
      await page.waitForURL(`${base}/stats`);
      assert.match(await page.title(), /^statistics of the current branch · /);
      assert.equal(await page.locator('p.count').innerText(),
        '23 sessions; commits with a session: 23 of 230 (10%)');
      const chart = page.locator('svg#sessions-chart');
      assert.equal(await chart.getAttribute('role'), 'img');
      // 17 weeks from the first commit's to the last one's, each with a bar
      // of its sessions in the agents' colours.
      assert.equal(await chart.locator('g').count(), 17);
      assert.ok(await chart.locator('rect').count() > 10);
      const fills = new Set(await chart.locator('rect').evaluateAll((rs) => rs.map((r) => getComputedStyle(r).fill)));
      assert.equal(fills.size, 3, [...fills].join());
      // Most sessions first: claude and codex eight each, aider seven.
      assert.deepEqual(await page.locator('ul.legend li').allInnerTexts(), ['claude', 'codex', 'aider']);
      const box = await chart.boundingBox();
      assert.ok(box.width > 300 && box.height > 50, JSON.stringify(box));
      assert.ok(await page.locator('svg#share-chart rect').count() > 0);
      assert.deepEqual(await page.locator('table.ranking').first().locator('tbody td:first-child').allInnerTexts(),
        ['claude', 'codex', 'aider']);
    });
  });

  test(`keys and search results, ${scheme}`, { timeout: 60000 }, async () => {
    await onPage('keys', scheme, 1280, async (page) => {
      await page.goto(`${base}/`);
      await page.keyboard.press('/');
      assert.ok(await page.locator('form.search input[name="q"]').evaluate((e) => e === document.activeElement));
      // Typed into the field, j and k are text.
      await page.keyboard.type('jk');
      assert.equal(await page.locator('form.search input[name="q"]').inputValue(), 'jk');
      await page.locator('h1').click();
      const focused = () => page.evaluate(() => document.activeElement.textContent);
      await page.keyboard.press('j');
      assert.equal(await focused(), short(shas[229]));
      await page.keyboard.press('j');
      assert.equal(await focused(), short(shas[219]));
      await page.keyboard.press('k');
      assert.equal(await focused(), short(shas[229]));
      await page.keyboard.press('Enter');
      await page.waitForURL(`${base}/commit/${shas[229]}`);
      // Previous and next commit with sessions.
      assert.equal(await page.locator('nav.neighbours a[rel="next"]').count(), 0);
      await page.locator('nav.neighbours a[rel="prev"]').click();
      await page.waitForURL(`${base}/commit/${shas[219]}`);
      assert.equal(await page.locator('nav.neighbours a[rel="next"]').getAttribute('href'), `/commit/${shas[229]}`);
      // On a page without a search field, "/" opens the search page.
      await page.keyboard.press('/');
      await page.waitForURL(`${base}/search`);

      await page.locator('form.search input[name="q"]').fill('prompt 219');
      await page.keyboard.press('Enter');
      await page.waitForURL(/\/search\?q=prompt\+219/);
      assert.match(await page.title(), /^search: prompt 219 · /);
      assert.equal(await page.locator('article.hit mark').innerText(), 'Prompt 219');
      await page.keyboard.press('j');
      await page.keyboard.press('Enter');
      await page.waitForURL(`${base}/commit/${shas[219]}#session-1-prompt`);
    });
  });

  // Every kind of page: no horizontal scrolling at 390 pixels, and no
  // serious or critical accessibility violation at either width.
  const pages = () => ['/', '/?all=1', `/?after=${shas[30]}`, '/?agent=codex', `/commit/${shas[229]}`,
    `/commit/${shas[0]}`, '/search', '/search?q=make', '/stats', '/stats?all=1'];
  for (const width of [390, 1280]) {
    test(`every page fits ${width} pixels and passes axe, ${scheme}`, { timeout: 120000 }, async () => {
      for (const path of pages()) {
        await onPage(`page${path.replace(/[^a-z0-9]+/gi, '-')}`, scheme, width, async (page) => {
          const answer = await page.goto(`${base}${path}`);
          assert.equal(answer.status(), 200, path);
          const [scroll, client] = await page.evaluate(() =>
            [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
          assert.ok(scroll <= client, `${path} at ${width}: ${scroll} pixels wide in ${client}`);
          await page.addScriptTag({ content: axeSource });
          const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
          const bad = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
          const said = bad.map((v) => `${v.id} (${v.nodes.length}): ${v.nodes.slice(0, 3).map((n) => n.target.join(' '))
            .join(', ')}`);
          assert.deepEqual(said, [], path);
        });
      }
    });
  }
}
