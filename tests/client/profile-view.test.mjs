// Profiles: the own data, the profile view with its actions, the editor with
// its checks, and the quick status menu.

import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, HOSTILE, assertNoPwn } from './fixture.mjs';
import { openHome, friend, sentSince, waitForToast } from './conversations-helpers.mjs';

let browser;
let app;

before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });
afterEach(async () => { await app?.close(); });

const FRIENDS = [friend('bob', { display_name: 'Bob' }), friend('penny', { status: 'pending', direction: 'outgoing' })];

function profile(username, extra = {}) {
  return { type: 'user_profile', username, display_name: '', avatar: '', banner: '', bio: '', custom_note: '', created_at: '2025-02-03T10:00:00',
    followers_count: 3, following_count: 4, friends_count: 5, ...extra };
}

async function show(page, frame) {
  app.ws.push(frame);
  await page.waitForFunction((u) => document.getElementById('view-username').textContent === '@' + u
    && getComputedStyle(document.getElementById('profile-view')).display !== 'none', frame.username);
}

const buttons = (page) => page.evaluate(() => ['btn-follow-profile', 'btn-close-friend-profile', 'btn-friend-profile'].map((id) => {
  const b = document.getElementById(id);
  return b.style.display === 'none' ? null : [b.textContent, b.disabled];
}));

test('own data from the service fills the session record and the user bar', async () => {
  app = await openHome(browser);
  const { page } = app;
  app.ws.push({ type: 'my_profile', display_name: 'Alice Martin', avatar: '/api/files/a.png', banner: '', bio: 'bio', custom_note: 'note',
    created_at: '2025-01-01T00:00:00', followers_count: 9, following_count: 8, is_admin: true });
  await page.waitForFunction(() => document.getElementById('home-display-name').textContent === 'Alice Martin');
  const state = await page.evaluate(() => ({
    user: { ...currentUser },
    dot: document.querySelector('#home-my-avatar .status-dot').className,
    admin: document.getElementById('btn-admin').style.display,
  }));
  assert.equal(state.user.is_private, false);
  assert.equal(state.user.followers_count, 9);
  assert.equal(state.user.avatar, '/api/files/a.png');
  assert.equal(state.dot, 'status-dot status-online');
  assert.equal(state.admin, '');
  app.ws.push({ type: 'my_profile', display_name: '', is_admin: false, is_private: true });
  await page.waitForFunction(() => document.getElementById('home-display-name').textContent === 'alice');
  assert.equal(await page.evaluate(() => document.getElementById('btn-admin').style.display), 'none');
});

test('the own profile shows the editor entry and updates the own counts', async () => {
  app = await openHome(browser, { home: { friends: FRIENDS } });
  const { page } = app;
  await page.evaluate(() => { currentViewedProfile = 'bob'; });
  const since = app.ws.sent.length;
  await show(page, profile('alice', { display_name: 'Alice', friends_count: 12 }));
  assert.equal(await page.isVisible('#my-profile-actions >> text=Éditer le profil'), true);
  assert.equal(await page.isVisible('#other-user-actions'), false);
  assert.deepEqual(await page.evaluate(() => [currentUser.friends_count, currentUser.followers_count, currentViewedProfile]), [12, 3, 'bob']);
  assert.deepEqual(await app.ws.waitFor('cmd_get_profile_posts', () => true, { since }), { type: 'cmd_get_profile_posts', username: 'alice' });
  assert.equal(await page.innerText('#profile-feed'), "Chargement de l'activité...");
  assert.deepEqual(await page.evaluate(() => ['view-display-name', 'view-custom-note', 'view-bio', 'view-date', 'view-following-count', 'view-followers-count', 'view-friends-count']
    .map((id) => document.getElementById(id).textContent)),
  ['Alice', 'Aucune activité', "Ce membre n'a pas encore de bio.", 'Membre depuis le 03/02/2025', '4', '3', '12']);
  await page.click('#prof-tab-media');
  assert.equal(await page.locator('#profile-feed .profile-media-placeholder').count(), 3);
  assert.match(await page.innerText('#profile-feed'), /Fonctionnalité média à venir\./);
  await page.click('#prof-tab-likes');
  assert.equal(await page.innerText('#profile-feed'), 'Les likes seront disponibles bientôt.');
  await page.click('#profile-view .profile-close');
  assert.equal(await page.isVisible('#profile-view'), false);
});

test('another profile: follow, close-friend and friend buttons by state', async () => {
  app = await openHome(browser, { home: { friends: FRIENDS } });
  const { page } = app;
  const CASES = [
    [profile('bob', { follow_status: 'accepted', is_mutual: true, is_close_friend: true }), [['Abonnement mutuel', false], ['❤️ Proche', false], ['Retirer ami', false]]],
    [profile('bob', { follow_status: 'accepted', is_mutual: false }), [['Ne plus suivre', false], ['🤍 Proche', false], ['Retirer ami', false]]],
    [profile('penny', { follow_status: 'pending' }), [['En attente', false], null, ['En attente', true]]],
    [profile('zoe', {}), [["S'abonner", false], null, ['Ajouter', false]]],
  ];
  for (const [frame, want] of CASES) {
    await show(page, frame);
    assert.deepEqual(await buttons(page), want, frame.username + ' ' + frame.follow_status);
    assert.equal(await page.evaluate(() => currentViewedProfile), frame.username);
    assert.equal(await page.isVisible('#my-profile-actions'), false);
  }
});

test('profile actions send their commands; friend and block actions close the view', async () => {
  app = await openHome(browser, { home: { friends: FRIENDS } });
  const { page } = app;
  await show(page, profile('bob', { follow_status: 'accepted', is_mutual: true }));
  let since = app.ws.sent.length;
  await page.click('#btn-follow-profile');
  await page.click('#btn-close-friend-profile');
  await app.ws.waitFor('cmd_toggle_close_friend', () => true, { since });
  assert.deepEqual(sentSince(app, since), [{ type: 'cmd_toggle_follow', username: 'bob' }, { type: 'cmd_toggle_close_friend', username: 'bob' }]);
  assert.equal(await page.textContent('#btn-follow-profile'), 'Abonnement mutuel', 'the button waits for a new profile');

  since = app.ws.sent.length;
  app.ws.push({ type: 'close_friend_toggled', username: 'bob' });
  assert.deepEqual(await app.ws.waitFor('cmd_get_profile', () => true, { since }), { type: 'cmd_get_profile', username: 'bob' });
  app.ws.push({ type: 'close_friend_toggled', username: 'someone_else' });

  await page.click('#btn-friend-profile');
  assert.equal(await page.innerText('#modal-confirm-message'), 'Retirer bob de tes amis ?');
  since = app.ws.sent.length;
  await page.click('#modal-confirm-ok');
  assert.deepEqual(await app.ws.waitFor('cmd_remove_friend', () => true, { since }), { type: 'cmd_remove_friend', username: 'bob' });
  assert.equal(await page.isVisible('#profile-view'), false);

  await show(page, profile('zoe'));
  await page.click('#other-user-actions >> text=Bloquer');
  assert.equal(await page.innerText('#modal-confirm-message'), 'Bloquer zoe ?');
  since = app.ws.sent.length;
  await page.click('#modal-confirm-ok');
  assert.deepEqual(await app.ws.waitFor('cmd_block_user', () => true, { since }), { type: 'cmd_block_user', username: 'zoe' });

  await show(page, profile('zoe'));
  since = app.ws.sent.length;
  await page.click('#btn-friend-profile');
  await app.ws.waitFor('cmd_toggle_follow', () => true, { since });
  assert.deepEqual(sentSince(app, since), [{ type: 'cmd_add_friend', username: 'zoe' }, { type: 'cmd_toggle_follow', username: 'zoe' }]);
  await waitForToast(page, 'Ajout ami', 'Demande envoyée !');
  assert.equal(await page.isVisible('#profile-view'), false);

  await show(page, profile('bob'));
  since = app.ws.sent.length;
  await page.click('#other-user-actions >> text=💬 Message');
  assert.deepEqual(await app.ws.waitFor('switch_room', () => true, { since }), { type: 'switch_room', nexus: 'MP', channel: 'bob' });
  assert.equal(await page.isVisible('#profile-view'), false);
});

test('editor: length limits, token removal, saving to the service and to storage, account type palette', async () => {
  app = await openHome(browser);
  const { page } = app;
  await show(page, profile('alice'));
  await page.click('text=Éditer le profil');
  await page.waitForSelector('#edit-profile-form', { state: 'visible' });
  assert.equal(await page.inputValue('#edit-account-type'), 'personal');
  assert.equal(await page.innerText('#edit-avatar-preview'), 'AL');

  const REFUSED = [
    ['#edit-display-name', 'x'.repeat(33), '⚠️ Surnom trop long', 'Ton surnom ne peut pas dépasser 32 caractères !'],
    ['#edit-custom-note', 'n'.repeat(61), '⚠️ Statut trop long', 'Ton activité ne peut pas dépasser 60 caractères !'],
    ['#edit-bio', 'b'.repeat(301), '⚠️ Bio trop longue', 'Ta bio ne peut pas dépasser 300 caractères !'],
  ];
  let since = app.ws.sent.length;
  for (const [field, value, title, body] of REFUSED) {
    await page.fill(field, value);
    await page.click('text=💾 Sauvegarder');
    await waitForToast(page, title, body);
    assert.equal(await page.isVisible('#edit-profile-form'), true);
    assert.equal(await page.inputValue(field), value, 'the typed value stays');
    await page.fill(field, '');
  }
  assert.equal(sentSince(app, since, 'cmd_update_profile').length, 0);

  await page.fill('#edit-display-name', '  ' + 'd'.repeat(32) + '  ');
  await page.fill('#edit-custom-note', ' en ligne ');
  await page.fill('#edit-bio', 'ligne 1\nligne 2');
  await page.fill('#edit-avatar', ' /api/files/av.png?token=ft-test ');
  assert.equal(await page.getAttribute('#edit-avatar-preview img', 'src'), '/api/files/av.png?token=ft-test');
  await page.fill('#edit-banner', 'https://img.example/b.jpg?size=2&token=abc');
  await page.check('#edit-is-private');
  await page.selectOption('#edit-account-type', 'enterprise');
  since = app.ws.sent.length;
  await page.click('text=💾 Sauvegarder');
  await app.ws.waitFor('status', () => true, { since });
  assert.deepEqual(sentSince(app, since).slice(0, 2), [
    { type: 'cmd_update_profile', display_name: 'd'.repeat(32), avatar: '/api/files/av.png', banner: 'https://img.example/b.jpg?size=2',
      bio: 'ligne 1\nligne 2', custom_note: 'en ligne', is_private: true, account_type: 'enterprise' },
    { type: 'status', status: 'online' },
  ]);
  const stored = await page.evaluate(() => ({
    local: JSON.parse(localStorage.getItem('quorvane_session')),
    session: JSON.parse(sessionStorage.getItem('quorvane_session')),
    saved: JSON.parse(localStorage.getItem('quorvane_profiles') || '[]').map((p) => p.username),
    pro: document.body.classList.contains('pro-theme'),
    form: getComputedStyle(document.getElementById('edit-profile-form')).display,
    shown: document.getElementById('view-display-name').textContent,
  }));
  assert.equal(stored.local.avatar, '/api/files/av.png');
  assert.deepEqual(stored.session, stored.local);
  assert.equal(stored.local.token, 't0k');
  assert.deepEqual(stored.saved, ['alice']);
  assert.equal(stored.pro, true);
  assert.equal(stored.form, 'none');
  assert.equal(stored.shown, 'd'.repeat(32));

  const STRIP = [
    ['/api/files/a.png?token=xyz', '/api/files/a.png'],
    ['https://x.example/a.png?w=1&token=xyz', 'https://x.example/a.png?w=1'],
    ['https://x.example/a.png?token=xyz&w=1', 'https://x.example/a.png?w=1'],
    ['https://x.example/a.png', 'https://x.example/a.png'],
  ];
  for (const [input, want] of STRIP) assert.equal(await page.evaluate((a) => _profStripToken(a), input), want, input);
});

test('profile images: 5 MB limit, uploaded address goes into the field, nothing saved before saving', async () => {
  app = await openHome(browser, { rest: { 'POST /api/upload': async () => ({ status: 200, body: '/api/files/new-av.png' }) } });
  const { page } = app;
  await show(page, profile('alice'));
  await page.click('text=Éditer le profil');
  // Made in the page: 5 MB through the driver is slow on a busy machine.
  await page.$eval('#avatar-upload-input', (input) => {
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(5 * 1024 * 1024 + 1)], 'big.png', { type: 'image/png' }));
    input.files = dt.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await waitForToast(page, '⚠️ Fichier trop volumineux', 'Max 5 Mo pour les images de profil.');
  assert.equal(app.rest.calls.filter((c) => c.path === '/api/upload').length, 0);
  const since = app.ws.sent.length;
  await page.setInputFiles('#avatar-upload-input', { name: 'ok.png', mimeType: 'image/png', buffer: Buffer.from('png') });
  await page.waitForFunction(() => document.getElementById('edit-avatar').value === '/api/files/new-av.png');
  assert.equal(await page.getAttribute('#edit-avatar-preview img', 'src'), '/api/files/new-av.png?token=ft-test');
  assert.equal(sentSince(app, since, 'cmd_update_profile').length, 0);
  assert.equal(await page.evaluate(() => currentUser.avatar || ''), '');
});

test('quick status menu: statuses, activity through the prompt without length check, own profile', async () => {
  app = await openHome(browser);
  const { page } = app;
  await page.evaluate(() => switchNexus('Accueil'));
  await page.click('.user-bar-me');
  await page.waitForSelector('#quick-profile-menu', { state: 'visible' });
  assert.deepEqual(await page.$$eval('#quick-profile-menu .quick-menu-item', (els) => els.map((e) => e.textContent)),
    ['En ligne', 'Inactif', 'Ne pas déranger', 'Invisible', '📝 Définir une activité', '👤 Voir mon profil', '🔄 Changer de compte']);
  assert.equal(await page.innerText('#quick-profile-menu .quick-menu-note'), 'Aucune activité');
  await page.click('.user-bar-me');
  assert.equal(await page.isVisible('#quick-profile-menu'), false, 'the same control closes it');

  await page.click('.user-bar-me');
  let since = app.ws.sent.length;
  await page.click('#quick-profile-menu >> text=Invisible');
  await app.ws.waitFor('status', () => true, { since });
  assert.deepEqual(sentSince(app, since).map((f) => f.type), ['cmd_update_profile', 'status']);
  assert.equal(sentSince(app, since, 'status')[0].status, 'offline');
  assert.equal(await page.isVisible('#quick-profile-menu'), false);
  assert.equal(await page.$eval('#home-my-avatar .status-dot', (d) => getComputedStyle(d).backgroundColor), 'rgb(90, 110, 92)');
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('quorvane_session'))).status, 'offline');

  await page.click('.user-bar-me');
  await page.click('#quick-profile-menu >> text=📝 Définir une activité');
  assert.equal(await page.innerText('#modal-prompt-title'), 'Activité actuelle');
  const note = ' ' + 'a'.repeat(61);
  await page.fill('#modal-prompt-input', note);
  since = app.ws.sent.length;
  await page.press('#modal-prompt-input', 'Enter');
  const update = await app.ws.waitFor('cmd_update_profile', () => true, { since });
  assert.equal(update.custom_note, note);
  assert.equal(await page.isVisible('#quick-profile-menu'), false);

  await page.click('.user-bar-me');
  since = app.ws.sent.length;
  await page.click('#quick-profile-menu >> text=👤 Voir mon profil');
  assert.deepEqual(await app.ws.waitFor('cmd_get_profile', () => true, { since }), { type: 'cmd_get_profile', username: 'alice' });
});

test('hostile profile texts and addresses display literally', async () => {
  app = await openHome(browser);
  const { page } = app;
  for (const [i, h] of HOSTILE.entries()) {
    await show(page, profile(`eve${i}`, { display_name: h.text, bio: h.text, custom_note: h.text, avatar: h.text, banner: h.text }));
    const shown = await page.evaluate(() => ['view-display-name', 'view-bio', 'view-custom-note'].map((id) => document.getElementById(id).textContent));
    assert.deepEqual(shown, [h.text, h.text, h.text], h.name);
  }
  app.ws.push({ type: 'my_profile', display_name: HOSTILE[0].text, custom_note: HOSTILE[3].text });
  await page.waitForFunction((t) => document.getElementById('home-display-name').textContent === t, HOSTILE[0].text);
  await page.evaluate(() => toggleQuickMenu());
  assert.equal(await page.innerText('#quick-profile-menu .quick-menu-note'), HOSTILE[3].text);
  await page.evaluate(() => document.querySelectorAll('#profile-view *, #quick-profile-menu *').forEach((el) => el.dispatchEvent(new Event('mouseover'))));
  await assertNoPwn(page);
});
