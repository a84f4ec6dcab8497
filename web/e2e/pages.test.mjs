// Rendered checks of the built page in Debian's Chromium, under the window's
// content policy, with the program's side replaced by a fake backend.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { CONTENT_SECURITY_POLICY, startServer } from './server.mjs';
import { installFakeBackend } from './backend.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const dist = process.env.TOLVIN_WEB_DIST || path.join(repo, 'dist');
const artifacts = path.join(repo, 'test-artifacts', 'web');
const WIDTH = 360;
const HEIGHT = 720;
// The width the window opens with.
const DEFAULT_WIDTH = JSON.parse(fs.readFileSync(path.join(repo, 'config', 'tolvin.json'), 'utf8')).windows[0].width;
const T = { timeout: 60000 };

const THEMES = {
  tolvin: { base: [4, 4, 5], panel: [14, 14, 16], accent: [232, 235, 239], ink: [245, 245, 245] },
  silver: { base: [8, 8, 8], panel: [16, 16, 18], accent: [191, 195, 199], ink: [245, 245, 245] },
  indigo: { base: [25, 21, 47], panel: [32, 27, 60], accent: [165, 231, 255], ink: [232, 240, 255] },
  milk: { base: [241, 233, 216], panel: [250, 246, 238], accent: [112, 28, 50], ink: [8, 8, 8] },
};

const WORDS = {
  en: { now: 'Now playing', sources: 'Sources', settings: 'Settings', welcome: 'Show your music in Discord', auto: 'Auto', save: 'Save', connected: 'Discord connected' },
  ru: { now: 'Сейчас играет', sources: 'Источники', settings: 'Настройки', welcome: 'Покажите свою музыку в Discord', auto: 'Авто', save: 'Сохранить', connected: 'Discord подключён' },
};

// A 2 x 2 PNG, so the cover shows without any remote address.
const COVER =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==';

function session(overrides = {}) {
  return {
    sessionId: 'spotify',
    sourceName: 'Spotify',
    title: 'A Very Long Track Title That Has To Be Cut With An Ellipsis Somewhere',
    artist: 'Some Artist',
    album: 'Album',
    artworkUrl: null,
    localArtworkUrl: COVER,
    durationMs: 200000,
    positionMs: 30000,
    positionUpdatedAt: Date.now(),
    playbackState: 'playing',
    trackUrl: 'https://open.spotify.com/track/x',
    metadataTimestamp: Date.now(),
    capabilities: { title: true, artist: true, album: true, artwork: true, duration: true, position: true, trackUrl: true },
    ...overrides,
  };
}

function fixture({ theme = 'tolvin', language = 'en', clientId = '123456789012345678', active = session() } = {}) {
  const sessions = [
    active ?? session(),
    session({ sessionId: 'ext:YouTube Music', sourceName: 'YouTube Music', title: null, playbackState: 'paused' }),
    session({ sessionId: 'vlc', sourceName: 'VLC media player', title: 'Stopped one', playbackState: 'stopped' }),
  ];
  return {
    snapshot: { decision: { active, known_session_ids: sessions.map((s) => s.sessionId) }, discord: 'connected', platformLimited: false, suspended: false },
    sessions,
    settings: {
      theme, discordEnabled: true, discordClientId: clientId, presenceSuspended: false, minUpdateIntervalMs: 15000,
      language, diagnosticsEnabled: false, extensionEnabled: true, extensionPort: 45615,
      extensionToken: 'b1f0c3d2e5a4978695a4b3c2d1e0f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2', uploadCovers: false,
    },
    browsers: [{ id: 'chrome', name: 'Google Chrome' }, { id: 'edge', name: 'Microsoft Edge' }],
  };
}

let server;
let context;
let failures = [];

before(async () => {
  assert.ok(fs.existsSync(path.join(dist, 'index.html')), 'dist/index.html is missing: build first');
  fs.mkdirSync(artifacts, { recursive: true });
  server = await startServer(dist);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvin-web-e2e-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: WIDTH, height: HEIGHT },
    timeout: 30000,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  context.setDefaultTimeout(15000);
  // Nothing may leave the loopback server.
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(server.origin) || url.startsWith('data:')) return route.continue();
    failures.push(`request outside the page's origin: ${url}`);
    return route.abort();
  });
}, { timeout: 60000 });

after(async () => {
  await context?.close();
  await server?.close();
}, { timeout: 30000 });

// Reduced motion by default, so colours are read after transitions, not during.
async function open(fx, { reducedMotion = 'reduce' } = {}) {
  const page = await context.newPage();
  await page.emulateMedia({ reducedMotion });
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warning') problems.push(`console ${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.addInitScript(installFakeBackend, fx);
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error(`policy violation: ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  await page.goto(server.origin + '/', { waitUntil: 'load' });
  await page.evaluate(() => document.fonts.ready);
  return { page, problems };
}

// Computed styles settle a frame or more after a change on a busy machine:
// read until the value is the expected one or the time is up.
async function expectStyle(locator, property, expected) {
  const deadline = Date.now() + 5000;
  let value;
  for (;;) {
    value = await locator.evaluate((e, p) => getComputedStyle(e)[p], property);
    if (value === expected || Date.now() > deadline) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.equal(value, expected, `${property} of ${locator}`);
}

// Equal columns, except that a column whose label needs more than an equal
// share gets what it needs and the rest share what is left.
function expectedColumns(total, natural) {
  const grown = new Set();
  for (;;) {
    const rest = natural.map((_, i) => i).filter((i) => !grown.has(i));
    const share = (total - [...grown].reduce((sum, i) => sum + natural[i], 0)) / rest.length;
    const more = rest.filter((i) => natural[i] > share);
    if (more.length === 0 || rest.length === more.length) return natural.map((n, i) => (grown.has(i) ? n : share));
    more.forEach((i) => grown.add(i));
  }
}

// Widths of the tab buttons against the widths their glyph and label need.
async function checkTabColumns(page, nav, what) {
  await page.evaluate(() => document.fonts.ready);
  const seen = await nav.getByRole('button').evaluateAll((tabs) => {
    const row = tabs[0].parentElement;
    const style = getComputedStyle(row);
    const gap = parseFloat(style.columnGap) || 0;
    const inner = row.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const natural = tabs.map((t) => {
      const probe = t.cloneNode(true);
      probe.style.cssText = 'position:absolute;visibility:hidden;left:0;top:0;width:max-content';
      row.append(probe);
      const width = probe.getBoundingClientRect().width;
      probe.remove();
      return width;
    });
    return {
      total: inner - gap * (tabs.length - 1),
      widths: tabs.map((t) => t.getBoundingClientRect().width),
      natural,
      cut: tabs
        .flatMap((t) => [t, t.querySelector('span')])
        .filter((e) => e.scrollWidth > e.clientWidth)
        .map((e) => e.textContent),
      rowOverflows: row.scrollWidth > row.clientWidth,
    };
  });
  assert.deepEqual(seen.cut, [], `${what}: tab labels cut`);
  assert.equal(seen.rowOverflows, false, `${what}: the tab bar overflows`);
  const expected = expectedColumns(seen.total, seen.natural);
  const off = seen.widths.some((w, i) => Math.abs(w - expected[i]) > 1);
  assert.ok(!off, `${what}: tab widths ${seen.widths.map((w) => w.toFixed(1))}, expected ${expected.map((w) => w.toFixed(1))} (labels need ${seen.natural.map((w) => w.toFixed(1))})`);
}

function rgb([r, g, b]) {
  return `rgb(${r}, ${g}, ${b})`;
}

async function noHorizontalOverflow(page, what) {
  const sizes = await page.evaluate(() => {
    const main = document.querySelector('main');
    return {
      doc: document.documentElement.scrollWidth,
      main: main.scrollWidth,
      mainClient: main.clientWidth,
      bodyOverflow: getComputedStyle(document.body).overflow,
    };
  });
  assert.ok(sizes.doc <= WIDTH, `${what}: page is ${sizes.doc} px wide`);
  assert.ok(sizes.main <= sizes.mainClient, `${what}: main area overflows (${sizes.main} > ${sizes.mainClient})`);
  assert.equal(sizes.bodyOverflow, 'hidden');
}

async function shot(page, name) {
  await page.screenshot({ path: path.join(artifacts, `${name}.png`), fullPage: false });
}

function checkClean(problems, what) {
  assert.deepEqual(problems, [], `${what}: console problems`);
  assert.deepEqual(failures, [], `${what}: outside requests`);
}

// The eight combinations are independent pages: run two at once.
describe('themes and languages', { concurrency: 2 }, () => {
for (const theme of Object.keys(THEMES)) {
  for (const language of ['en', 'ru']) {
    describe(`${theme} theme, ${language}`, () => {
      const colours = THEMES[theme];
      const words = WORDS[language];

      it('shows the frame, the session and the other two tabs', T, async () => {
        const { page, problems } = await open(fixture({ theme, language }));
        try {
          assert.equal(await page.getAttribute('html', 'data-theme'), theme);
          assert.equal(await page.getAttribute('html', 'lang'), 'en');
          const body = page.locator('body');
          await expectStyle(body, 'backgroundColor', rgb(colours.base));
          await expectStyle(body, 'color', rgb(colours.ink));
          await expectStyle(body, 'fontWeight', '500');
          assert.match(await body.evaluate((e) => getComputedStyle(e).fontFamily), /^Inter/);

          const nav = page.getByRole('navigation', { name: words.now });
          await nav.getByRole('button', { name: words.now }).waitFor();
          assert.equal(await nav.getByRole('button', { name: words.now }).getAttribute('aria-current'), 'page');
          // At the minimum width and at the width the window opens with,
          // every tab label shows whole in columns as equal as the labels allow.
          await checkTabColumns(page, nav, `${WIDTH} px`);
          await page.setViewportSize({ width: DEFAULT_WIDTH, height: HEIGHT });
          await checkTabColumns(page, nav, `${DEFAULT_WIDTH} px`);
          await page.setViewportSize({ width: WIDTH, height: HEIGHT });
          await page.getByRole('heading', { name: /A Very Long Track Title/ }).waitFor();
          const title = page.getByRole('heading', { name: /A Very Long Track Title/ });
          assert.equal(await title.evaluate((e) => getComputedStyle(e).textOverflow), 'ellipsis');
          assert.match(await title.evaluate((e) => getComputedStyle(e).fontFamily), /^Oswald/);
          assert.equal(await page.getByRole('progressbar').getAttribute('aria-label'), words.now);
          const play = page.getByRole('button', { name: language === 'en' ? 'Pause' : 'Пауза' });
          await expectStyle(play, 'backgroundColor', rgb(colours.accent));
          assert.equal(await page.getByTestId('discord-pill').textContent(), words.connected);
          await expectStyle(page.getByTestId('discord-pill'), 'color', rgb(colours.accent));
          // The Discord card keeps its own colours in every theme.
          const card = page.getByRole('region', { name: language === 'en' ? 'How it looks in Discord' : 'Так это видно в Discord' });
          await expectStyle(card.locator('div').first(), 'backgroundColor', 'rgb(17, 18, 20)');
          assert.equal(await page.getByTestId('cover-image').evaluate((e) => e.complete && e.naturalWidth), 2);
          await noHorizontalOverflow(page, 'now playing');
          await shot(page, `${theme}-${language}-now`);

          await nav.getByRole('button', { name: words.sources }).click();
          const sources = page.getByRole('region', { name: words.sources });
          await sources.waitFor();
          const auto = sources.getByRole('button', { name: words.auto });
          assert.equal(await auto.getAttribute('aria-pressed'), 'true');
          await expectStyle(auto, 'borderTopColor', rgb(colours.accent));
          assert.equal(await sources.getByRole('listitem').count(), 3);
          await noHorizontalOverflow(page, 'sources');
          await shot(page, `${theme}-${language}-sources`);

          await nav.getByRole('button', { name: words.settings }).click();
          const settings = page.getByRole('region', { name: words.settings });
          await settings.waitFor();
          assert.equal(await settings.getByRole('button', { name: words.save }).isDisabled(), true);
          await settings.getByRole('combobox').last().waitFor();
          assert.equal(await settings.locator('option', { hasText: 'Google Chrome' }).count(), 1);
          assert.match(await settings.locator('#settings-token').evaluate((e) => getComputedStyle(e).fontFamily), /^ui-monospace/);
          await noHorizontalOverflow(page, 'settings');
          await shot(page, `${theme}-${language}-settings`);
          const main = page.locator('main');
          await main.evaluate((e) => e.scrollTo(0, e.scrollHeight));
          await shot(page, `${theme}-${language}-settings-end`);
          checkClean(problems, 'frame');
        } finally {
          await page.close();
        }
      });

      it('shows the first-run setup when no Application ID is stored', T, async () => {
        const { page, problems } = await open(fixture({ theme, language, clientId: '', active: null }));
        try {
          await page.getByRole('heading', { name: words.welcome }).waitFor();
          const field = page.getByRole('textbox', { name: language === 'en' ? 'Discord Application ID' : 'Application ID Discord' });
          const portal = page.getByRole('textbox', { name: language === 'en' ? 'Developer Portal link' : 'Ссылка на портал разработчиков' });
          assert.match(await portal.evaluate((e) => getComputedStyle(e).fontFamily), /^ui-monospace/);
          assert.match(await field.evaluate((e) => getComputedStyle(e).fontFamily), /^Inter/);
          await field.fill('1234');
          assert.equal(await field.getAttribute('aria-invalid'), 'true');
          await expectStyle(field, 'borderTopColor', 'rgb(248, 113, 113)');
          await noHorizontalOverflow(page, 'setup');
          await shot(page, `${theme}-${language}-setup`);
          await field.fill('  12345678901234567  ');
          await field.press('Enter');
          await page.getByRole('status').waitFor();
          const saved = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'set_settings').map((c) => c.args.settings));
          assert.equal(saved.length, 1);
          assert.equal(saved[0].discordClientId, '12345678901234567');
          assert.equal(saved[0].discordEnabled, true);
          checkClean(problems, 'setup');
        } finally {
          await page.close();
        }
      });
    });
  }
}
});

describe('policy, fonts, motion and events', () => {
  it('carries the window policy in the document itself', () => {
    const html = fs.readFileSync(path.join(dist, 'index.html'), 'utf8');
    const meta = html.match(/<meta http-equiv="Content-Security-Policy" content="([^"]*)"/);
    assert.equal(meta?.[1], CONTENT_SECURITY_POLICY);
    assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)[^>]*>/, 'inline script in the document');
    assert.doesNotMatch(html, /<style/, 'inline style element in the document');
  });

  it('loads only the woff2 faces the texts need, and no icon request fails', T, async () => {
    const before = server.requests.length;
    const { page, problems } = await open(fixture({ language: 'ru' }));
    try {
      await page.getByRole('heading', { name: /A Very Long Track Title/ }).waitFor();
      await page.evaluate(() => document.fonts.ready);
      const asked = server.requests.slice(before);
      const fonts = asked.filter((p) => /\.woff2?$/.test(p));
      assert.ok(fonts.every((p) => p.endsWith('.woff2')), `WOFF fallbacks fetched: ${fonts}`);
      assert.ok(fonts.some((p) => /inter-cyrillic-500-normal-/.test(p)), `no Inter cyrillic face: ${fonts}`);
      assert.ok(fonts.some((p) => /oswald-latin-600-normal-/.test(p)), `no Oswald latin face: ${fonts}`);
      assert.ok(!fonts.some((p) => /greek|vietnamese|-400-/.test(p)), `unneeded faces: ${fonts}`);
      assert.ok(!asked.includes('/favicon.ico'), 'the page asked for /favicon.ico');
      assert.ok(asked.some((p) => /^\/assets\/logo-Vardo-[\w-]{8}\.png$/.test(p)), 'logo not loaded');
      checkClean(problems, 'fonts');
    } finally {
      await page.close();
    }
  });

  it('draws the backdrop from a blurred raster and sets no live filter', T, async () => {
    const { page, problems } = await open(fixture());
    try {
      const raster = page.getByTestId('cover-backdrop').locator('img');
      await raster.waitFor();
      const seen = await raster.evaluate((img) => {
        const card = img.parentElement.getBoundingClientRect();
        const canvas = document.createElement('canvas');
        canvas.width = img.naturalWidth;
        canvas.height = img.naturalHeight;
        const context = canvas.getContext('2d');
        context.drawImage(img, 0, 0);
        // The 2 x 2 cover is red beside black: blurred, the middle row runs
        // from red to black in many small steps.
        const row = context.getImageData(0, Math.floor(canvas.height / 2), canvas.width, 1).data;
        let largestStep = 0;
        const reds = [];
        for (let x = 0; x < canvas.width; x++) {
          reds.push(row[x * 4]);
          if (x > 0) largestStep = Math.max(largestStep, Math.abs(row[x * 4] - row[x * 4 - 4]));
        }
        return {
          src: img.src.slice(0, 22),
          filter: getComputedStyle(img).filter,
          scale: getComputedStyle(img).scale,
          opacity: getComputedStyle(img).opacity,
          size: [img.naturalWidth, img.naturalHeight],
          card: [card.width, card.height],
          largestStep,
          reds,
          header: getComputedStyle(document.querySelector('header')).backdropFilter,
        };
      });
      assert.equal(seen.src, 'data:image/png;base64,');
      assert.deepEqual([seen.filter, seen.scale, seen.opacity, seen.header], ['none', '1.5', '0.3', 'none']);
      assert.deepEqual(seen.size, [Math.ceil(seen.card[0] / 4), Math.ceil(seen.card[1] / 4)]);
      assert.ok(seen.largestStep <= 12, `the raster is not smooth: ${seen.reds}`);
      assert.ok(Math.max(...seen.reds) - Math.min(...seen.reds) > 60, `the raster lost the cover: ${seen.reds}`);
      checkClean(problems, 'backdrop');
    } finally {
      await page.close();
    }
  });

  it('refuses a remote cover and shows the placeholder', T, async () => {
    const active = session({ localArtworkUrl: null, artworkUrl: 'https://is1-ssl.mzstatic.com/cover.jpg' });
    const { page, problems } = await open(fixture({ active }));
    try {
      await page.getByTestId('cover-placeholder').waitFor();
      assert.ok(problems.some((p) => /img-src/.test(p) || /Content Security Policy/.test(p)), 'no policy refusal seen');
      assert.deepEqual(failures, []);
    } finally {
      await page.close();
    }
  });

  it('follows events from the program and honours reduced motion', T, async () => {
    const { page, problems } = await open(fixture(), { reducedMotion: 'no-preference' });
    try {
      await page.getByRole('heading', { name: /A Very Long Track Title/ }).waitFor();
      const view = page.locator('main > div').first();
      await expectStyle(view, 'animationDuration', '0.18s');
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await expectStyle(view, 'animationDuration', '1e-05s');
      await page.evaluate(() => window.__TOLVIN__.emit('discord://status', { status: 'error', message: 'pipe closed' }));
      await page.getByText('Discord offline').waitFor();
      await page.getByText('Open the Discord desktop app. The web version cannot receive a status.').waitFor();
      await page.evaluate(() =>
        window.__TOLVIN__.emit('media://changed', { decision: { active: null, known_session_ids: [] }, discord: 'connected', platformLimited: false, suspended: true }),
      );
      await page.getByRole('heading', { name: 'Waiting for music' }).waitFor();
      await page.getByText('Publishing paused').waitFor();
      await page.getByText('Discord connected').waitFor();
      const listens = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'event:listen').map((c) => c.args.event).sort());
      assert.deepEqual(listens, ['discord://status', 'media://changed']);
      checkClean(problems, 'events');
    } finally {
      await page.close();
    }
  });
});
