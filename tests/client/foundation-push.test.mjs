// The service worker's push notices, the manifest, and the client's push
// permission and subscription steps up to the browser's push service (which
// test machines cannot reach).

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openClient, ORIGIN } from './fixture.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

async function workerOf(app) {
  await app.page.evaluate(() => navigator.serviceWorker.ready);
  return app.context.serviceWorkers()[0] || app.context.waitForEvent('serviceworker');
}

// Dispatches push events inside the worker and returns the notices shown.
async function push(sw, payloads) {
  return sw.evaluate(async (list) => {
    for (const n of await self.registration.getNotifications()) n.close();
    for (const data of list) {
      const ev = data === null ? new PushEvent('push') : new PushEvent('push', { data });
      let done;
      ev.waitUntil = (p) => { done = p; };
      self.dispatchEvent(ev);
      await done;
    }
    return (await self.registration.getNotifications()).map((n) => ({ title: n.title, body: n.body, icon: n.icon, badge: n.badge, tag: n.tag }));
  }, payloads);
}

test('push notices: defaults, overrides, unreadable data, one notice per push, nothing while a window has the focus', async () => {
  const app = await openClient(browser, {});
  try {
    await app.context.grantPermissions(['notifications'], { origin: ORIGIN });
    const sw = await workerOf(app);
    assert.deepEqual(await push(sw, [null]), [], 'the client window has the focus');

    const blank = await app.context.newPage();
    await app.page.close();
    const icon = `${ORIGIN}/logo-192.png`;
    const shown = await push(sw, [
      null,
      JSON.stringify({ body: 'Bob : salut' }),
      'pas du json',
      JSON.stringify({ title: 'Groupe', body: 'x', icon: '', badge: '/b.png', extra: 1 }),
    ]);
    assert.deepEqual(shown.map(({ tag, ...rest }) => rest), [
      { title: 'Quorvane', body: 'Nouveau message', icon, badge: icon },
      { title: 'Quorvane', body: 'Bob : salut', icon, badge: icon },
      { title: 'Quorvane', body: 'Nouveau message', icon, badge: icon },
      { title: 'Groupe', body: 'x', icon, badge: `${ORIGIN}/b.png` },
    ]);
    for (const n of shown) assert.match(n.tag, /^quorvane-\d+$/);
    await blank.close();
  } finally {
    await app.close();
  }
});

test('the manifest makes the client installable', async () => {
  const app = await openClient(browser, {});
  try {
    const manifest = await app.page.evaluate(async () => (await fetch('/manifest.json')).json());
    assert.deepEqual(manifest, {
      name: 'Quorvane',
      short_name: 'Quorvane',
      description: 'Plateforme de communication souveraine européenne',
      start_url: '/',
      display: 'standalone',
      orientation: 'portrait-primary',
      background_color: '#1a1c1f',
      theme_color: '#1a1c1f',
      icons: [
        { src: '/logo-192.png', sizes: '192x192', type: 'image/png', purpose: 'any maskable' },
        { src: '/logo-512.png', sizes: '512x512', type: 'image/png', purpose: 'any maskable' },
      ],
    });
  } finally {
    await app.close();
  }
});

test('push permission: a granted permission subscribes with the service key; no key or no permission stops early', async () => {
  const KEY = 'BEl62iUYgUivxIkv69yViEuiBIa-Ib9-SkvMeAtA3LFgDzkrxZJjSgSnfckjBJuBkr3qBUYIHBQFLXYp5Nksh8U';
  const cases = [
    { name: 'granted with a key', permissions: ['notifications'], key: KEY, reset: 'done', keyAsked: true },
    { name: 'granted without a key', permissions: ['notifications'], key: '', reset: null, keyAsked: true },
    { name: 'not granted', permissions: [], key: KEY, reset: null, keyAsked: false },
  ];
  for (const c of cases) {
    const app = await openClient(browser, {
      session: { username: 'alice', token: 't' },
      home: false,
      permissions: c.permissions,
      rest: { 'GET /api/push/vapid-key': async () => ({ status: 200, json: c.key ? { publicKey: c.key } : {} }) },
    });
    try {
      await app.ws.waitFor('auth');
      const keyCalls = () => app.rest.calls.filter((r) => r.path === '/api/push/vapid-key').length;
      if (c.keyAsked) {
        for (const end = Date.now() + 10000; keyCalls() === 0 && Date.now() < end;) await new Promise((r) => setTimeout(r, 50));
        assert.equal(keyCalls(), 1, c.name);
      }
      if (c.reset) {
        // The one-time reset is recorded just before asking the push service,
        // which test machines cannot reach: the subscription itself fails silently.
        await app.page.waitForFunction(() => localStorage.getItem('push_reset_v2') === 'done');
      } else {
        await new Promise((r) => setTimeout(r, 1000));
        assert.equal(await app.page.evaluate(() => localStorage.getItem('push_reset_v2')), null, c.name);
      }
      if (!c.keyAsked) assert.equal(keyCalls(), 0, c.name);
      // Chromium itself logs that its private contexts have no push service.
      assert.deepEqual(app.scriptErrors().filter((e) => !e.includes('Push API in incognito')), [], c.name);
    } finally {
      await app.close();
    }
  }
});

test('base64url keys decode with padding restored', async () => {
  const app = await openClient(browser, {});
  try {
    const bytes = await app.page.evaluate(() => [[..._base64UrlToBytes('-_8')], [..._base64UrlToBytes('AQID')], [..._base64UrlToBytes('AQ')]]);
    assert.deepEqual(bytes, [[251, 255], [1, 2, 3], [1]]);
  } finally {
    await app.close();
  }
});
