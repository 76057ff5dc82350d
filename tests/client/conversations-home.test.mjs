// The home sidebar: conversation ordering, folding, unread badges, message
// requests, the search filter, groups with their pickers and dialogs.

import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, HOSTILE, assertNoPwn } from './fixture.mjs';
import { openHome, enterMP, enterGroup, friend, msg, sentSince, waitForToast, clickToast } from './conversations-helpers.mjs';

let browser;
let app;

before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });
afterEach(async () => { await app?.close(); });

const HOME = {
  friends: [
    friend('bob', { display_name: 'Bob', last_activity: '2026-03-01T10:00:00', custom_note: 'au travail' }),
    friend('carol', { display_name: 'Carol', last_activity: '2026-03-02T10:00:00', current_status: 'dnd' }),
    friend('dan', { status: 'pending', direction: 'incoming' }),
    friend('erin', { status: 'pending', direction: 'outgoing' }),
  ],
  groups: [{ id: 1, name: 'Anciens', last_activity: '2026-01-01T00:00:00' }, { id: 2, name: 'Récents', last_activity: '2026-02-01T00:00:00' }],
  requests: {
    received: [{ req_id: 31, username: 'zed', display_name: 'Zed', avatar: '', content: 'Salut, on se connaît ?' }],
    sent: [{ req_id: 32, username: 'yann', display_name: '', avatar: '', content: 'Coucou' }],
  },
};

const listRows = (page) => page.$$eval('#mp-list > *', (els) => els.map((e) => {
  if (e.classList.contains('mp-section-header')) return e.textContent;
  if (e.classList.contains('mp-item')) return e.querySelector('.mp-item-name').textContent + (e.querySelector('.mp-unread') ? `(${e.querySelector('.mp-unread').textContent})` : '') + (e.classList.contains('selected') ? '*' : '');
  return `[${e.textContent}]`;
}));
const badge = (page, id) => page.$eval(`#${id}`, (b) => (b.style.display === 'none' ? null : b.textContent));

test('ordering: groups by unread then activity, conversations by activity only; badges add requests and unread', async () => {
  app = await openHome(browser, { home: HOME });
  const { page } = app;
  assert.deepEqual(await listRows(page), ['▼ Vos Groupes', 'Récents', 'Anciens', '▼ Discussions', 'Carol', 'Bob']);
  assert.equal(await badge(page, 'badge-home'), '1', 'one incoming request; the outgoing one counts nowhere');
  assert.equal(await badge(page, 'badge-pending'), '1');

  await page.evaluate(() => { unreadMPs.bob = 4; unreadMPs.group_1 = 2; updateMPListSidebar(); updateBadges(); });
  assert.deepEqual(await listRows(page), ['▼ Vos Groupes', 'Anciens(2)', 'Récents', '▼ Discussions', 'Carol', 'Bob(4)']);
  assert.equal(await badge(page, 'badge-home'), '7');

  await enterMP(app, 'bob', []);
  assert.deepEqual(await listRows(page), ['▼ Vos Groupes', 'Anciens(2)', 'Récents', '▼ Discussions', 'Carol', 'Bob*']);
  assert.equal(await badge(page, 'badge-home'), '3');

  await page.fill('#mp-chat-input', 'coucou');
  await page.press('#mp-chat-input', 'Enter');
  await app.ws.waitFor('chat', (f) => f.content === 'coucou');
  assert.deepEqual(await listRows(page), ['▼ Vos Groupes', 'Anciens(2)', 'Récents', '▼ Discussions', 'Bob*', 'Carol']);
  assert.deepEqual(await page.evaluate(() => { const e = lastMessagesCache.dm_bob; return [e.content, e.mine, typeof e.time]; }), ['coucou', true, 'number']);

  await page.click('#mp-list .mp-section-header >> nth=0');
  assert.deepEqual(await listRows(page), ['▶ Vos Groupes', '▼ Discussions', 'Bob*', 'Carol']);
  await page.click('#mp-list .mp-section-header >> nth=1');
  assert.deepEqual(await listRows(page), ['▶ Vos Groupes', '▶ Discussions']);
});

test('empty lists, partial refreshes and the search filter', async () => {
  app = await openHome(browser, { home: { friends: [], groups: [], requests: { received: [], sent: [] } } });
  const { page } = app;
  assert.deepEqual(await listRows(page), ['▼ Discussions', '[Aucun ami pour le moment]']);
  assert.equal(await page.innerText('#mp-requests-list'), 'Aucune demande');
  assert.equal(await badge(page, 'mp-req-badge'), null);

  app.ws.push({ type: 'sync_sidebar', friends: HOME.friends, groups: HOME.groups, message_requests: HOME.requests });
  await page.waitForFunction(() => document.querySelectorAll('#mp-list .mp-item').length === 4);
  app.ws.push({ type: 'sync_sidebar', groups: [{ id: 9, name: 'Seul' }] });
  await page.waitForFunction(() => document.querySelectorAll('#mp-list .mp-group-item').length === 1);
  assert.deepEqual(await listRows(page), ['▼ Vos Groupes', 'Seul', '▼ Discussions', 'Carol', 'Bob']);
  assert.equal(await badge(page, 'mp-req-badge'), '1', 'requests survive a refresh that does not carry them');

  await page.evaluate(() => switchNexus('Accueil'));
  await page.fill('#search-input', 'TRAV');
  assert.deepEqual(await page.$$eval('#mp-list .mp-item', (rs) => rs.filter((r) => r.style.display !== 'none').map((r) => r.querySelector('.mp-item-name').textContent)), ['Bob']);
  assert.deepEqual(await page.$$eval('#friends-content .friend-card', (rs) => rs.filter((r) => r.style.display !== 'none').map((r) => r.dataset.username)), ['bob']);
  await page.fill('#search-input', '');
  assert.equal(await page.$$eval('#mp-list .mp-item', (rs) => rs.filter((r) => r.style.display === 'none').length), 0);
});

test('message requests: received and sent lists, accept, reject, block after confirmation', async () => {
  app = await openHome(browser, { home: HOME });
  const { page } = app;
  await page.evaluate(() => switchNexus('Accueil'));
  await page.click('#mp-tab-requests');
  assert.equal(await page.isVisible('#mp-requests-list'), true);
  assert.equal(await page.isVisible('#mp-list'), false);
  const cards = await page.$$eval('#mp-requests-list > *', (els) => els.map((e) => e.innerText.replace(/\s+/g, ' ').trim()));
  assert.deepEqual(cards, ['BOÎTE DE RÉCEPTION (1)', 'ZE Zed Salut, on se connaît ? Accepter ✖ 🚫', 'ENVOYÉES (1)', 'YA yann En attente de réponse... Coucou'].map((t) => t), JSON.stringify(cards));
  assert.equal(await badge(page, 'mp-req-badge'), '1');

  const since = app.ws.sent.length;
  await page.click('#mp-requests-list >> text=Accepter');
  await page.click('#mp-requests-list button[title="Refuser"]');
  await page.click('#mp-requests-list button[title="Bloquer"]');
  assert.equal(await page.innerText('#modal-confirm-message'), 'Bloquer cet utilisateur ?');
  assert.equal(sentSince(app, since, 'cmd_block_message_request').length, 0);
  await page.click('#modal-confirm-ok');
  await app.ws.waitFor('cmd_block_message_request', () => true, { since });
  assert.deepEqual(app.ws.sent.slice(since).filter((f) => f.type.endsWith('_message_request')), [
    { type: 'cmd_accept_message_request', req_id: 31 },
    { type: 'cmd_reject_message_request', req_id: 31 },
    { type: 'cmd_block_message_request', req_id: 31 },
  ]);
  await page.click('#mp-tab-discussions');
  assert.equal(await page.isVisible('#mp-list'), true);
});

test('groups: owner and member headers, member list, add-member picker and leaving', async () => {
  app = await openHome(browser, { home: HOME });
  const { page } = app;
  const members = [{ username: 'alice', display_name: 'Alice', avatar: '' }, { username: 'bob', display_name: '', avatar: '' }];
  await enterGroup(app, { id: 2, name: 'Récents' }, { members, owner: true, messages: [msg(1, 'bob', 'yo')] });
  const header = () => page.$$eval('#mp-channel-title button', (bs) => bs.map((b) => [b.textContent, b.title]));
  assert.equal(await page.innerText('#mp-channel-title .mp-header-name'), 'Récents');
  assert.deepEqual(await header(), [['➕', 'Ajouter un ami au groupe'], ['👥', 'Afficher/Masquer les membres'],
    ['📞', 'Appel vocal de groupe'], ['🎥', 'Appel vidéo de groupe'], ['🗑️', 'Supprimer le groupe']]);
  assert.equal(await page.isVisible('#group-members-sidebar'), false);
  await page.click('#mp-channel-title button[title="Afficher/Masquer les membres"]');
  assert.equal(await page.isVisible('#group-members-sidebar'), true);
  assert.deepEqual(await page.$$eval('#group-members-sidebar > *', (els) => els.map((e) => e.innerText.replace(/\s+/g, ' ').trim())),
    ['MEMBRES — 2', 'AL Alice @alice', 'BO bob @bob']);

  await page.click('#mp-channel-title button[title="Ajouter un ami au groupe"]');
  await page.waitForSelector('#modal-add-to-group', { state: 'visible' });
  assert.deepEqual(await page.$$eval('#add-to-group-picker .picker-item-user', (els) => els.map((e) => e.textContent)), ['@carol']);
  await page.fill('#add-to-group-search', 'zzz');
  assert.equal(await page.innerText('#add-to-group-picker'), 'Tous tes amis sont déjà dans ce groupe ou introuvables.');
  await page.fill('#add-to-group-search', 'CAR');
  let since = app.ws.sent.length;
  await page.click('#add-to-group-picker .picker-item');
  assert.deepEqual(await app.ws.waitFor('cmd_add_to_group', () => true, { since }), { type: 'cmd_add_to_group', group_id: '2', target: 'carol' });
  assert.equal(await page.isVisible('#modal-add-to-group'), false);
  await waitForToast(page, 'Invitation envoyée', 'carol a été ajouté au groupe !');

  await page.click('#mp-channel-title button[title="Supprimer le groupe"]');
  assert.equal(await page.innerText('#group-leave-label'), 'Veux-tu vraiment quitter/supprimer ce groupe ?');
  since = app.ws.sent.length;
  await page.click('#modal-confirm-group-leave >> text=Oui, continuer');
  assert.deepEqual(await app.ws.waitFor('cmd_leave_group', () => true, { since }), { type: 'cmd_leave_group', group_id: '2' });
  assert.equal(await page.evaluate(() => pendingLeaveGroupId), null);

  await enterGroup(app, { id: 1, name: 'Anciens' }, { members: [...members, { username: 'carol', display_name: 'Carol', avatar: '' }], owner: false });
  assert.deepEqual((await header()).at(-1), ['🚪', 'Quitter le groupe']);
  assert.equal(await page.isVisible('#group-members-sidebar'), false);
  await page.evaluate(() => promptAddGroupMember('1'));
  assert.equal(await page.innerText('#add-to-group-picker'), 'Tous tes amis sont déjà dans ce groupe ou introuvables.');
});

test('creating a group: checks, picker order and filter, chips, then the new group opens', async () => {
  app = await openHome(browser, {
    home: { ...HOME, friends: [...HOME.friends, friend('emile', { display_name: 'Émile' }), friend('zoe', { display_name: 'zoé' })] },
  });
  const { page } = app;
  await page.evaluate(() => switchNexus('Accueil'));
  await page.click('.home-new-group');
  await page.waitForSelector('#modal-create-group', { state: 'visible' });
  const names = () => page.$$eval('#group-friend-picker .picker-item-name', (els) => els.map((e) => e.textContent));
  assert.deepEqual(await names(), ['Bob', 'Carol', 'Émile', 'zoé']);
  assert.equal(await page.innerText('#group-selected-chips'), 'Aucun ami sélectionné.');

  await page.click('text=Créer le groupe');
  assert.equal(await page.innerText('#group-create-error'), 'Entre un nom de groupe.');
  await page.fill('#new-group-name', 'x');
  assert.equal(await page.innerText('#group-create-error'), '', 'typing a name clears the error');
  await page.click('text=Créer le groupe');
  assert.equal(await page.innerText('#group-create-error'), 'Sélectionne au moins un ami.');

  await page.fill('#group-friend-search', 'ZO');
  assert.deepEqual(await names(), ['zoé']);
  await page.click('#group-friend-picker .picker-item');
  await page.fill('#group-friend-search', '');
  await page.click('#group-friend-picker .picker-item >> nth=0');
  assert.deepEqual(await page.$$eval('#group-friend-picker .picker-item-mark', (els) => els.map((e) => e.textContent)), ['✓', '+', '+', '✓']);
  assert.deepEqual(await page.$$eval('#group-selected-chips .chip', (els) => els.map((e) => [e.textContent, e.title])), [['zoé ✕', 'Retirer'], ['Bob ✕', 'Retirer']]);
  await page.click('#group-selected-chips .chip >> nth=1');
  await page.click('#group-friend-picker .picker-item >> nth=2');

  await page.fill('#new-group-name', '');
  await page.click('text=Créer le groupe');
  assert.equal(await page.innerText('#group-create-error'), 'Entre un nom de groupe.', 'the name is checked even with friends chosen');
  await page.fill('#new-group-name', '  Les amis  ');
  let since = app.ws.sent.length;
  await page.click('text=Créer le groupe');
  assert.deepEqual(await app.ws.waitFor('cmd_create_group', () => true, { since }), { type: 'cmd_create_group', name: 'Les amis', friends: ['zoe', 'emile'] });
  assert.equal(await page.isVisible('#modal-create-group'), false);
  assert.equal(await page.evaluate(() => selectedGroupFriends.size), 0);

  since = app.ws.sent.length;
  app.ws.push({ type: 'group_created', group_id: 12 });
  assert.deepEqual(await app.ws.waitFor('switch_room', () => true, { since }), { type: 'switch_room', nexus: 'GROUP', channel: '12' });
});

test('a toast for a message opens its conversation over the hub', async () => {
  app = await openHome(browser, { home: HOME });
  const { page } = app;
  assert.equal(await page.isVisible('#hub-view'), true);
  app.ws.push({ type: 'notification', notif_type: 'mp', sender: 'bob', display_name: 'Bob', avatar: '', content: 'tu es là ?' });
  await waitForToast(page, 'Message de Bob', 'tu es là ?');
  const since = app.ws.sent.length;
  await clickToast(page, 'tu es là ?');
  await app.ws.waitFor('switch_room', (f) => f.nexus === 'MP' && f.channel === 'bob', { since });
  assert.equal(await page.isVisible('#hub-view'), false);
  assert.equal(await page.isVisible('#home-chat-area'), true);
  assert.equal(await page.isVisible('#home-friends-hub'), false);
});

test('hostile names, notes, group names and request texts display literally', async () => {
  const texts = HOSTILE.map((h) => h.text);
  app = await openHome(browser, {
    home: {
      friends: texts.map((t, i) => friend(`u${i}`, { display_name: t, custom_note: t })),
      groups: texts.map((t, i) => ({ id: 100 + i, name: t })),
      requests: { received: texts.map((t, i) => ({ req_id: i, username: `r${i}`, display_name: t, avatar: '', content: t })), sent: [] },
    },
  });
  const { page } = app;
  await page.evaluate(() => switchNexus('Accueil'));
  await page.click('#tab-all');
  const shown = await page.evaluate(() => ({
    groups: [...document.querySelectorAll('#mp-list .mp-group-item .mp-item-name')].map((e) => e.textContent),
    names: [...document.querySelectorAll('#mp-list .mp-item:not(.mp-group-item) .mp-item-name')].map((e) => e.textContent),
    notes: [...document.querySelectorAll('#mp-list .mp-item-note')].map((e) => e.textContent),
    quotes: [...document.querySelectorAll('#mp-requests-list .request-quote')].map((e) => e.textContent),
    cards: [...document.querySelectorAll('#friends-content .friend-card-name')].map((e) => e.textContent),
  }));
  for (const key of Object.keys(shown)) assert.deepEqual([...shown[key]].sort(), [...texts].sort(), key);
  await enterGroup(app, { id: 100, name: texts[0] }, { members: texts.map((t, i) => ({ username: `m${i}`, display_name: t, avatar: '' })) });
  await enterMP(app, 'u3', []);
  await page.evaluate(() => document.querySelectorAll('#app-layout *').forEach((el) => el.dispatchEvent(new Event('mouseover'))));
  await assertNoPwn(page);
});
