// Sign-in, registration and the stored session record.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openClient } from './fixture.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

async function toasts(page) {
  return page.$$eval('#toast-container .toast', (els) => els.map((t) => [
    t.querySelector('.toast-title').textContent,
    t.querySelector('.toast-message').textContent,
    (t.className.match(/toast-(success|error|warning|info)/) || [])[1] || '',
  ]));
}

async function fill(page, values) {
  for (const [id, value] of Object.entries(values)) await page.fill(`#${id}`, value);
}

const STRONG = 'Abcdef1!x';

test('registration checks, in order, before any request', async () => {
  const cases = [
    { name: 'empty e-mail', email: '', user: 'alice', pwd: STRONG, toast: ['⚠️ Champs manquants', 'Remplis tous les champs !'] },
    { name: 'spaces only', email: 'a@b.c', user: '   ', pwd: STRONG, toast: ['⚠️ Champs manquants', 'Remplis tous les champs !'] },
    { name: 'two characters', email: 'a@b.c', user: 'ab', pwd: STRONG, toast: ['⚠️ Pseudo invalide', 'Entre 3 et 32 caractères (lettres, chiffres, _).'] },
    { name: 'hyphen', email: 'a@b.c', user: 'jean-luc', pwd: STRONG, toast: ['⚠️ Pseudo invalide', 'Entre 3 et 32 caractères (lettres, chiffres, _).'] },
    { name: '33 characters', email: 'a@b.c', user: 'a'.repeat(33), pwd: STRONG, toast: ['⚠️ Pseudo invalide', 'Entre 3 et 32 caractères (lettres, chiffres, _).'] },
    { name: 'no special character', email: 'a@b.c', user: 'alice', pwd: 'Abcdefgh1', toast: ['⚠️ Mot de passe trop faible', 'Min. 8 caract., 1 majuscule, 1 chiffre, 1 spécial.'] },
    { name: 'no upper case', email: 'a@b.c', user: 'alice', pwd: 'abcdef1!x', toast: ['⚠️ Mot de passe trop faible', 'Min. 8 caract., 1 majuscule, 1 chiffre, 1 spécial.'] },
    { name: 'seven characters', email: 'a@b.c', user: 'alice', pwd: 'Abcd1!x', toast: ['⚠️ Mot de passe trop faible', 'Min. 8 caract., 1 majuscule, 1 chiffre, 1 spécial.'] },
    { name: 'weak once trimmed', email: 'a@b.c', user: 'alice', pwd: '  Abc1!x  ', toast: ['⚠️ Mot de passe trop faible', 'Min. 8 caract., 1 majuscule, 1 chiffre, 1 spécial.'] },
  ];
  const app = await openClient(browser, {});
  try {
    await app.page.evaluate(() => toggleAuth('register'));
    for (const c of cases) {
      await app.page.evaluate(() => document.getElementById('toast-container').replaceChildren());
      await fill(app.page, { 'reg-email': c.email, 'reg-username': c.user, 'reg-pwd': c.pwd });
      await app.page.click('#form-register button.btn-block');
      await app.page.waitForSelector('.toast');
      assert.deepEqual(await toasts(app.page), [[...c.toast, 'warning']], c.name);
    }
    assert.equal(app.rest.calls.filter((c) => c.path === '/api/register').length, 0);
  } finally {
    await app.close();
  }
});

test('registration sends trimmed fields; success shows the login card with the fields kept', async () => {
  const bodies = [];
  const app = await openClient(browser, {
    rest: {
      'POST /api/register': async (req) => {
        bodies.push(req.json());
        return { status: 201, body: 'Compte créé, tu peux te connecter.' };
      },
    },
  });
  try {
    await app.page.evaluate(() => toggleAuth('register'));
    await fill(app.page, { 'reg-email': '  a@b.c ', 'reg-username': ' alice_1 ', 'reg-pwd': ' Abcdefgh1_ ' });
    await app.page.click('#form-register button.btn-block');
    await app.page.waitForSelector('.toast');
    assert.deepEqual(bodies, [{ email: 'a@b.c', username: 'alice_1', password: 'Abcdefgh1_' }]);
    assert.deepEqual(await toasts(app.page), [['✅ Inscription réussie', 'Compte créé, tu peux te connecter.', 'success']]);
    assert.equal(await app.page.isVisible('#form-login'), true);
    assert.equal(await app.page.isVisible('#form-register'), false);
    assert.equal(await app.page.inputValue('#reg-username'), ' alice_1 ');
  } finally {
    await app.close();
  }
});

test('registration refusals and an unreachable service', async () => {
  const cases = [
    { answer: { status: 409, body: 'Pseudo déjà pris' }, toast: ['❌ Erreur inscription', 'Pseudo déjà pris', 'error'] },
    { answer: { abort: true }, toast: ['❌ Serveur inaccessible', 'Impossible de joindre le serveur.', 'error'] },
  ];
  for (const c of cases) {
    const app = await openClient(browser, { rest: { 'POST /api/register': async () => c.answer } });
    try {
      await app.page.evaluate(() => toggleAuth('register'));
      await fill(app.page, { 'reg-email': 'a@b.c', 'reg-username': 'alice', 'reg-pwd': STRONG });
      await app.page.click('#form-register button.btn-block');
      await app.page.waitForSelector('.toast');
      assert.deepEqual(await toasts(app.page), [c.toast]);
      assert.equal(await app.page.isVisible('#form-register'), true);
    } finally {
      await app.close();
    }
  }
});

test('login: missing fields, refusal, unreadable success, unreachable service', async () => {
  const cases = [
    { name: 'empty password', id: 'alice', pwd: '   ', answer: null, toast: ['⚠️ Champs manquants', 'Remplis tous les champs !', 'warning'] },
    { name: 'refused', id: 'alice', pwd: 'x', answer: { status: 401, body: 'Identifiants invalides' }, toast: ['❌ Connexion refusée', 'Identifiants invalides', 'error'] },
    { name: '2xx not JSON', id: 'alice', pwd: 'x', answer: { status: 200, body: '<html>oops</html>', contentType: 'text/html' }, toast: ['❌ Serveur inaccessible', 'Impossible de joindre le serveur.', 'error'] },
    { name: 'network failure', id: 'alice', pwd: 'x', answer: { abort: true }, toast: ['❌ Serveur inaccessible', 'Impossible de joindre le serveur.', 'error'] },
  ];
  for (const c of cases) {
    const app = await openClient(browser, { rest: { 'POST /api/login': async () => c.answer } });
    try {
      await fill(app.page, { 'login-id': c.id, 'login-pwd': c.pwd });
      await app.page.press('#login-pwd', 'Enter');
      await app.page.waitForSelector('.toast');
      assert.deepEqual(await toasts(app.page), [c.toast], c.name);
      assert.equal(app.rest.calls.filter((r) => r.path === '/api/login').length, c.answer ? 1 : 0, c.name);
      assert.equal(await app.page.evaluate(() => localStorage.getItem('quorvane_session')), null, c.name);
      assert.equal(await app.page.evaluate(() => document.getElementById('login-screen').classList.contains('active')), true, c.name);
      assert.equal(app.ws.connections, 0, c.name);
    } finally {
      await app.close();
    }
  }
});

test('successful login stores the record, fetches the file token, connects, and logs no script error', async () => {
  let tokenCallsAtConnect = -1;
  // Sign-in starts after openClient resolved, so `app` is set when frames arrive.
  // The fake service stays silent so that the loading screen stays up.
  const app = await openClient(browser, {
    home: false,
    rest: {
      'POST /api/login': async (req) => {
        assert.deepEqual(req.json(), { username: 'alice', password: 'Abcdefgh1!' });
        return { status: 200, json: { token: 'tok-alice' } };
      },
    },
    onWsMessage: (frame) => {
      if (frame.type === 'auth') tokenCallsAtConnect = app.rest.calls.filter((c) => c.path === '/api/file-token').length;
    },
  });
  try {
    await fill(app.page, { 'login-id': '  alice ', 'login-pwd': ' Abcdefgh1! ' });
    await app.page.press('#login-id', 'Enter');
    const auth = await app.ws.waitFor('auth');
    assert.deepEqual(auth, { type: 'auth', token: 'tok-alice' });
    assert.equal(tokenCallsAtConnect, 1);
    const fileTokenCall = app.rest.calls.find((c) => c.path === '/api/file-token');
    assert.equal(fileTokenCall.headers.authorization, 'Bearer tok-alice');
    assert.ok(app.rest.calls.every((c) => !c.query.includes('tok-alice')), 'the session token never rides in an address');

    const stored = await app.page.evaluate(() => [localStorage.getItem('quorvane_session'), sessionStorage.getItem('quorvane_session')]);
    assert.equal(stored[0], stored[1]);
    assert.deepEqual(JSON.parse(stored[0]), {
      username: 'alice', token: 'tok-alice', display_name: '', status: 'online',
      avatar: '', banner: '', bio: '', custom_note: '', created_at: '',
    });
    assert.equal(await app.page.evaluate(() => document.getElementById('login-screen').classList.contains('active')), false);
    assert.equal(await app.page.evaluate(() => document.getElementById('loading-screen').style.display), 'flex');
    await app.ws.waitFor('switch_room');
    assert.deepEqual(app.scriptErrors(), []);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('stored session restore: from either storage, copied to both, status defaulted', async () => {
  const record = { username: 'bob', token: 'tok-bob', display_name: 'Bob' };
  for (const storage of ['local', 'session', 'both']) {
    const app = await openClient(browser, { session: record, storage });
    try {
      await app.ws.waitFor('auth');
      assert.equal(app.ws.urls[0], 'wss://quorvane.test/ws?username=bob&status=online', storage);
      const copies = await app.page.evaluate(() => [localStorage.getItem('quorvane_session'), sessionStorage.getItem('quorvane_session')]);
      assert.deepEqual(copies.map((t) => JSON.parse(t)), [record, record], storage);
      assert.equal(await app.page.evaluate(() => currentUser.status), 'online');
    } finally {
      await app.close();
    }
  }
});

test('session storage wins over local storage at restore', async () => {
  const app = await openClient(browser, {
    localStorage: { quorvane_session: JSON.stringify({ username: 'old', token: 'tok-old' }) },
    sessionStorage: { quorvane_session: JSON.stringify({ username: 'tab', token: 'tok-tab', status: 'idle' }) },
  });
  try {
    const auth = await app.ws.waitFor('auth');
    assert.equal(auth.token, 'tok-tab');
    assert.equal(app.ws.urls[0], 'wss://quorvane.test/ws?username=tab&status=idle');
    assert.equal(JSON.parse(await app.page.evaluate(() => localStorage.getItem('quorvane_session'))).username, 'tab');
  } finally {
    await app.close();
  }
});

test('an unreadable stored record is removed from both storages and the login screen stays', async () => {
  for (const text of ['{not json', 'null', '[1,2]']) {
    const app = await openClient(browser, { session: text, storage: 'both' });
    try {
      assert.deepEqual(await app.page.evaluate(() => [localStorage.getItem('quorvane_session'), sessionStorage.getItem('quorvane_session')]), [null, null], text);
      assert.equal(await app.page.evaluate(() => document.getElementById('login-screen').classList.contains('active')), true);
      assert.equal(app.ws.connections, 0);
      assert.deepEqual(app.scriptErrors(), [], text);
    } finally {
      await app.close();
    }
  }
});

test('without a stored session the login screen stays and nothing connects', async () => {
  const app = await openClient(browser, {});
  try {
    await app.page.waitForFunction(() => document.readyState === 'complete');
    assert.equal(await app.page.isVisible('#form-login'), true);
    assert.equal(await app.page.isVisible('#loading-screen'), false);
    assert.equal(await app.page.isVisible('#app-layout'), false);
    assert.equal(app.ws.connections, 0);
    assert.equal(app.rest.calls.filter((c) => c.path === '/api/file-token').length, 0);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});

test('a failing file-token request does not stop the connection', async () => {
  for (const answer of [{ status: 500, body: 'panne' }, { abort: true }]) {
    const app = await openClient(browser, {
      session: { username: 'alice', token: 't' },
      rest: { 'GET /api/file-token': async () => answer },
    });
    try {
      await app.ws.waitFor('auth');
      assert.equal(await app.page.evaluate(() => currentFileToken), '');
    } finally {
      await app.close();
    }
  }
});

test('the file token is refreshed every 4 minutes and shows only in /api/files/ addresses', async () => {
  let n = 0;
  const app = await openClient(browser, {
    session: { username: 'alice', token: 't' },
    clock: { paused: true },
    home: false,
    rest: { 'GET /api/file-token': async () => ({ status: 200, json: { file_token: `ft-${++n}` } }) },
  });
  try {
    await app.ws.waitFor('auth');
    assert.equal(await app.page.evaluate(() => currentFileToken), 'ft-1');
    await app.page.clock.runFor(240000);
    await app.page.waitForFunction(() => currentFileToken === 'ft-2');
    const html = await app.page.evaluate(() => [getAvatarHTML('/api/files/a.png', 'x'), getAvatarHTML('https://cdn.example/a.png', 'x')]);
    assert.match(html[0], /\/api\/files\/a\.png\?token=ft-2/);
    assert.doesNotMatch(html[1], /token=/);
  } finally {
    await app.close();
  }
});

test('logout clears the session, keeps saved accounts and the theme, and reloads', async () => {
  const app = await openClient(browser, {
    session: { username: 'alice', token: 't' },
    storage: 'both',
    theme: 'light',
    localStorage: { quorvane_profiles: JSON.stringify([{ username: 'alice', token: 't' }]) },
  });
  try {
    await app.ws.waitFor('auth');
    const reloaded = app.page.waitForEvent('load');
    await app.page.evaluate(() => logout());
    await reloaded;
    const state = await app.page.evaluate(() => [
      localStorage.getItem('quorvane_session'), sessionStorage.getItem('quorvane_session'),
      localStorage.getItem('quorvane_profiles'), localStorage.getItem('quorvane_theme'),
      document.getElementById('login-screen').classList.contains('active'),
    ]);
    assert.deepEqual(state, [null, null, JSON.stringify([{ username: 'alice', token: 't' }]), 'light', true]);
    assert.equal(app.ws.connections, 1);
  } finally {
    await app.close();
  }
});

test('a returning user reaches the application through the fake service without script errors', async () => {
  const app = await openClient(browser, {
    session: { username: 'alice', token: 'tok-alice', display_name: 'Alice' },
    home: { nexuses: [], friends: [], groups: [], requests: [] },
    waitForApp: true,
  });
  try {
    assert.equal(await app.page.isVisible('#loading-screen'), false);
    assert.equal(await app.page.isVisible('#login-screen'), false);
    assert.equal(await app.page.isVisible('#app-layout'), true);
    assert.deepEqual(app.scriptErrors(), []);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.close();
  }
});
