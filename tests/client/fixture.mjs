// Browser fixture shared by every client test.
//
// The client is served from client/dis under a fake https origin through
// request routing, the service is faked (REST routes + the /ws socket through
// Playwright's WebSocket routing), and the public font and emoji-picker hosts
// are answered from node_modules, because test machines have no internet.
// Every other request leaving the origin is aborted.
//
//   import { launchBrowser, openClient, ORIGIN, HOSTILE, assertNoPwn } from './fixture.mjs';
//   const browser = await launchBrowser();          // once per file (before/after hooks)
//   const app = await openClient(browser, {
//     session: { username: 'alice', token: 't0k', display_name: 'Alice', status: 'online' } | null,
//     storage: 'local' | 'session' | 'both',          // where the session record is put (default 'local')
//     viewport: { width: 1280, height: 800 },
//     colorScheme: 'dark' | 'light',                  // system preference (default 'dark')
//     theme: 'dark' | 'light',                        // stored "quorvane_theme" (default none)
//     localStorage: { key: 'text' }, sessionStorage: { key: 'text' },  // extra entries before load
//     clock: true | { time, paused: true },           // page.clock.install() before navigation;
//                                                     // paused: time stands still (1 s after `time`)
//                                                     // until runFor/fastForward. Paused clocks also
//                                                     // freeze requestAnimationFrame: wait in Node.
//     rest: { 'GET /api/changelog': async (req, url) => ({ status: 200, json: {...} }) },
//       // keys: 'METHOD /path' (exact) or 'METHOD /prefix*'; merged over the defaults below.
//       // A handler returns { status, json } | { status, body, contentType } | { status, headers, body }.
//       // req = { method, path, headers, body, json() }.
//     onWsMessage: (frame, ws) => {},                 // each parsed frame the client sends; ws = app.ws
//     home: { nexuses, friends, groups, requests } | false,
//       // default: a `switch_room` for "Accueil" is answered with a matching `init_home`
//       // (`requests` is sent as `message_requests`). false: the fake service stays silent.
//     waitForApp: true,                               // resolve once #app-layout is displayed
//     path: '/',                                      // address opened under ORIGIN
//     permissions: ['notifications'],                 // granted to ORIGIN before the page opens
//   });
//   app.page, app.context
//   app.ws.sent                 parsed frames the client sent, across connections, in order
//   app.ws.raw                  the texts as sent (frames that were not JSON included)
//   app.ws.urls                 the socket address of each connection
//   app.ws.connections          number of sockets the client opened
//   await app.ws.waitFor(type, predicate?, { since = 0, timeout = 15000 })  -> the frame
//                               (searches app.ws.sent from index `since`)
//   app.ws.push(frame)          service -> client frame on the newest connection
//   app.ws.pushRaw(text)        a text frame as is
//   await app.ws.close(code)    the service closes the newest connection
//   app.ws.refuse = 'close' | 'error' | null
//                               how new connections behave: 'close' closes them before they
//                               open; 'error' makes them fail like an unreachable host (error
//                               event, then close); null (default) accepts them.
//   app.rest.calls              [{ method, path, query, headers, body }]
//   app.errors                  console errors + uncaught page errors, as texts
//   app.scriptErrors()          the same without resource-loading failures (404s, aborted requests)
//   await app.close()
//
// HOSTILE is a table of strings that set window.__pwned = true if they ever run as
// markup or script; assertNoPwn(page) fails when one did.

import { chromium } from 'playwright-core';
import { readFile } from 'node:fs/promises';
import { existsSync, statSync } from 'node:fs';
import { dirname, join, normalize, extname, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';

export const ORIGIN = 'https://quorvane.test';
const HOST = 'quorvane.test';

const HERE = dirname(fileURLToPath(import.meta.url));
export const ROOT = normalize(join(HERE, '..', '..'));
export const CLIENT_DIR = join(ROOT, 'client', 'dis');
const NODE_MODULES = join(ROOT, 'node_modules');

export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic',
  // The fake origin must never reach a real resolver: a connection that falls
  // through to the network (the 'error' socket mode) then fails at once.
  '--host-resolver-rules=MAP quorvane.test ~NOTFOUND',
];

const EMOJI_CDN = 'https://cdn.jsdelivr.net/npm/emoji-picker-element@';
const EMOJI_DATA_CDN = 'https://cdn.jsdelivr.net/npm/emoji-picker-element-data@';
const FONT_CSS_HOST = 'https://fonts.googleapis.com/';
const FONT_FILE_HOST = 'https://fonts.gstatic.com/';

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.json': 'application/json', '.png': 'image/png', '.svg': 'image/svg+xml',
  '.jpg': 'image/jpeg', '.ico': 'image/x-icon', '.woff2': 'font/woff2', '.woff': 'font/woff',
  '.txt': 'text/plain; charset=utf-8', '.mp3': 'audio/mpeg', '.webmanifest': 'application/manifest+json',
};

// A few emoji in the shape of emoji-picker-element-data, so the picker can
// build its database without the real 1 MB file.
const EMOJI_DATA = JSON.stringify([
  { annotation: 'grinning face', group: 0, order: 1, shortcodes: ['grinning'], tags: ['face', 'grin'], emoji: '😀', version: 1 },
  { annotation: 'red heart', group: 0, order: 2, shortcodes: ['heart'], tags: ['love'], emoji: '❤️', version: 0.6 },
  { annotation: 'thumbs up', group: 1, order: 3, shortcodes: ['thumbsup'], tags: ['yes'], emoji: '👍', version: 0.6 },
]);

export async function launchBrowser({ args = [] } = {}) {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [...CHROMIUM_ARGS, ...args],
  });
}

function contentTypeOf(file) {
  return CONTENT_TYPES[extname(file).toLowerCase()] || 'application/octet-stream';
}

// Resolves a path under a root folder; null when it escapes the folder or is absent.
function fileUnder(rootDir, relPath) {
  let decoded;
  try { decoded = decodeURIComponent(relPath); } catch { return null; }
  const full = normalize(join(rootDir, decoded));
  if (full !== rootDir && !full.startsWith(rootDir + sep)) return null;
  if (!existsSync(full) || !statSync(full).isFile()) return null;
  return full;
}

async function serveFile(route, file, extraHeaders = {}) {
  const body = await readFile(file);
  await route.fulfill({
    status: 200,
    headers: { 'content-type': contentTypeOf(file), 'access-control-allow-origin': '*', ...extraHeaders },
    body,
  });
}

// fonts.googleapis.com/css2?family=Inter:wght@300;400&family=DM+Sans:opsz,wght@9..40,400
// answered with the matching @fontsource style sheets, their files moved to gstatic.
async function fontCss(url) {
  const parts = [];
  for (const family of url.searchParams.getAll('family')) {
    const [name, axes = ''] = family.split(':');
    const pkg = name.trim().toLowerCase().replace(/\s+/g, '-');
    const weights = new Set();
    for (const spec of (axes.split('@')[1] || '400').split(';')) {
      const w = spec.split(',').pop();
      if (/^\d+$/.test(w)) weights.add(w);
    }
    for (const w of weights) {
      const file = fileUnder(join(NODE_MODULES, '@fontsource', pkg), `${w}.css`);
      if (!file) continue;
      const css = await readFile(file, 'utf8');
      parts.push(css.replace(/url\(\.\/files\//g, `url(${FONT_FILE_HOST}fontsource/${pkg}/files/`));
    }
  }
  return parts.join('\n');
}

function defaultRest() {
  return {
    'GET /api/file-token': async () => ({ status: 200, json: { file_token: 'ft-test' } }),
    'GET /api/turn-credentials': async () => ({ status: 204, body: '' }),
    'GET /api/push/vapid-key': async () => ({ status: 200, json: {} }),
    'POST /api/push/subscribe': async () => ({ status: 200, json: { ok: true } }),
    'GET /api/changelog': async () => ({ status: 200, json: { entries: [] } }),
    'GET /api/stories': async () => ({ status: 200, json: [] }),
    'GET /api/nexuses/discover': async () => ({ status: 200, json: [] }),
  };
}

function findRestHandler(rest, method, path) {
  const exact = rest[`${method} ${path}`];
  if (exact) return exact;
  let best = null;
  let bestLen = -1;
  for (const [key, handler] of Object.entries(rest)) {
    if (!key.endsWith('*')) continue;
    const [m, prefix] = [key.slice(0, key.indexOf(' ')), key.slice(key.indexOf(' ') + 1, -1)];
    if (m === method && path.startsWith(prefix) && prefix.length > bestLen) {
      best = handler;
      bestLen = prefix.length;
    }
  }
  return best;
}

async function answerRest(route, request, url, rest, calls) {
  const method = request.method();
  const headers = request.headers();
  const body = request.postData();
  const call = { method, path: url.pathname, query: url.search, headers, body };
  calls.push(call);
  const handler = findRestHandler(rest, method, url.pathname);
  if (!handler) {
    await route.fulfill({ status: 404, contentType: 'text/plain; charset=utf-8', body: 'Introuvable' });
    return;
  }
  const req = { ...call, json: () => JSON.parse(body || 'null') };
  let answer;
  try {
    answer = (await handler(req, url)) || { status: 200, body: '' };
  } catch (err) {
    answer = { status: 500, body: String(err) };
  }
  if (answer.abort) {
    await route.abort(answer.abort === true ? 'failed' : answer.abort);
    return;
  }
  const status = answer.status ?? 200;
  if ('json' in answer) {
    await route.fulfill({ status, headers: { 'content-type': 'application/json', ...(answer.headers || {}) }, body: JSON.stringify(answer.json) });
    return;
  }
  await route.fulfill({
    status,
    headers: { 'content-type': answer.contentType || 'text/plain; charset=utf-8', ...(answer.headers || {}) },
    body: answer.body ?? '',
  });
}

function storageScript({ session, storage, theme, localStorageEntries, sessionStorageEntries }) {
  const local = { ...(localStorageEntries || {}) };
  const perTab = { ...(sessionStorageEntries || {}) };
  if (session) {
    const text = typeof session === 'string' ? session : JSON.stringify(session);
    if (storage === 'local' || storage === 'both') local.quorvane_session = text;
    if (storage === 'session' || storage === 'both') perTab.quorvane_session = text;
  }
  if (theme) local.quorvane_theme = theme;
  return { local, perTab };
}

export async function openClient(browser, options = {}) {
  const {
    session = null,
    storage = 'local',
    viewport = { width: 1280, height: 800 },
    colorScheme = 'dark',
    theme,
    clock = false,
    rest = {},
    onWsMessage,
    home = {},
    waitForApp = false,
    path = '/',
  } = options;

  const context = await browser.newContext({
    viewport,
    colorScheme,
    locale: 'fr-FR',
    timezoneId: 'Europe/Paris',
    ignoreHTTPSErrors: true,
  });
  // Generous limits: the test machine's two cores may be shared with builds.
  context.setDefaultTimeout(45000);
  context.setDefaultNavigationTimeout(60000);
  if (options.permissions) await context.grantPermissions(options.permissions, { origin: ORIGIN });
  const page = await context.newPage();

  const errors = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') errors.push(msg.text());
  });
  page.on('pageerror', (err) => errors.push(`pageerror: ${err.message}`));

  const restHandlers = { ...defaultRest(), ...rest };
  const calls = [];

  // Storage is seeded once, on the first document of the context only: a
  // reload must see what the client itself left in storage.
  const seed = storageScript({
    session, storage, theme,
    localStorageEntries: options.localStorage, sessionStorageEntries: options.sessionStorage,
  });
  await context.addInitScript(({ seed, origin }) => {
    if (location.origin !== origin) return;
    try {
      if (sessionStorage.getItem('__qv_fixture_seeded') || localStorage.getItem('__qv_fixture_seeded')) return;
      for (const [k, v] of Object.entries(seed.local)) localStorage.setItem(k, v);
      for (const [k, v] of Object.entries(seed.perTab)) sessionStorage.setItem(k, v);
      localStorage.setItem('__qv_fixture_seeded', '1');
    } catch { /* storage unavailable in this frame */ }
  }, { seed, origin: ORIGIN });

  await context.route('**/*', async (route, request) => {
    const url = new URL(request.url());
    const href = url.href;
    try {
      if (url.hostname === HOST && (url.protocol === 'https:' || url.protocol === 'http:')) {
        if (url.pathname.startsWith('/api/')) {
          await answerRest(route, request, url, restHandlers, calls);
          return;
        }
        const rel = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
        const file = fileUnder(CLIENT_DIR, rel);
        if (file) { await serveFile(route, file, { 'cache-control': 'no-store' }); return; }
        await route.fulfill({ status: 404, contentType: 'text/plain; charset=utf-8', body: 'Introuvable' });
        return;
      }
      if (href.startsWith(EMOJI_CDN)) {
        const rest = url.pathname.replace(/^\/npm\/emoji-picker-element@[^/]+\//, '');
        const file = fileUnder(join(NODE_MODULES, 'emoji-picker-element'), rest);
        if (file) { await serveFile(route, file); return; }
        await route.fulfill({ status: 404, body: '' });
        return;
      }
      if (href.startsWith(EMOJI_DATA_CDN)) {
        await route.fulfill({
          status: 200,
          headers: { 'content-type': 'application/json', etag: 'W/"qv-test-emoji"', 'access-control-allow-origin': '*', 'access-control-expose-headers': 'etag' },
          body: request.method() === 'HEAD' ? '' : EMOJI_DATA,
        });
        return;
      }
      if (href.startsWith(FONT_CSS_HOST)) {
        await route.fulfill({ status: 200, headers: { 'content-type': 'text/css; charset=utf-8', 'access-control-allow-origin': '*' }, body: await fontCss(url) });
        return;
      }
      if (href.startsWith(FONT_FILE_HOST)) {
        const m = url.pathname.match(/^\/fontsource\/([a-z0-9-]+)\/files\/([^/]+)$/);
        const file = m && fileUnder(join(NODE_MODULES, '@fontsource', m[1], 'files'), m[2]);
        if (file) { await serveFile(route, file); return; }
        await route.fulfill({ status: 200, body: '' });
        return;
      }
      await route.abort('blockedbyclient');
    } catch (err) {
      // The page may be gone while a request is answered; nothing to report then.
      if (!/closed|Target page/i.test(String(err))) throw err;
    }
  });

  const ws = createWsFake({ home, onWsMessage });
  await context.routeWebSocket(/\/ws(\?|$)/, (route) => ws._accept(route));

  if (clock) {
    const start = typeof clock === 'object' && clock.time !== undefined ? new Date(clock.time).getTime() : Date.now();
    await page.clock.install({ time: start });
    // Pausing a little ahead of the start: the installed clock already runs, and
    // pausing at a moment it has passed is refused. No page timer exists yet.
    if (typeof clock === 'object' && clock.paused) await page.clock.pauseAt(start + 1000);
  }

  await page.goto(ORIGIN + path, { waitUntil: 'load' });

  const app = {
    page,
    context,
    ws,
    rest: { calls, handlers: restHandlers },
    errors,
    scriptErrors: () => errors.filter((e) => !/Failed to load resource|net::ERR_/i.test(e)),
    async close() { await context.close().catch(() => {}); },
  };
  if (waitForApp) {
    await page.waitForFunction(() => {
      const el = document.getElementById('app-layout');
      return el && getComputedStyle(el).display !== 'none';
    }, null, { timeout: 15000 });
  }
  return app;
}

function createWsFake({ home, onWsMessage }) {
  const routes = [];
  const waiters = [];
  const fake = {
    sent: [],
    raw: [],
    urls: [],
    refuse: null,
    get connections() { return routes.length; },
    get current() { return routes[routes.length - 1] || null; },

    push(frame) {
      const route = fake.current;
      if (!route) throw new Error('no socket connection to push on');
      route.send(JSON.stringify(frame));
    },
    pushRaw(text) {
      const route = fake.current;
      if (!route) throw new Error('no socket connection to push on');
      route.send(text);
    },
    async close(code = 1000, reason = '') {
      const route = fake.current;
      if (route) await route.close({ code, reason });
    },
    waitFor(type, predicate = () => true, { since = 0, timeout = 15000 } = {}) {
      const match = (f) => f && f.type === type && predicate(f);
      const found = fake.sent.slice(since).find(match);
      if (found) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        const waiter = { match, since, resolve, reject };
        waiter.timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(waiter), 1);
          reject(new Error(`no "${type}" frame within ${timeout} ms; sent: ${fake.sent.map((f) => f && f.type).join(', ')}`));
        }, timeout);
        waiters.push(waiter);
      });
    },
    ofType(type) { return fake.sent.filter((f) => f && f.type === type); },

    _accept(route) {
      fake.urls.push(route.url());
      routes.push(route);
      if (fake.refuse === 'close') {
        // Closing before the handler returns keeps the page socket from ever opening.
        route.close({ code: 1006, reason: '' });
        return;
      }
      if (fake.refuse === 'error') {
        // The real host does not resolve, so the page sees error then close, as with a dead service.
        route.connectToServer();
        return;
      }
      route.onMessage((message) => {
        const text = typeof message === 'string' ? message : message.toString();
        fake.raw.push(text);
        let frame = null;
        try { frame = JSON.parse(text); } catch { /* kept in raw only */ }
        if (!frame) return;
        fake.sent.push(frame);
        const index = fake.sent.length - 1;
        for (const w of [...waiters]) {
          if (index >= w.since && w.match(frame)) {
            clearTimeout(w.timer);
            waiters.splice(waiters.indexOf(w), 1);
            w.resolve(frame);
          }
        }
        if (home && frame.type === 'switch_room' && frame.nexus === 'Accueil') {
          route.send(JSON.stringify({
            type: 'init_home',
            nexuses: home.nexuses || [],
            friends: home.friends || [],
            groups: home.groups || [],
            message_requests: home.requests || home.message_requests || [],
          }));
        }
        if (onWsMessage) onWsMessage(frame, fake);
      });
      route.onClose(() => {});
    },
  };
  return fake;
}

// Strings that run `window.__pwned = true` if they are ever interpreted as
// markup, as an attribute, as an address or as style.
export const HOSTILE = [
  { name: 'img onerror', text: '<img src=x onerror="window.__pwned=true">' },
  { name: 'script tag', text: '<script>window.__pwned=true</script>' },
  { name: 'svg onload', text: '<svg onload=window.__pwned=true></svg>' },
  { name: 'double quote breakout', text: '"><img src=x onerror=window.__pwned=true>' },
  { name: 'single quote breakout', text: "'><img src=x onerror=window.__pwned=true>" },
  { name: 'attribute injection, double', text: 'x" onmouseover="window.__pwned=true" autofocus onfocus="window.__pwned=true' },
  { name: 'attribute injection, single', text: "x' onmouseover='window.__pwned=true' autofocus onfocus='window.__pwned=true" },
  { name: 'inline handler string', text: "');window.__pwned=true;('" },
  { name: 'javascript address', text: 'javascript:window.__pwned=true' },
  { name: 'data address', text: 'data:text/html,<script>window.__pwned=true</script>' },
  { name: 'style breakout', text: "x');background:url(javascript:window.__pwned=true);('" },
  { name: 'closing style', text: '</style><img src=x onerror=window.__pwned=true>' },
  { name: 'iframe srcdoc', text: '<iframe srcdoc="<script>parent.__pwned=true</script>"></iframe>' },
  { name: 'entity text', text: '&lt;b&gt;&amp;&quot;' },
];

export async function assertNoPwn(page) {
  const pwned = await page.evaluate(() => window.__pwned === true);
  assert.equal(pwned, false, 'a hostile string ran as markup or script');
}

// Runs each [selector, setup] step in the page and checks the selected
// element with axe-core against `rules`: every step must have no violation.
export async function assertAxeClean(page, steps, rules) {
  await page.addScriptTag({ path: join(ROOT, 'node_modules', 'axe-core', 'axe.min.js') });
  for (const [selector, setup] of steps) {
    await page.evaluate(setup);
    const violations = await page.evaluate(async ({ sel, runOnly }) => {
      const r = await axe.run(document.querySelector(sel), { runOnly, resultTypes: ['violations'] });
      return r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    }, { sel: selector, runOnly: rules });
    assert.deepEqual(violations, [], selector);
  }
}
