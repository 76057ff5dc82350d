// The real-time channel: address, authentication, announcement, heartbeat,
// back-off, give-up, token rejection and the dispatcher's own types.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openClient } from './fixture.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const ALICE = { username: 'alice', token: 'secret-token-123', display_name: 'Alice', status: 'online' };

function types(app) {
  return app.ws.sent.map((f) => f.type);
}

async function pollUntil(fn, message, timeout = 15000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await fn()) return;
    if (Date.now() > end) throw new Error(`timed out: ${message}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Lets the page handle whatever the fake service or a timer just triggered,
// so that "nothing happened" is observed after the page had its chance.
async function settle(app) {
  // The page's own timers and frames may be frozen by the fake clock: wait in Node.
  await new Promise((r) => setTimeout(r, 150));
  await app.page.evaluate(() => 0);
}

async function toastTexts(page) {
  return page.$$eval('#toast-container .toast', (els) => els.map((t) => ({
    cls: t.className,
    title: t.querySelector('.toast-title').textContent,
    message: t.querySelector('.toast-message').textContent,
  })));
}

test('socket address: scheme of the page, encoded name and status, never the token', async () => {
  const cases = [
    { session: { ...ALICE, username: 'jean dupont&co', status: 'dnd' }, expected: 'wss://quorvane.test/ws?username=jean%20dupont%26co&status=dnd' },
    { session: { username: 'bob', token: 'tok-bob' }, expected: 'wss://quorvane.test/ws?username=bob&status=online' },
  ];
  for (const c of cases) {
    const app = await openClient(browser, { session: c.session });
    try {
      await app.ws.waitFor('auth');
      assert.equal(app.ws.urls[0], c.expected);
      assert.ok(!app.ws.urls[0].includes(c.session.token), 'token must not appear in the address');
    } finally {
      await app.close();
    }
  }
});

test('the address uses ws: on an http page', async () => {
  const app = await openClient(browser, {});
  try {
    await app.page.goto('http://quorvane.test/');
    await app.page.evaluate((s) => localStorage.setItem('quorvane_session', JSON.stringify(s)), ALICE);
    await app.page.reload();
    await app.ws.waitFor('auth');
    assert.equal(app.ws.urls[0], 'ws://quorvane.test/ws?username=alice&status=online');
  } finally {
    await app.close();
  }
});

test('auth is the first frame; switch_room with force follows 200 ms later', async () => {
  const app = await openClient(browser, { session: ALICE, clock: { paused: true } });
  try {
    const auth = await app.ws.waitFor('auth');
    assert.deepEqual(auth, { type: 'auth', token: ALICE.token });
    await app.page.clock.runFor(199);
    await settle(app);
    assert.deepEqual(types(app), ['auth']);
    await app.page.clock.runFor(1);
    const room = await app.ws.waitFor('switch_room');
    assert.deepEqual(room, { type: 'switch_room', nexus: 'Accueil', channel: 'discussion', force: true });
    assert.deepEqual(types(app), ['auth', 'switch_room']);
  } finally {
    await app.close();
  }
});

test('the file token is fetched before the socket is opened', async () => {
  const order = [];
  const app = await openClient(browser, {
    session: ALICE,
    rest: {
      'GET /api/file-token': async () => {
        // A slow answer: a client that did not wait would authenticate first.
        await new Promise((r) => setTimeout(r, 400));
        order.push('file-token');
        return { status: 200, json: { file_token: 'ft-1' } };
      },
    },
    onWsMessage: (frame) => order.push(frame.type),
  });
  try {
    await app.ws.waitFor('auth');
    assert.deepEqual(order.slice(0, 2), ['file-token', 'auth']);
    const call = app.rest.calls.find((c) => c.path === '/api/file-token');
    assert.equal(call.headers.authorization, `Bearer ${ALICE.token}`);
    assert.equal(await app.page.evaluate(() => currentFileToken), 'ft-1');
  } finally {
    await app.close();
  }
});

test('heartbeat: a ping every 10 s while open, none while closed', async () => {
  const app = await openClient(browser, { session: ALICE, clock: { paused: true }, home: false });
  try {
    await app.ws.waitFor('auth');
    await app.page.clock.runFor(200);
    await app.ws.waitFor('switch_room');
    await app.page.clock.runFor(9700);
    await settle(app);
    assert.equal(app.ws.ofType('ping').length, 0);
    await app.page.clock.runFor(100);
    await app.ws.waitFor('ping');
    await app.page.clock.runFor(10000);
    await pollUntil(() => app.ws.ofType('ping').length === 2, 'second ping');

    app.ws.refuse = 'close';
    await app.ws.close(1000);
    await app.page.waitForFunction(() => socket.readyState === WebSocket.CLOSED);
    const pings = app.ws.ofType('ping').length;
    await app.page.clock.runFor(10000);
    await settle(app);
    assert.equal(app.ws.ofType('ping').length, pings, 'no ping while the socket is closed');
  } finally {
    await app.close();
  }
});

test('back-off after 1, 2, 4 and 8 s; the fifth close gives up and signs out 2.5 s later', async () => {
  const app = await openClient(browser, { session: ALICE, clock: { paused: true }, home: false });
  try {
    await app.ws.waitFor('auth');
    app.ws.refuse = 'close';
    await app.ws.close(1000);
    await app.page.waitForFunction(() => window.wsReconnectAttempts === 1);

    for (const [attempt, delay] of [[2, 1000], [3, 2000], [4, 4000], [5, 8000]]) {
      const before = app.ws.connections;
      await app.page.clock.runFor(delay - 1);
      await settle(app);
      assert.equal(app.ws.connections, before, `no attempt before ${delay} ms`);
      await app.page.clock.runFor(1);
      await pollUntil(() => app.ws.connections === before + 1, `attempt after ${delay} ms`);
      await app.page.waitForFunction((n) => window.wsReconnectAttempts === n, attempt);
    }

    const toasts = await toastTexts(app.page);
    assert.deepEqual(toasts.map((t) => [t.title, t.message]), [['Session expirée', 'Ta session a expiré. Reconnecte-toi.']]);
    assert.match(toasts[0].cls, /toast-error/);
    const connections = app.ws.connections;

    await app.page.clock.runFor(2499);
    await settle(app);
    assert.equal(await app.page.evaluate(() => localStorage.getItem('quorvane_session') !== null), true, 'still signed in before 2.5 s');

    const reloaded = app.page.waitForEvent('load');
    await app.page.clock.runFor(1);
    await reloaded;
    assert.equal(await app.page.evaluate(() => localStorage.getItem('quorvane_session')), null);
    assert.equal(await app.page.evaluate(() => sessionStorage.getItem('quorvane_session')), null);
    assert.equal(await app.page.evaluate(() => document.getElementById('login-screen').classList.contains('active')), true);
    await settle(app);
    assert.equal(app.ws.connections, connections, 'no connection after signing out');
  } finally {
    await app.close();
  }
});

test('a successful open resets the counter: a new outage starts again at 1 s', async () => {
  const app = await openClient(browser, { session: ALICE, clock: { paused: true }, home: false });
  try {
    await app.ws.waitFor('auth');
    app.ws.refuse = 'close';
    await app.ws.close(1000);
    await app.page.waitForFunction(() => window.wsReconnectAttempts === 1);
    await app.page.clock.runFor(1000);
    await app.page.waitForFunction(() => window.wsReconnectAttempts === 2);

    app.ws.refuse = null;
    await app.page.clock.runFor(2000);
    await pollUntil(() => app.ws.ofType('auth').length === 2, 'reconnected');
    await app.page.waitForFunction(() => window.wsReconnectAttempts === 0);

    await app.ws.close(1000);
    await app.page.waitForFunction(() => window.wsReconnectAttempts === 1);
    const before = app.ws.connections;
    await app.page.clock.runFor(1000);
    await pollUntil(() => app.ws.connections === before + 1, 'reconnection after 1 s');
  } finally {
    await app.close();
  }
});

test('reconnection re-announces the room the user was in', async () => {
  const app = await openClient(browser, { session: ALICE, clock: { paused: true }, home: false });
  try {
    await app.ws.waitFor('auth');
    await app.page.clock.runFor(200);
    await app.ws.waitFor('switch_room');
    await app.page.evaluate(() => { currentNexus = 'Gaming'; currentChannel = 'général'; });
    await app.ws.close(1000);
    await app.page.waitForFunction(() => window.wsReconnectAttempts === 1);
    const since = app.ws.sent.length;
    await app.page.clock.runFor(1000);
    await app.ws.waitFor('auth', undefined, { since });
    await app.page.clock.runFor(200);
    const room = await app.ws.waitFor('switch_room', undefined, { since });
    assert.deepEqual(room, { type: 'switch_room', nexus: 'Gaming', channel: 'général', force: true });
  } finally {
    await app.close();
  }
});

test('a new connectToServer replaces an open socket without a reconnection cycle', async () => {
  const app = await openClient(browser, { session: ALICE, clock: { paused: true }, home: false });
  try {
    await app.ws.waitFor('auth');
    await app.page.evaluate(() => connectToServer());
    await pollUntil(() => app.ws.ofType('auth').length === 2, 'second socket authenticated');
    await app.page.clock.runFor(20000);
    await settle(app);
    assert.equal(app.ws.connections, 2);
    assert.equal(await app.page.evaluate(() => window.wsReconnectAttempts), 0);
  } finally {
    await app.close();
  }
});

test('a socket error shows the login screen 2 s later', async () => {
  const app = await openClient(browser, { session: ALICE, clock: { paused: true }, home: false });
  try {
    app.ws.refuse = 'error';
    await pollUntil(() => app.ws.connections === 0 ? false : true, 'first attempt');
    await app.page.waitForFunction(() => window.wsReconnectAttempts === 1, null, { timeout: 10000 });
    const screens = () => app.page.evaluate(() => [
      document.getElementById('login-screen').classList.contains('active'),
      document.getElementById('loading-screen').style.display,
    ]);
    assert.deepEqual(await screens(), [false, 'flex']);
    await app.page.clock.runFor(2000);
    await pollUntil(async () => (await screens())[0], 'login screen shown');
    assert.deepEqual(await screens(), [true, 'none']);
  } finally {
    await app.close();
  }
});

test('auth_failed signs out at once and nothing reconnects', async () => {
  const app = await openClient(browser, { session: ALICE, storage: 'both', clock: { paused: true }, home: false });
  try {
    await app.ws.waitFor('auth');
    const reloaded = app.page.waitForEvent('load');
    app.ws.push({ type: 'error', content: 'auth_failed' });
    await reloaded;
    assert.equal(await app.page.evaluate(() => localStorage.getItem('quorvane_session')), null);
    assert.equal(await app.page.evaluate(() => sessionStorage.getItem('quorvane_session')), null);
    assert.equal(await app.page.evaluate(() => document.getElementById('login-screen').classList.contains('active')), true);
    await app.page.clock.runFor(20000);
    await settle(app);
    assert.equal(app.ws.connections, 1);
  } finally {
    await app.close();
  }
});

test('connecting without a token signs out', async () => {
  const app = await openClient(browser, {});
  try {
    const reloaded = app.page.waitForEvent('load');
    await app.page.evaluate(() => { localStorage.setItem('quorvane_session', '{"username":"x"}'); connectToServer(); });
    await reloaded;
    assert.equal(await app.page.evaluate(() => localStorage.getItem('quorvane_session')), null);
    assert.equal(app.ws.connections, 0);
    assert.ok(app.errors.some((e) => e.includes('Erreur de sécurité : Aucun token trouvé.')));
  } finally {
    await app.close();
  }
});

test('frames that are not JSON and unknown types change nothing; the socket stays open', async () => {
  const app = await openClient(browser, { session: ALICE, home: false });
  try {
    await app.ws.waitFor('switch_room');
    const snapshot = () => app.page.evaluate(() => JSON.stringify({
      body: document.body.innerHTML.length,
      toasts: document.querySelectorAll('.toast').length,
      nexus: currentNexus,
      channel: currentChannel,
      user: currentUser,
      state: socket.readyState,
    }));
    const before = await snapshot();
    app.ws.pushRaw('not json {');
    app.ws.pushRaw('');
    app.ws.pushRaw('42');
    app.ws.pushRaw('null');
    app.ws.push({ type: 'totally_unknown', nexus: 'X', message: 'boom' });
    app.ws.push({ noType: true });
    await settle(app);
    assert.equal(await snapshot(), before);
    assert.deepEqual(app.scriptErrors(), []);
    const sent = app.ws.sent.length;
    await app.page.evaluate(() => sendWS({ type: 'ping' }));
    await pollUntil(() => app.ws.sent.length === sent + 1, 'socket still usable');
  } finally {
    await app.close();
  }
});

test('error frames show "❌ Erreur" toasts with the service text; force_reload re-announces', async () => {
  const app = await openClient(browser, { session: ALICE, home: false });
  try {
    await app.ws.waitFor('switch_room');
    app.ws.push({ type: 'error', message: 'Salon introuvable.' });
    await app.page.waitForSelector('.toast');
    assert.deepEqual((await toastTexts(app.page)).map((t) => [t.title, t.message, /toast-error/.test(t.cls)]),
      [['❌ Erreur', 'Salon introuvable.', true]]);
    assert.equal(app.ws.connections, 1);

    await app.page.evaluate(() => { currentNexus = 'Tech'; currentChannel = 'annonces'; });
    const since = app.ws.sent.length;
    app.ws.push({ type: 'force_reload' });
    const room = await app.ws.waitFor('switch_room', undefined, { since });
    assert.deepEqual(room, { type: 'switch_room', nexus: 'Tech', channel: 'annonces', force: true });
  } finally {
    await app.close();
  }
});

test('sendWS drops frames while the socket is not open', async () => {
  const app = await openClient(browser, { session: ALICE, clock: { paused: true }, home: false });
  try {
    await app.ws.waitFor('auth');
    app.ws.refuse = 'close';
    await app.ws.close(1000);
    await app.page.waitForFunction(() => socket.readyState === WebSocket.CLOSED);
    await app.page.evaluate(() => sendWS({ type: 'chat', content: 'perdu' }));
    app.ws.refuse = null;
    await app.page.clock.runFor(1000);
    await pollUntil(() => app.ws.ofType('auth').length === 2, 'reconnected');
    await app.page.clock.runFor(200);
    await app.ws.waitFor('switch_room');
    assert.equal(app.ws.ofType('chat').length, 0);
  } finally {
    await app.close();
  }
});
