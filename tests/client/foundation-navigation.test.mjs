// Views and the current room, settings, saved accounts with the chooser,
// account deletion and the changelog.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openClient } from './fixture.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const ALICE = { username: 'alice', token: 'tok-alice', display_name: 'Alice', status: 'online' };
const VIEWS = ['home-view', 'nexus-view', 'hub-view', 'discover-view', 'profile-view', 'admin-view', 'roadmap-view', 'settings-view'];

async function shownViews(page) {
  return page.evaluate((ids) => ids.filter((id) => getComputedStyle(document.getElementById(id)).display !== 'none'), VIEWS);
}

async function toasts(page) {
  return page.$$eval('#toast-container .toast', (els) => els.map((t) => [
    t.querySelector('.toast-title').textContent,
    t.querySelector('.toast-message').textContent,
    (t.className.match(/toast-(success|error|warning|info)/) || [])[1] || '',
  ]));
}

// Signed in with a silent fake service: the layout is revealed here, as the
// home state would, so that these tests do not depend on the home handler.
async function signedIn(options = {}) {
  const app = await openClient(browser, { session: ALICE, home: false, ...options });
  await app.ws.waitFor('auth');
  if (options.clock) await app.page.clock.runFor(200);
  await app.ws.waitFor('switch_room');
  await app.page.evaluate(() => {
    document.getElementById('loading-screen').style.display = 'none';
    document.getElementById('app-layout').style.display = 'flex';
  });
  return app;
}

async function settle(app) {
  await new Promise((r) => setTimeout(r, 150));
  await app.page.evaluate(() => 0);
}

test('view switching: what each move shows, marks and sends', async () => {
  const app = await signedIn();
  try {
    const { page } = app;
    await page.evaluate(() => {
      const list = document.getElementById('dynamic-nexus-list');
      for (const name of ['Gaming', 'Tech']) {
        const icon = document.createElement('div');
        icon.className = 'nexus-icon';
        icon.id = 'nexus-' + name;
        icon.title = name;
        list.appendChild(icon);
      }
    });

    let since = app.ws.sent.length;
    await page.evaluate(() => switchNexus('Gaming'));
    assert.deepEqual(await shownViews(page), ['nexus-view']);
    assert.deepEqual(await app.ws.waitFor('switch_room', undefined, { since }), { type: 'switch_room', nexus: 'Gaming', channel: '' });
    assert.deepEqual(await page.evaluate(() => [currentNexus, window.currentNexus, document.getElementById('nexus-Gaming').className]),
      ['Gaming', 'Gaming', 'nexus-icon selected active-nexus']);

    since = app.ws.sent.length;
    await page.evaluate(() => {
      document.getElementById('channels-list').innerHTML =
        '<div data-channel-name="général" data-channel-id="7" class="selected"></div><div data-channel-name="memes" data-channel-id="8"></div><div data-channel-name="x" data-channel-id="9"></div>';
      switchChannel('memes', 'Rien que des mèmes', 9);
    });
    assert.deepEqual(await app.ws.waitFor('switch_room', undefined, { since }), { type: 'switch_room', nexus: 'Gaming', channel: 'memes' });
    assert.deepEqual(await page.evaluate(() => [
      currentChannel,
      document.getElementById('current-channel-title').textContent,
      document.getElementById('channel-type-icon').textContent,
      document.getElementById('channel-topic-bar').textContent,
      document.getElementById('channel-topic-bar').style.display,
      [...document.querySelectorAll('#channels-list .selected')].map((r) => r.dataset.channelName),
    ]), ['memes', 'memes', '#', 'Rien que des mèmes', 'block', ['memes', 'x']]);
    await page.evaluate(() => switchChannel('général', ''));
    assert.equal(await page.evaluate(() => document.getElementById('channel-topic-bar').style.display), 'none');

    since = app.ws.sent.length;
    await page.evaluate(() => { currentNexusSettings = { name: 'Gaming' }; switchNexus('Accueil'); });
    assert.deepEqual(await shownViews(page), ['home-view']);
    assert.deepEqual(await page.evaluate(() => [
      currentNexus, currentChannel, currentNexusSettings,
      getComputedStyle(document.getElementById('home-friends-hub')).display !== 'none',
      getComputedStyle(document.getElementById('home-chat-area')).display,
      [...document.querySelectorAll('#nexus-bar .selected')].map((e) => e.id),
      document.querySelectorAll('#nexus-bar .active-nexus').length,
      document.getElementById('mob-btn-home').classList.contains('active'),
    ]), ['Accueil', null, null, true, 'none', ['btn-home-hub'], 0, true]);

    await page.evaluate(() => openHub());
    assert.deepEqual(await shownViews(page), ['hub-view']);
    assert.deepEqual(await page.evaluate(() => [currentNexus, [...document.querySelectorAll('#nexus-bar .selected')].map((e) => e.id)]), ['Accueil', ['btn-hub']]);

    await page.evaluate(() => switchAdmin());
    assert.deepEqual(await shownViews(page), ['admin-view']);
    await app.ws.waitFor('cmd_get_admin_data', undefined, { since });
    const afterFirst = app.ws.sent.length;
    await page.evaluate(() => requestAdminData());
    await app.ws.waitFor('cmd_get_admin_data', undefined, { since: afterFirst });
    assert.equal(await page.evaluate(() => currentNexus), 'Admin');

    await page.evaluate(() => { document.getElementById('quick-profile-menu').style.display = 'block'; switchSettings(); });
    assert.deepEqual(await shownViews(page), ['settings-view']);
    assert.deepEqual(await page.evaluate(() => [currentNexus, document.getElementById('quick-profile-menu').style.display,
      getComputedStyle(document.getElementById('settings-tab-security')).display]), ['Settings', 'none', 'block']);

    await settle(app);
    assert.deepEqual(app.ws.sent.slice(since).map((f) => f.type), ['cmd_get_admin_data', 'cmd_get_admin_data'],
      'home, hub and settings send nothing; admin sends one request and the refresh another');
  } finally {
    await app.close();
  }
});

test('entering an unread nexus clears its mark and updates badges before announcing', async () => {
  const app = await signedIn();
  try {
    await app.page.evaluate(() => {
      const icon = document.createElement('div');
      icon.id = 'nexus-Gaming';
      icon.title = 'Gaming';
      icon.className = 'nexus-icon has-unread';
      document.getElementById('dynamic-nexus-list').appendChild(icon);
      unreadNexuses.add('Gaming');
      window.__badgesBeforeSend = null;
      const realSend = socket.send.bind(socket);
      window.__log = [];
      window.updateBadges = () => window.__log.push('badges');
      socket.send = (t) => { window.__log.push(JSON.parse(t).type); realSend(t); };
      switchNexus('Gaming');
    });
    assert.deepEqual(await app.page.evaluate(() => [window.__log, unreadNexuses.has('Gaming'),
      document.getElementById('nexus-Gaming').classList.contains('has-unread')]), [['badges', 'switch_room'], false, false]);
  } finally {
    await app.close();
  }
});

test('with the socket closed the view still switches and nothing is sent', async () => {
  const app = await signedIn();
  try {
    app.ws.refuse = 'close';
    await app.ws.close(1000);
    await app.page.waitForFunction(() => socket.readyState === WebSocket.CLOSED);
    const since = app.ws.sent.length;
    await app.page.evaluate(() => { switchNexus('Tech'); switchChannel('annonces', ''); switchAdmin(); });
    await settle(app);
    assert.deepEqual(await shownViews(app.page), ['admin-view']);
    assert.equal(app.ws.sent.length, since);
  } finally {
    await app.close();
  }
});

test('settings tabs and the two actions that are not available yet', async () => {
  const app = await signedIn();
  try {
    await app.page.evaluate(() => switchSettings());
    for (const tab of ['voice', 'profiles', 'security']) {
      await app.page.evaluate((t) => switchSettingsTab(t), tab);
      const state = await app.page.evaluate(() => ({
        panels: [...document.querySelectorAll('#settings-view .settings-panel')].filter((p) => p.style.display !== 'none').map((p) => p.id),
        active: [...document.querySelectorAll('#settings-view .settings-tab-btn.active')].map((b) => b.dataset.tab),
      }));
      assert.deepEqual(state, { panels: [`settings-tab-${tab}`], active: [tab] });
    }
    await app.page.evaluate(() => { changePassword(); toggle2FA(); });
    assert.deepEqual(await toasts(app.page), [
      ['🔐 Bientôt disponible', 'Changement de mot de passe en cours de développement.', 'info'],
      ['🔐 Bientôt disponible', 'Authentification à double facteur (2FA) arrive prochainement.', 'info'],
    ]);
    assert.equal(app.rest.calls.filter((c) => c.method !== 'GET').length, 0);
    assert.deepEqual(app.ws.sent.map((f) => f.type), ['auth', 'switch_room']);
  } finally {
    await app.close();
  }
});

const SAVED = [
  { username: 'bob', display_name: 'Bob', avatar: '', token: 'tok-bob' },
  { username: 'carol', display_name: '', avatar: '/api/files/c.png', token: 'tok-carol' },
];

test('settings account list shows the unsaved current account once', async () => {
  const app = await signedIn({ localStorage: { quorvane_profiles: JSON.stringify(SAVED) } });
  try {
    await app.page.evaluate(() => { switchSettings(); switchSettingsTab('profiles'); });
    const cards = await app.page.$$eval('#settings-profiles-list .account-card', (els) => els.map((c) => ({
      user: c.dataset.username,
      name: c.querySelector('.account-name').firstChild.textContent,
      sub: c.querySelector('.account-sub').textContent,
      buttons: [...c.querySelectorAll('button')].map((b) => [b.textContent, b.disabled]),
    })));
    assert.deepEqual(cards, [
      { user: 'bob', name: 'Bob', sub: '@bob', buttons: [['Basculer', false], ['✖', false]] },
      { user: 'carol', name: 'carol', sub: '@carol', buttons: [['Basculer', false], ['✖', false]] },
      { user: 'alice', name: 'Alice', sub: 'Profil actuellement utilisé.', buttons: [['Actif', true]] },
    ]);
    assert.equal(await app.page.textContent('#settings-profiles-list .account-badge'), 'Actuel');
    assert.equal(await app.page.evaluate(() => localStorage.getItem('quorvane_profiles')), JSON.stringify(SAVED), 'display only');
  } finally {
    await app.close();
  }
});

test('account chooser: tiles, the current account only hides it, another reloads into that account', async () => {
  const app = await signedIn({ localStorage: { quorvane_profiles: JSON.stringify(SAVED) } });
  try {
    await app.page.evaluate(() => switchProfile());
    const saved = JSON.parse(await app.page.evaluate(() => localStorage.getItem('quorvane_profiles')));
    assert.deepEqual(saved.map((p) => [p.username, p.token]), [['bob', 'tok-bob'], ['carol', 'tok-carol'], ['alice', 'tok-alice']]);
    assert.equal(await app.page.isVisible('#profiles-screen'), true);
    assert.deepEqual(await app.page.$$eval('#profiles-list-container .profile-tile-name', (els) => els.map((e) => e.textContent)),
      ['Bob', 'carol', 'Alice', 'Ajouter']);

    await app.page.click('.profile-tile[data-username="alice"]');
    assert.equal(await app.page.isVisible('#profiles-screen'), false);
    assert.equal(app.ws.connections, 1);

    await app.page.evaluate(() => switchProfile());
    const since = app.ws.sent.length;
    const reloaded = app.page.waitForEvent('load');
    await app.page.click('.profile-tile[data-username="bob"]');
    await reloaded;
    const auth = await app.ws.waitFor('auth', undefined, { since });
    assert.equal(auth.token, 'tok-bob');
    const copies = await app.page.evaluate(() => [localStorage.getItem('quorvane_session'), sessionStorage.getItem('quorvane_session')]);
    assert.equal(copies[0], copies[1]);
    assert.deepEqual(JSON.parse(copies[0]), { username: 'bob', token: 'tok-bob', display_name: 'Bob', avatar: '', status: 'online' });
  } finally {
    await app.close();
  }
});

test('chooser management: button, shaking tiles, removals', async () => {
  const app = await signedIn({ localStorage: { quorvane_profiles: JSON.stringify(SAVED) } });
  try {
    await app.page.evaluate(() => { switchProfile(); toggleManageProfiles(); });
    assert.equal(await app.page.textContent('#btn-manage-profiles'), 'Terminer');
    const tiles = await app.page.$$eval('#profiles-list-container .profile-tile', (els) => els.map((t) => [
      t.dataset.username, t.tagName, !!t.querySelector('.profile-tile-remove'), parseFloat(t.style.animationDuration),
    ]));
    assert.equal(tiles.length, 3, 'no "Ajouter" tile while managing');
    for (const [, tag, hasRemove, period] of tiles) {
      assert.equal(tag, 'DIV');
      assert.equal(hasRemove, true);
      assert.ok(period >= 0.2 && period <= 0.3, `period ${period}`);
    }
    // The tiles shake while managing; a person still hits the badge, Playwright needs force.
    await app.page.click('.profile-tile[data-username="carol"] .profile-tile-remove', { force: true });
    assert.deepEqual(JSON.parse(await app.page.evaluate(() => localStorage.getItem('quorvane_profiles'))).map((p) => p.username), ['bob', 'alice']);
    assert.equal(app.ws.connections, 1);

    await app.page.evaluate(() => toggleManageProfiles());
    assert.equal(await app.page.textContent('#btn-manage-profiles'), 'Gérer les profils');
    assert.equal(await app.page.locator('.profile-tile-add').count(), 1);

    await app.page.evaluate(() => toggleManageProfiles());
    const reloaded = app.page.waitForEvent('load');
    await app.page.click('.profile-tile[data-username="alice"] .profile-tile-remove', { force: true });
    await reloaded;
    assert.deepEqual(await app.page.evaluate(() => [
      localStorage.getItem('quorvane_session'), sessionStorage.getItem('quorvane_session'),
      document.getElementById('login-screen').classList.contains('active'),
    ]), [null, null, true]);
    assert.deepEqual(JSON.parse(await app.page.evaluate(() => localStorage.getItem('quorvane_profiles'))).map((p) => p.username), ['bob']);
  } finally {
    await app.close();
  }
});

test('removing the last other account leads to a new sign-in; "Ajouter" does too', async () => {
  for (const how of ['remove-last', 'add']) {
    const app = await signedIn({ localStorage: { quorvane_profiles: JSON.stringify([SAVED[0]]) } });
    try {
      // The current account is not saved, so removing bob empties the list.
      await app.page.evaluate(() => { renderProfilesScreen(); document.getElementById('profiles-screen').classList.add('active'); });
      const reloaded = app.page.waitForEvent('load');
      if (how === 'add') {
        await app.page.click('.profile-tile-add');
      } else {
        await app.page.evaluate(() => removeProfile('bob'));
      }
      await reloaded;
      assert.equal(await app.page.evaluate(() => localStorage.getItem('quorvane_session')), null, how);
      assert.equal(await app.page.evaluate(() => document.getElementById('login-screen').classList.contains('active')), true);
      const saved = JSON.parse(await app.page.evaluate(() => localStorage.getItem('quorvane_profiles')));
      assert.deepEqual(saved.map((p) => p.username), how === 'add' ? ['bob', 'alice'] : ['alice'], how);
    } finally {
      await app.close();
    }
  }
});

test('account deletion: two danger confirmations, then one DELETE', async () => {
  let deletes = 0;
  const app = await signedIn({
    clock: { paused: true },
    localStorage: { quorvane_profiles: JSON.stringify(SAVED) },
    rest: { 'DELETE /api/account': async (req) => { deletes += 1; assert.equal(req.headers.authorization, 'Bearer tok-alice'); return { status: 204, body: '' }; } },
  });
  try {
    await app.page.evaluate(() => deleteAccountGDPR());
    assert.equal(await app.page.textContent('#modal-confirm-title'), 'Supprimer mon compte');
    assert.equal(await app.page.evaluate(() => document.getElementById('modal-confirm-ok').classList.contains('btn-danger')), true);
    await app.page.click('#modal-confirm button:has-text("Annuler")');
    assert.equal(deletes, 0);

    await app.page.evaluate(() => deleteAccountGDPR());
    await app.page.click('#modal-confirm-ok');
    assert.equal(await app.page.textContent('#modal-confirm-title'), 'Dernière confirmation');
    assert.equal(await app.page.textContent('#modal-confirm-message'), 'Cette suppression est définitive et immédiate (RGPD Art. 17).');
    assert.equal(deletes, 0);
    await app.page.click('#modal-confirm-ok');
    await app.page.waitForSelector('.toast-success');
    assert.equal(deletes, 1);
    assert.deepEqual(await toasts(app.page), [['Compte supprimé', 'Toutes vos données ont été effacées (RGPD Art. 17).', 'success']]);
    assert.deepEqual(await app.page.evaluate(() => [localStorage.getItem('quorvane_session'), sessionStorage.getItem('quorvane_session'), localStorage.getItem('quorvane_profiles')]), [null, null, null]);

    const connections = app.ws.connections;
    await app.page.clock.runFor(1999);
    await settle(app);
    assert.equal(await app.page.locator('.toast-success').count(), 1, 'no reload before 2 s');
    const reloaded = app.page.waitForEvent('load');
    await app.page.clock.runFor(1);
    await reloaded;
    assert.equal(await app.page.evaluate(() => document.getElementById('login-screen').classList.contains('active')), true);
    assert.equal(app.ws.connections, connections, 'the closed socket did not reconnect');
  } finally {
    await app.close();
  }
});

test('account deletion failures', async () => {
  const cases = [
    { answer: { status: 403, body: 'Interdit ici' }, toast: ['Erreur', 'Interdit ici', 'error'] },
    { answer: { status: 500, body: '' }, toast: ['Erreur', 'Impossible de supprimer le compte.', 'error'] },
    { answer: { abort: true }, toast: ['Erreur réseau', 'Impossible de contacter le serveur.', 'error'] },
  ];
  for (const c of cases) {
    const app = await signedIn({ rest: { 'DELETE /api/account': async () => c.answer } });
    try {
      await app.page.evaluate(() => _deleteAccountNow());
      await app.page.waitForSelector('.toast');
      assert.deepEqual(await toasts(app.page), [c.toast]);
      assert.notEqual(await app.page.evaluate(() => localStorage.getItem('quorvane_session')), null);
    } finally {
      await app.close();
    }
  }
  const app = await openClient(browser, {});
  try {
    await app.page.evaluate(() => _deleteAccountNow());
    assert.deepEqual(await toasts(app.page), [['Erreur', 'Session invalide.', 'error']]);
    assert.equal(app.rest.calls.filter((c) => c.path === '/api/account').length, 0);
  } finally {
    await app.close();
  }
});

const ENTRIES = [
  { id: 5, version: 'v1.4.0', title: 'Stories', body: 'Ligne un\nLigne deux', created_at: '2026-11-28T10:00:00' },
  { id: 4, version: 'v1.3.0', title: 'Appels', body: 'Plus stables' },
];

test('changelog list for an administrator and for everyone else', async () => {
  for (const isAdmin of [true, false]) {
    const app = await signedIn({ session: { ...ALICE, is_admin: isAdmin }, rest: { 'GET /api/changelog': async () => ({ status: 200, json: { entries: ENTRIES } }) } });
    try {
      await app.page.evaluate(() => openRoadmap());
      await app.page.waitForSelector('.changelog-card');
      assert.deepEqual(await shownViews(app.page), ['roadmap-view']);
      assert.equal(await app.page.evaluate(() => currentNexus), 'Roadmap');
      const cards = await app.page.$$eval('.changelog-card', (els) => els.map((c) => ({
        id: c.id,
        version: c.querySelector('.changelog-version').textContent,
        title: c.querySelector('.changelog-title').textContent,
        date: c.querySelector('.changelog-date') ? c.querySelector('.changelog-date').textContent : null,
        lines: c.querySelector('.changelog-body').innerText.split('\n'),
        tools: [...c.querySelectorAll('.changelog-tools button')].map((b) => b.textContent),
      })));
      const tools = isAdmin ? ['✏️', '🗑️'] : [];
      assert.deepEqual(cards, [
        { id: 'changelog-5', version: 'v1.4.0', title: 'Stories', date: '28 novembre 2026', lines: ['Ligne un', 'Ligne deux'], tools },
        { id: 'changelog-4', version: 'v1.3.0', title: 'Appels', date: null, lines: ['Plus stables'], tools },
      ]);
      assert.equal(await app.page.isVisible('#changelog-admin-form'), isAdmin);
    } finally {
      await app.close();
    }
  }
});

test('changelog empty and failing answers', async () => {
  const cases = [
    { answer: { status: 200, json: { entries: [] } }, text: 'Aucune nouveauté pour l\'instant.', error: false },
    { answer: { status: 200, json: {} }, text: 'Aucune nouveauté pour l\'instant.', error: false },
    { answer: { status: 500, body: 'panne' }, text: 'Impossible de charger les nouveautés.', error: true },
    { answer: { status: 200, body: 'pas du json' }, text: 'Impossible de charger les nouveautés.', error: true },
  ];
  const app = await signedIn({ rest: { 'GET /api/changelog': async () => cases[app.__i].answer } });
  try {
    for (let i = 0; i < cases.length; i++) {
      app.__i = i;
      await app.page.evaluate(() => loadChangelog());
      await app.page.waitForFunction((t) => document.getElementById('changelog-list').textContent === t, cases[i].text);
      assert.equal(await app.page.evaluate(() => !!document.querySelector('#changelog-list .changelog-error')), cases[i].error);
    }
  } finally {
    await app.close();
  }
});

test('changelog administration: publish, edit, delete', async () => {
  let entries = [...ENTRIES];
  const seen = [];
  // Paused clock: toasts must not expire while a slow machine collects them.
  const app = await signedIn({
    session: { ...ALICE, is_admin: true },
    clock: { paused: true },
    rest: {
      'GET /api/changelog': async () => ({ status: 200, json: { entries } }),
      'POST /api/changelog': async (req) => {
        seen.push(['POST', req.path, req.json(), req.headers.authorization, req.headers['content-type']]);
        if (req.json().title === 'refuse') return { status: 403, body: 'Réservé aux admins' };
        entries = [{ id: 9, ...req.json() }, ...entries];
        return { status: 201, json: { id: 9 } };
      },
      'PUT /api/changelog/*': async (req) => { seen.push(['PUT', req.path, req.json()]); return { status: 200, body: '' }; },
      'DELETE /api/changelog/*': async (req) => { seen.push(['DELETE', req.path, req.headers.authorization]); return { status: 200, body: '' }; },
    },
  });
  try {
    const { page } = app;
    await page.evaluate(() => openRoadmap());
    await page.waitForSelector('.changelog-card');

    await page.fill('#cl-version', ' v2 ');
    await page.fill('#cl-title', '   ');
    await page.fill('#cl-body', 'x');
    await page.click('#changelog-admin-form button');
    assert.deepEqual(await toasts(page), [['Champs manquants', 'Remplis tous les champs.', 'warning']]);
    assert.equal(seen.length, 0);

    await page.fill('#cl-title', ' Nouveau ');
    await page.click('#changelog-admin-form button');
    await page.waitForSelector('#changelog-9');
    assert.deepEqual(seen[0], ['POST', '/api/changelog', { version: 'v2', title: 'Nouveau', body: 'x' }, 'Bearer tok-alice', 'application/json']);
    assert.deepEqual(await page.evaluate(() => ['cl-version', 'cl-title', 'cl-body'].map((id) => document.getElementById(id).value)), ['', '', '']);
    assert.deepEqual((await toasts(page)).at(-1), ['✅ Publié', 'Entrée changelog ajoutée.', 'success']);

    await page.evaluate(() => {
      document.getElementById('toast-container').replaceChildren();
      for (const k of ['version', 'title', 'body']) {
        const el = document.createElement('input');
        el.id = 'admin-cl-' + k;
        el.value = k === 'title' ? 'refuse' : 'v';
        document.body.appendChild(el);
      }
      return adminSubmitChangelog();
    });
    assert.deepEqual(await toasts(page), [['Erreur', 'Réservé aux admins', 'error']]);
    const getsBefore = app.rest.calls.filter((c) => c.method === 'GET' && c.path === '/api/changelog').length;
    await page.evaluate(() => { document.getElementById('admin-cl-title').value = 'Annonce'; return adminSubmitChangelog(); });
    assert.deepEqual((await toasts(page)).at(-1), ['✅ Publié', 'Nouveauté ajoutée avec succès.', 'success']);
    assert.equal(await page.evaluate(() => document.getElementById('admin-cl-title').value), '');
    assert.equal(app.rest.calls.filter((c) => c.method === 'GET' && c.path === '/api/changelog').length, getsBefore, 'no list reload');

    await page.click('#changelog-5 button[title="Modifier"]');
    assert.deepEqual(await page.evaluate(() => ['edit-cl-version', 'edit-cl-title', 'edit-cl-body'].map((id) => document.getElementById(id).value)),
      ['v1.4.0', 'Stories', 'Ligne un\nLigne deux']);
    await page.fill('#edit-cl-body', '');
    await page.click('#changelog-edit-layer button:has-text("Enregistrer")');
    assert.deepEqual((await toasts(page)).at(-1), ['Champs manquants', '', 'warning']);
    await page.fill('#edit-cl-body', 'Corrigé');
    await page.click('#changelog-edit-layer button:has-text("Enregistrer")');
    await page.waitForSelector('#changelog-edit-layer', { state: 'detached' });
    assert.deepEqual(seen.at(-1), ['PUT', '/api/changelog/5', { version: 'v1.4.0', title: 'Stories', body: 'Corrigé' }]);
    assert.deepEqual((await toasts(page)).at(-1), ['✅ Modifié', 'Actualité mise à jour.', 'success']);

    await page.click('#changelog-4 button[title="Modifier"]');
    await page.click('#changelog-edit-layer button:has-text("Annuler")');
    assert.equal(await page.locator('#changelog-edit-layer').count(), 0);

    await page.click('#changelog-4 button[title="Supprimer"]');
    assert.equal(await page.textContent('#modal-confirm-title'), 'Supprimer cette actualité');
    await page.click('#modal-confirm-ok');
    await page.waitForFunction(() => [...document.querySelectorAll('.toast-title')].some((t) => t.textContent === '✅ Supprimé'));
    assert.deepEqual(seen.at(-1), ['DELETE', '/api/changelog/4', 'Bearer tok-alice']);
  } finally {
    await app.close();
  }
});
