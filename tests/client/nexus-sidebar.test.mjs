// The nexus bar, the channel sidebar drawn from `init_nexus`, folding, the
// controls each kind of user sees, the member list and the channel forms.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, ORIGIN } from './fixture.mjs';
import {
  PERM, MEMBER_MASK, settingsRecord, enterNexus, openApp, sentSince, waitForToast, isShown,
} from './nexus-fixture.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

function tree(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('#channels-list .nexus-category')).map((block) => ({
    id: block.querySelector('.category-header').getAttribute('data-category-id'),
    name: block.querySelector('.category-name').textContent,
    collapsed: block.querySelector('.category-header').classList.contains('category-collapsed'),
    hidden: getComputedStyle(block.querySelector('.category-channels')).display === 'none',
    rows: Array.from(block.querySelectorAll('.channel')).map((r) => ({
      id: r.getAttribute('data-channel-id'),
      name: r.getAttribute('data-channel-name'),
      type: r.getAttribute('data-channel-type'),
      text: r.textContent,
      selected: r.classList.contains('selected'),
    })),
  })));
}

test('init_nexus with a settings record draws the bar, the header and the tree in list order', async () => {
  const app = await openApp(browser);
  try {
    const { page } = app;
    await enterNexus(app, settingsRecord());

    assert.equal(await isShown(page, '#nexus-view'), true);
    assert.equal(await isShown(page, '#home-view'), false);
    assert.equal(await page.textContent('#current-channel-title'), 'discussion');
    assert.equal(await page.evaluate(() => currentChannel), 'discussion');

    const icons = await page.$$eval('#dynamic-nexus-list .nexus-icon', (els) => els.map((e) => ({
      id: e.id, title: e.title, nexus: e.dataset.nexus, text: e.textContent, selected: e.classList.contains('selected') && e.classList.contains('active-nexus'),
    })));
    assert.deepEqual(icons, [
      { id: 'nexus-Atelier', title: 'Atelier', nexus: 'Atelier', text: 'AT', selected: true },
      { id: 'nexus-Jeux', title: 'Jeux', nexus: 'Jeux', text: 'JE', selected: false },
      { id: 'nexus-Ancien', title: 'Ancien', nexus: 'Ancien', text: 'AN', selected: false },
    ]);
    assert.deepEqual(await page.evaluate(() => window.myNexusList.map((n) => [n.name, n.category, n.icon_url])),
      [['Atelier', 'general', ''], ['Jeux', 'entertainment', ''], ['Ancien', 'general', '']]);

    assert.equal(await page.getAttribute('#nexus-header .nexus-server-btn', 'title'), 'Un atelier partagé');
    assert.equal(await page.textContent('#nexus-header .nexus-server-icon'), 'AT');

    const t = await tree(page);
    assert.deepEqual(t.map((c) => [c.id, c.name]), [['10', 'Général'], ['11', 'Vocal'], ['12', 'Forum']]);
    assert.deepEqual(t[0].rows.map((r) => [r.id, r.name, r.type, r.selected]),
      [['100', 'discussion', 'text', true], ['101', 'annonces', 'text', false], ['102', 'staff', 'text', false]]);
    assert.match(t[0].rows[0].text, /^#discussion$/);
    assert.match(t[0].rows[1].text, /^#annonces🔇$/);
    assert.match(t[0].rows[2].text, /^🔒#staff$/);
    assert.match(t[1].rows[0].text, /^🔊salon-vocal$/);
    assert.match(t[2].rows[0].text, /^📋idees$/);
    assert.equal(await page.getAttribute('.channel[data-channel-name="annonces"] .channel-readonly', 'title'), 'Lecture seule');
    assert.equal(await page.textContent('.channel[data-channel-name="discussion"] + .channel-topic-hint'), 'On parle de tout');
    assert.equal(await page.locator('#voice-list-salon-vocal.voice-channel-users').count(), 1);
    assert.equal(await page.locator('#voice-list-musique.voice-channel-users').count(), 1);

    // A text channel opens through the room switch; the service answers with a new state.
    const since = app.ws.sent.length;
    await page.click('.channel[data-channel-name="annonces"]');
    const frame = await app.ws.waitFor('switch_room', (f) => f.channel === 'annonces', { since, timeout: 15000 });
    assert.deepEqual(frame, { type: 'switch_room', nexus: 'Atelier', channel: 'annonces' });
    assert.deepEqual(app.scriptErrors(), []);
  } finally {
    await app.close();
  }
});

test('a bare channel list is shown as the two fallback categories, with or without a settings record', async () => {
  const app = await openApp(browser);
  try {
    const { page } = app;
    const channels = [
      { name: 'general', type: 'text', topic: 'Bienvenue' },
      { name: 'vocal', type: 'voice' },
      { id: 55, name: 'reglement', type: 'text', is_read_only: 1 },
      { name: 'ailleurs', type: 'stage' },
    ];
    await enterNexus(app, null, { nexus_name: 'Plat', channel_name: 'general', channels, settings: undefined, permissions: 0, role: 'Owner' });
    let t = await tree(page);
    assert.deepEqual(t.map((c) => [c.id, c.name]), [['1', 'SALONS TEXTUELS'], ['2', 'SALONS VOCAUX']]);
    assert.deepEqual(t[0].rows.map((r) => r.id), ['text-0', '55']);
    assert.deepEqual(t[1].rows.map((r) => r.id), ['voice-0']);
    const record = await page.evaluate(() => currentNexusSettings);
    assert.equal(record.server.name, 'Plat');
    assert.equal(record.server.owner_username, 'alice');
    assert.equal(record.my_top_role_name, 'Owner');
    assert.equal(record.categories[0].channels[1].is_read_only, true);
    assert.equal(record.categories[0].channels[0].topic, 'Bienvenue');

    // Only text channels: one category.
    await enterNexus(app, null, { nexus_name: 'Texte', channel_name: 'a', channels: [{ name: 'a', type: 'text' }], settings: undefined });
    t = await tree(page);
    assert.deepEqual(t.map((c) => c.name), ['SALONS TEXTUELS']);

    // A settings record with no categories but a flat channel list is drawn the same way.
    const s = settingsRecord({ name: 'Mixte' });
    s.categories = [];
    s.channels = [{ id: 1, name: 'x', type: 'voice' }, { id: 2, name: 'y', type: 'text' }];
    await enterNexus(app, s, { nexus_name: 'Mixte' });
    t = await tree(page);
    assert.deepEqual(t.map((c) => [c.id, c.name, c.rows.map((r) => r.name).join()]),
      [['1', 'SALONS TEXTUELS', 'y'], ['2', 'SALONS VOCAUX', 'x']]);
  } finally {
    await app.close();
  }
});

test('folding is remembered per nexus and survives switching away and back', async () => {
  const app = await openApp(browser);
  try {
    const { page } = app;
    const a = settingsRecord({ name: 'A' });
    a.categories[0].id = 5;
    const b = settingsRecord({ name: 'B', id: 9 });
    b.categories[0].id = 5;
    await enterNexus(app, a, { nexus_name: 'A' });
    await page.click('#channels-list .category-header[data-category-id="5"]');
    let t = await tree(page);
    assert.equal(t[0].collapsed, true);
    assert.equal(t[0].hidden, true);
    assert.equal(await page.evaluate(() => isCategoryCollapsed(5)), true);
    assert.deepEqual(await page.evaluate(() => [...collapsedNexusCategories]), ['A:5']);

    await enterNexus(app, b, { nexus_name: 'B' });
    t = await tree(page);
    assert.equal(t[0].collapsed, false);
    assert.equal(t[0].hidden, false);

    await enterNexus(app, a, { nexus_name: 'A' });
    t = await tree(page);
    assert.equal(t[0].collapsed, true);
    assert.equal(t[1].collapsed, false);

    // The keys of categories without id use the word "uncategorized".
    assert.equal(await page.evaluate(() => getCategoryCollapseKey(null)), 'A:uncategorized');
    await page.click('#channels-list .category-header[data-category-id="5"]');
    t = await tree(page);
    assert.equal(t[0].collapsed, false);
  } finally {
    await app.close();
  }
});

// Which sidebar controls each kind of user sees, over permission masks.
const CONTROL_CASES = [
  { name: 'plain member', perms: MEMBER_MASK, top: '@everyone', manager: false, leave: true },
  { name: 'manage_members only', perms: MEMBER_MASK | PERM.manage_members | PERM.ban_members, top: 'Modo', manager: false, leave: true },
  { name: 'manage_categories only', perms: PERM.manage_categories | PERM.manage_invites, top: 'Tri', manager: false, leave: true },
  { name: 'manage_server', perms: PERM.manage_server, top: 'Gestion', manager: true, leave: true },
  { name: 'manage_roles', perms: PERM.manage_roles, top: 'Gestion', manager: true, leave: true },
  { name: 'manage_channels', perms: PERM.manage_channels, top: 'Gestion', manager: true, leave: true },
  { name: 'administrator bit', perms: PERM.administrator, top: 'Chef', manager: true, leave: true },
  { name: 'top role "ADMIN" without bits', perms: 0, top: 'ADMIN', manager: true, leave: true },
  { name: 'top role "owner" without bits', perms: 0, top: 'owner', manager: true, leave: false },
  { name: 'owner by username', perms: 0, top: '@everyone', owner: 'alice', manager: true, leave: false },
];

test('sidebar controls by permission mask: members, managers and owners', async () => {
  const app = await openApp(browser);
  try {
    const { page } = app;
    for (const c of CONTROL_CASES) {
      await enterNexus(app, settingsRecord({ perms: c.perms, top: c.top, owner: c.owner || 'bob' }));
      const seen = await page.evaluate(() => ({
        gears: document.querySelectorAll('#channels-list .category-gear').length,
        adds: document.querySelectorAll('#channels-list .category-add').length,
        deletes: document.querySelectorAll('#channels-list .channel-delete').length,
        footer: document.querySelectorAll('#channels-list .nx-sidebar-footer button').length,
        draggableRows: document.querySelectorAll('#channels-list .channel[draggable="true"]').length,
        draggableHeaders: document.querySelectorAll('#channels-list .category-header[draggable="true"]').length,
        leave: document.querySelectorAll('#nexus-header .nx-leave-btn').length,
        invite: document.querySelectorAll('#nexus-header .nx-invite-btn').length,
        settingsLabel: document.querySelector('#nexus-header .nx-settings-btn').getAttribute('aria-label'),
      }));
      const m = c.manager;
      assert.deepEqual(seen, {
        gears: m ? 3 : 0, adds: m ? 3 : 0, deletes: m ? 6 : 0, footer: m ? 2 : 0,
        draggableRows: m ? 6 : 0, draggableHeaders: m ? 3 : 0,
        leave: c.leave ? 1 : 0, invite: 1, settingsLabel: m ? 'Paramètres' : 'Voir le serveur',
      }, c.name);
    }
  } finally {
    await app.close();
  }
});

test('the member list groups by role label, owner first in red, offline plain members last', async () => {
  const app = await openApp(browser);
  try {
    const { page } = app;
    await enterNexus(app, settingsRecord());
    app.ws.push({
      type: 'presence',
      users: [
        { username: 'x', display_name: 'X', status: 'offline', is_owner: false, top_role_name: '', top_role_color: '' },
        { username: 'y', display_name: 'Y', status: 'online', is_owner: false, top_role_name: 'M', top_role_color: '#3ba55d', custom_note: 'en pause' },
        { username: 'z', display_name: 'Z', status: 'offline', is_owner: false, top_role_name: 'M', top_role_color: '#3ba55d' },
        { username: 'w', display_name: '', status: 'online', is_owner: false },
        { username: 'o', display_name: 'O', status: 'dnd', is_owner: true, top_role_name: 'M', top_role_color: '#3ba55d' },
      ],
    });
    await page.waitForSelector('#members-list .member[data-username="o"]');
    const sections = await page.$$eval('#members-list .member-section', (els) => els.map((s) => ({
      label: s.querySelector('.member-section-label').textContent,
      count: s.querySelector('.member-section-count').textContent,
      color: s.querySelector('.member-section-label').style.color,
      members: Array.from(s.querySelectorAll('.member')).map((m) => [
        m.dataset.username, m.title, m.querySelector('.member-name').textContent,
        m.querySelector('.member-role') ? m.querySelector('.member-role').textContent : null,
        m.querySelector('.status-dot').className,
      ]),
    })));
    assert.deepEqual(sections.map((s) => [s.label, s.count]), [['M', ' — 2'], ['@everyone', ' — 1'], ['Propriétaire', ' — 1'], ['Hors ligne', ' — 1']]);
    assert.deepEqual(sections[0].members.map((m) => m[0]), ['y', 'z']);
    assert.equal(sections[0].color, 'rgb(59, 165, 93)');
    assert.deepEqual(sections[1].members, [['w', '@w', 'w', '@everyone', 'status-dot status-online']]);
    assert.equal(sections[2].color, 'rgb(240, 71, 71)');
    assert.deepEqual(sections[2].members[0].slice(0, 4), ['o', '@o', 'O', 'Propriétaire']);
    assert.deepEqual(sections[3].members, [['x', '@x', 'X', null, 'status-dot status-offline']]);
    assert.equal(await page.textContent('.member[data-username="y"] .member-note'), 'en pause');

    const candidates = await page.evaluate(() => window.currentNexusMembers);
    assert.deepEqual(candidates.map((c) => [c.type, c.username, c.display_name, c.role_color]), [
      ['user', 'x', 'X', '#99aab5'], ['user', 'y', 'Y', '#3ba55d'], ['user', 'z', 'Z', '#3ba55d'],
      ['user', 'w', 'w', '#99aab5'], ['user', 'o', 'O', '#f04747'],
    ]);

    // A click opens that member's profile.
    await page.evaluate(() => { window.__asked = []; window.requestUserProfile = (u) => window.__asked.push(u); });
    await page.click('#members-list .member[data-username="y"]');
    assert.deepEqual(await page.evaluate(() => window.__asked), ['y']);
  } finally {
    await app.close();
  }
});

test('the nexus bar hides entertainment nexuses from school accounts and shows unread bubbles', async () => {
  const app = await openApp(browser);
  try {
    const { page } = app;
    await page.evaluate(() => { currentUser.account_type = 'school'; unreadNexuses.add('Ancien'); });
    await enterNexus(app, settingsRecord());
    const names = await page.$$eval('#dynamic-nexus-list .nexus-icon', (els) => els.map((e) => e.dataset.nexus));
    assert.deepEqual(names, ['Atelier', 'Ancien']);
    assert.equal(await page.evaluate(() => window.myNexusList.length), 3);
    assert.equal(await page.locator('#nexus-Ancien .nexus-notif-bubble').count(), 1);
    assert.equal(await page.locator('#nexus-Atelier .nexus-notif-bubble').count(), 0);
  } finally {
    await app.close();
  }
});

test('channel forms list categories with an id and every role but @everyone', async () => {
  const app = await openApp(browser);
  try {
    const { page } = app;
    const s = settingsRecord({ perms: PERM.administrator });
    s.categories.push({ id: null, name: 'Sans', position: 3, channels: [] });
    await enterNexus(app, s);
    await page.click('#channels-list .nx-sidebar-footer button:first-child');
    assert.equal(await isShown(page, '#modal-create-channel'), true);
    const options = (sel) => page.$$eval(sel + ' option', (els) => els.map((o) => [o.value, o.textContent]));
    const cats = [['', 'Sans categorie'], ['10', 'Général'], ['11', 'Vocal'], ['12', 'Forum']];
    const rolesList = [['', 'Visible par tout le serveur'], ['2', 'Owner'], ['3', 'Modo'], ['4', 'Helper'], ['5', 'Admin']];
    assert.deepEqual(await options('#new-channel-category'), cats);
    assert.deepEqual(await options('#settings-new-channel-category'), cats);
    assert.deepEqual(await options('#new-channel-role-lock'), rolesList);
    assert.deepEqual(await options('#settings-new-channel-role'), rolesList);
  } finally {
    await app.close();
  }
});

test('the quick category form: one form at a time, 32 characters, Enter sends, Escape cancels', async () => {
  const app = await openApp(browser);
  try {
    const { page } = app;
    await enterNexus(app, settingsRecord({ perms: PERM.manage_channels }));
    const newCat = page.locator('#channels-list .nx-sidebar-footer button', { hasText: 'Nouvelle catégorie' });
    await newCat.click();
    assert.equal(await page.evaluate(() => document.activeElement.closest('.nx-new-category-form') !== null), true);
    await newCat.click();
    assert.equal(await page.locator('.nx-new-category-form').count(), 1);
    const input = page.locator('.nx-new-category-form input');
    assert.equal(await input.getAttribute('maxlength'), '32');
    assert.equal(await input.getAttribute('placeholder'), 'Nom de la catégorie…');

    let since = app.ws.sent.length;
    await input.fill('   ');
    await input.press('Enter');
    assert.equal(await page.locator('.nx-new-category-form').count(), 0);
    assert.equal(sentSince(app, since, 'cmd_create_category').length, 0);

    await newCat.click();
    await page.locator('.nx-new-category-form input').fill('  Projets  ');
    await page.locator('.nx-new-category-form input').press('Enter');
    const f = await app.ws.waitFor('cmd_create_category', () => true, { since, timeout: 15000 });
    assert.deepEqual(f, { type: 'cmd_create_category', name: 'Projets' });

    since = app.ws.sent.length;
    await newCat.click();
    await page.locator('.nx-new-category-form input').fill('Rien');
    await page.locator('.nx-new-category-form input').press('Escape');
    assert.equal(await page.locator('.nx-new-category-form').count(), 0);
    await newCat.click();
    await page.locator('.nx-new-category-form input').fill('Rien');
    await page.click('.nx-new-category-form .nx-form-cancel');
    assert.equal(await page.locator('.nx-new-category-form').count(), 0);
    assert.equal(sentSince(app, since, 'cmd_create_category').length, 0);
  } finally {
    await app.close();
  }
});

test('the invite button copies the link, then the bare code, then gives up with a warning', async () => {
  const app = await openApp(browser);
  try {
    const { page, context } = app;
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: ORIGIN });
    const s = settingsRecord({ inviteCode: 'A B&C' });
    await enterNexus(app, s);
    await page.click('#nexus-header .nx-invite-btn');
    await waitForToast(page, '✅ Lien copié !');
    await waitForToast(page, 'Partage ce lien pour rejoindre Atelier');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), ORIGIN + '/?join=A%20B%26C');

    await page.evaluate(() => {
      const real = navigator.clipboard.writeText.bind(navigator.clipboard);
      let calls = 0;
      navigator.clipboard.writeText = (t) => (++calls === 1 ? Promise.reject(new Error('refus')) : real(t));
    });
    await page.click('#nexus-header .nx-invite-btn');
    await waitForToast(page, '✅ Code copié !');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'A B&C');

    await page.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new Error('refus')); });
    await page.click('#nexus-header .nx-invite-btn');
    await waitForToast(page, 'Impossible de copier automatiquement.');

    await enterNexus(app, settingsRecord({ inviteCode: '' }));
    await page.click('#nexus-header .nx-invite-btn');
    await waitForToast(page, "Ce serveur n'a pas encore de code d'invitation.");
  } finally {
    await app.close();
  }
});

test('a new init_nexus keeps the voice view while a voice room is active', async () => {
  const app = await openApp(browser);
  try {
    const { page } = app;
    await enterNexus(app, settingsRecord());
    assert.equal(await isShown(page, '#main-chat'), true);
    await page.evaluate(() => {
      activeVoiceRoom = 'voice_Atelier_salon-vocal';
      document.getElementById('main-chat').style.display = 'none';
      document.getElementById('voice-chat-area').style.display = 'flex';
    });
    const voiceUsers = [
      { room: 'voice_Atelier_salon-vocal', user: 'bob', display_name: 'Bob', avatar: '' },
      { room: 'voice_Atelier_salon-vocal', user: 'carol', display_name: 'Carol', avatar: '/api/files/c.png' },
      { room: 'voice_Atelier_musique', user: 'dave', display_name: 'Dave', avatar: '' },
    ];
    await page.evaluate(() => { voiceChannelParticipants.voice_Ailleurs_x = [{ username: 'old' }]; });
    await enterNexus(app, settingsRecord(), { voice_users: voiceUsers });
    assert.equal(await isShown(page, '#main-chat'), false);
    assert.equal(await isShown(page, '#voice-chat-area'), true);
    // The participant map is rebuilt from the message, everything else forgotten.
    assert.deepEqual(await page.evaluate(() => voiceChannelParticipants), {
      'voice_Atelier_salon-vocal': [
        { username: 'bob', display_name: 'Bob', avatar: '' },
        { username: 'carol', display_name: 'Carol', avatar: '/api/files/c.png' },
      ],
      voice_Atelier_musique: [{ username: 'dave', display_name: 'Dave', avatar: '' }],
    });
  } finally {
    await app.close();
  }
});
