// The settings view: who may open it, its tabs and Escape, the permission
// flags and test, the role editor round trip, and the member and invite tabs.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, assertAxeClean } from './fixture.mjs';
import { PERM, MEMBER_MASK, settingsRecord, enterNexus, openApp, sentSince, waitForToast, isShown } from './nexus-fixture.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const panelShown = (page) => isShown(page, '#modal-nexus-settings');

test('permission flags, labels and the permission test', async () => {
  const app = await openApp(browser);
  try {
    const { page } = app;
    const table = await page.evaluate(() => ({
      flags: Object.entries(NEXUS_PERMISSION_FLAGS),
      labels: Object.entries(NEXUS_PERMISSION_LABELS),
    }));
    assert.deepEqual(table.flags, Object.entries(PERM));
    assert.equal(table.flags.reduce((a, [, v]) => a | v, 0), 1048575);
    assert.deepEqual(table.labels.map(([k]) => k), Object.keys(PERM));
    assert.deepEqual(table.labels.map(([, l]) => l), [
      'Administrateur', 'Administrer le serveur', 'Gerer les roles', 'Gerer les salons', 'Gerer les categories',
      'Gerer les invitations', 'Voir le serveur', 'Voir les salons', 'Envoyer des messages', 'Supprimer ses messages',
      'Supprimer les messages des autres', 'Joindre des fichiers', 'Ajouter des reactions', 'Mentionner @everyone',
      'Gerer les membres', 'Exclure des membres', 'Bannir des membres', 'Rejoindre le vocal', 'Parler en vocal',
      'Voir les logs sensibles',
    ]);

    await enterNexus(app, settingsRecord({ perms: PERM.kick_members | PERM.send_messages }));
    const cases = [
      ['kick_members', undefined, true],
      ['kick_members', 0, false],
      ['kick_members', null, true],
      ['ban_members', undefined, false],
      ['view_audit', 1, true],
      ['manage_server', 1, true],
      ['manage_server', PERM.manage_roles, false],
      ['delete_any_messages', PERM.delete_any_messages, true],
      ['no_such_key', PERM.send_messages, false],
      ['no_such_key', 1, true],
    ];
    for (const [key, mask, expected] of cases) {
      const got = await page.evaluate(([k, m, useArg]) => (useArg ? hasNexusPermission(k, m) : hasNexusPermission(k)), [key, mask, mask !== undefined]);
      assert.equal(got, expected, `${key} against ${mask}`);
    }
    assert.deepEqual(await page.evaluate(() => formatPermissionBadges(1)),
      ['Administrateur', 'Administrer le serveur', 'Gerer les roles', 'Gerer les salons', 'Gerer les categories', 'Gerer les invitations']);
    assert.deepEqual(await page.evaluate((m) => formatPermissionBadges(m), PERM.send_messages | PERM.view_audit), ['Envoyer des messages', 'Voir les logs sensibles']);
  } finally {
    await app.close();
  }
});

test('who may open the settings view; opening asks once; tabs; Escape closes', async () => {
  const app = await openApp(browser);
  try {
    const { page } = app;
    // Managers by bit alone (manage_channels) are refused: the view is for owners and administrators.
    for (const rec of [settingsRecord({ perms: MEMBER_MASK }), settingsRecord({ perms: PERM.manage_channels, top: 'Gestion' })]) {
      await enterNexus(app, rec);
      const since = app.ws.sent.length;
      await page.click('#nexus-header .nx-settings-btn');
      await waitForToast(page, 'Seuls les administrateurs peuvent modifier les paramètres du serveur.');
      assert.equal(await panelShown(page), false);
      assert.equal(sentSince(app, since, 'cmd_get_nexus_settings').length, 0);
    }

    const allowed = [
      ['administrator bit', settingsRecord({ perms: PERM.administrator, top: 'Chef' }), {}],
      ['top role admin', settingsRecord({ perms: 0, top: 'admin' }), {}],
      ['owner', settingsRecord({ perms: 0, owner: 'alice' }), {}],
      ['site administrator', settingsRecord({ perms: 0 }), { is_admin: true }],
    ];
    for (const [name, rec, user] of allowed) {
      await page.evaluate((u) => Object.assign(currentUser, { is_admin: false }, u), user);
      await enterNexus(app, rec);
      const since = app.ws.sent.length;
      await page.click('#nexus-header .nx-settings-btn');
      await page.waitForFunction(() => getComputedStyle(document.getElementById('modal-nexus-settings')).display !== 'none');
      const f = await app.ws.waitFor('cmd_get_nexus_settings', () => true, { since, timeout: 15000 });
      assert.deepEqual(f, { type: 'cmd_get_nexus_settings', nexus: 'Atelier' }, name);
      assert.equal(sentSince(app, since, 'cmd_get_nexus_settings').length, 1, name);
      assert.equal(await page.textContent('#ns-server-name-label'), 'Atelier');
      assert.equal(await page.getAttribute('#ns-tab-overview', 'class'), 'ns-tab active');
      await page.keyboard.press('Escape');
      assert.equal(await panelShown(page), false, name);
    }

    // Nothing loaded yet: the view opens on the nexus name and the service decides.
    await page.evaluate(() => { currentNexusSettings = null; openNexusSettings(); });
    assert.equal(await panelShown(page), true);
    assert.equal(await page.textContent('#ns-server-name-label'), 'Atelier');

    // Exactly one tab button and one panel are active, the matching pair.
    for (const tab of ['structure', 'roles', 'members', 'invites', 'overview']) {
      await page.click(`#ns-tab-${tab}`);
      const active = await page.evaluate(() => ({
        tabs: Array.from(document.querySelectorAll('.ns-tab.active')).map((b) => b.dataset.tab),
        panels: Array.from(document.querySelectorAll('.ns-panel.active')).map((p) => p.dataset.tab),
        shown: Array.from(document.querySelectorAll('.ns-panel')).filter((p) => getComputedStyle(p).display !== 'none').map((p) => p.dataset.tab),
      }));
      assert.deepEqual(active, { tabs: [tab], panels: [tab], shown: [tab] });
    }
    assert.deepEqual(await page.$$eval('.ns-tab', (els) => els.map((e) => e.textContent)), ['Aperçu', 'Salons', 'Rôles', 'Membres', 'Invitations']);
    await page.click('.ns-close-btn');
    assert.equal(await panelShown(page), false);

    // Settings arriving while the view is closed open it, on the tab last shown.
    await page.evaluate(() => switchNexusSettingsTab('roles'));
    const since = app.ws.sent.length;
    app.ws.push({ type: 'nexus_settings_data', data: settingsRecord({ perms: PERM.administrator, name: 'Atelier' }) });
    await page.waitForFunction(() => getComputedStyle(document.getElementById('modal-nexus-settings')).display !== 'none');
    assert.equal(await page.getAttribute('#ns-tab-roles', 'class'), 'ns-tab active');
    await app.ws.waitFor('cmd_get_nexus_settings', () => true, { since, timeout: 15000 });
  } finally {
    await app.close();
  }
});

test('role editor: administrator mask ticks every box and saves as 1048575; positions decide editing', async () => {
  const app = await openApp(browser);
  try {
    const { page } = app;
    const s = settingsRecord({ perms: PERM.manage_roles, top: 'Modo', topPosition: 5, owner: 'bob' });
    await enterNexus(app, s);
    await page.evaluate(() => { currentUser.is_admin = true; });
    await page.click('#nexus-header .nx-settings-btn');
    app.ws.push({ type: 'nexus_settings_data', data: s });
    await page.click('#ns-tab-roles');

    // Rows in record order, with "Configurer" below the user's position and for @everyone.
    const rows = await page.$$eval('#ns-roles-list .ns-role-row', (els) => els.map((e) => ({
      id: e.dataset.roleId,
      name: e.querySelector('.ns-role-name').textContent,
      tags: Array.from(e.querySelectorAll('.ns-role-tags .ns-tag')).map((t) => t.textContent),
      button: e.querySelector('.ns-role-actions .ns-btn-secondary').textContent,
      del: !!e.querySelector('.ns-btn-danger-outline'),
      color: e.querySelector('.ns-role-name').style.color,
    })));
    assert.deepEqual(rows, [
      { id: '1', name: '@everyone', tags: ['Position 0', '4 membres', 'Systeme'], button: 'Configurer', del: false, color: 'rgb(153, 170, 181)' },
      { id: '2', name: 'Owner', tags: ['Position 100', '1 membre', 'Systeme'], button: 'Voir', del: false, color: 'rgb(240, 71, 71)' },
      { id: '3', name: 'Modo', tags: ['Position 5', '1 membre'], button: 'Voir', del: false, color: 'rgb(59, 165, 93)' },
      { id: '4', name: 'Helper', tags: ['Position 3', '2 membres'], button: 'Configurer', del: true, color: 'rgb(250, 166, 26)' },
      { id: '5', name: 'Admin', tags: ['Position 50', '0 membre'], button: 'Voir', del: false, color: 'rgb(88, 101, 242)' },
    ]);
    assert.deepEqual(await page.evaluate(() => getAssignableRoles().map((r) => r.name)), ['Helper']);

    // Admin (mask 1): every box ticked, but not editable at position 50.
    await page.click('#ns-roles-list .ns-role-row[data-role-id="5"]');
    let editor = await page.evaluate(() => ({
      ticked: document.querySelectorAll('#ns-role-edit-perms input:checked').length,
      disabled: document.querySelectorAll('#ns-role-edit-perms input:disabled').length,
      save: document.getElementById('ns-role-save-btn').disabled,
      name: document.getElementById('ns-role-edit-name').value,
      selected: Array.from(document.querySelectorAll('#ns-roles-list .ns-role-row.selected')).map((r) => r.dataset.roleId),
    }));
    assert.deepEqual(editor, { ticked: 20, disabled: 20, save: true, name: 'Admin', selected: ['5'] });

    // @everyone: editable, name locked (system), colour locked.
    await page.click('#ns-roles-list .ns-role-row[data-role-id="1"] .ns-btn-secondary');
    editor = await page.evaluate(() => ({
      nameDisabled: document.getElementById('ns-role-edit-name').disabled,
      colorDisabled: document.getElementById('ns-role-edit-color').disabled,
      save: document.getElementById('ns-role-save-btn').disabled,
      ticked: Array.from(document.querySelectorAll('#ns-role-edit-perms input:checked')).map((i) => i.dataset.perm),
    }));
    assert.deepEqual(editor, { nameDisabled: true, colorDisabled: true, save: false, ticked: ['view_server', 'view_channel', 'send_messages', 'delete_own_messages'] });

    // Round trip on Helper: change name, colour and boxes, then save.
    await page.click('#ns-roles-list .ns-role-row[data-role-id="4"]');
    await page.fill('#ns-role-edit-name', '  Aide ');
    await page.evaluate(() => { document.getElementById('ns-role-edit-color').value = '#123456'; });
    await page.uncheck('#ns-role-edit-perms input[data-perm="send_messages"]');
    await page.check('#ns-role-edit-perms input[data-perm="delete_any_messages"]');
    await page.check('#ns-role-edit-perms input[data-perm="attach_files"]');
    let since = app.ws.sent.length;
    await page.click('#ns-role-save-btn');
    let f = await app.ws.waitFor('cmd_update_role', () => true, { since, timeout: 15000 });
    assert.deepEqual(f, { type: 'cmd_update_role', role_id: 4, name: 'Aide', color: '#123456', permissions: PERM.delete_any_messages | PERM.attach_files });

    // The service sends the new record: the editor shows it again from the record.
    const updated = structuredClone(s);
    Object.assign(updated.roles[3], { name: 'Aide', color: '#123456', permissions: f.permissions });
    app.ws.push({ type: 'nexus_settings_data', data: updated });
    await page.waitForFunction(() => document.getElementById('ns-role-edit-name').value === 'Aide');
    assert.equal(await page.evaluate(() => getSelectedRolePermissions('ns-role-edit-perms')), PERM.delete_any_messages | PERM.attach_files);
    assert.equal(await page.evaluate(() => selectedNexusRoleId), 4);
    assert.deepEqual(await page.evaluate(() => window.currentNexusRoles.map((r) => [r.type, r.id, r.name, r.color])),
      [['role', 1, '@everyone', '#99aab5'], ['role', 2, 'Owner', '#f04747'], ['role', 3, 'Modo', '#3ba55d'], ['role', 4, 'Aide', '#123456'], ['role', 5, 'Admin', '#5865f2']]);

    // An administrator role saved unchanged sends every bit.
    const adminRecord = settingsRecord({ perms: PERM.administrator, top: 'Owner', topPosition: 100, owner: 'alice' });
    app.ws.push({ type: 'nexus_settings_data', data: adminRecord });
    await page.waitForFunction(() => currentNexusSettings.my_top_role_position === 100);
    await page.click('#ns-roles-list .ns-role-row[data-role-id="5"]');
    since = app.ws.sent.length;
    await page.click('#ns-role-save-btn');
    f = await app.ws.waitFor('cmd_update_role', () => true, { since, timeout: 15000 });
    assert.equal(f.permissions, 1048575);

    // When the role open in the editor disappears, the next drawing resets the editor.
    const without = structuredClone(adminRecord);
    without.roles = without.roles.filter((r) => r.id !== 5);
    app.ws.push({ type: 'nexus_settings_data', data: without });
    await page.waitForFunction(() => selectedNexusRoleId === null);
    assert.deepEqual(await page.evaluate(() => [
      document.getElementById('ns-role-edit-id').value, document.getElementById('ns-role-edit-name').value,
      document.getElementById('ns-role-edit-color').value, document.getElementById('ns-role-save-btn').disabled,
      document.querySelectorAll('#ns-role-edit-perms input:checked').length,
    ]), ['', '', '#99aab5', true, 0]);

    // Reset button and the zero id send nothing.
    since = app.ws.sent.length;
    await page.click('#ns-roles-list .ns-role-row[data-role-id="4"]');
    await page.click('#ns-panel-roles .ns-card-actions .btn-secondary');
    await page.evaluate(() => saveNexusRoleEdits());
    assert.equal(sentSince(app, since, 'cmd_update_role').length, 0);
    // An empty role name creates nothing.
    await page.fill('#ns-role-create-name', '   ');
    await page.click('#ns-panel-roles .ns-grid .ns-card:first-child .btn-primary');
    assert.equal(sentSince(app, since, 'cmd_create_role').length, 0);
  } finally {
    await app.close();
  }
});

test('member tab: cards, assignable roles, search by name or username in any case; empty invites', async () => {
  const app = await openApp(browser);
  try {
    const { page } = app;
    const s = settingsRecord({ perms: PERM.administrator, top: 'Modo', topPosition: 5 });
    s.invites = [];
    await enterNexus(app, s);
    await page.click('#nexus-header .nx-settings-btn');
    await page.click('#ns-tab-members');
    const cards = await page.$$eval('.ns-member-card', (els) => els.map((e) => ({
      user: e.dataset.username,
      name: e.querySelector('.ns-member-name').textContent,
      sub: e.querySelector('.ns-member-sub').textContent,
      badge: e.querySelector('.ns-top-role').textContent,
      roles: Array.from(e.querySelectorAll('.ns-member-roles > *')).map((r) => r.textContent),
      options: Array.from(e.querySelectorAll('select option')).map((o) => o.textContent),
      select: !e.querySelector('select').disabled,
      remove: Array.from(e.querySelectorAll('.ns-remove-role')).map((b) => b.textContent),
      kick: !!e.querySelector('.ns-kick'),
      transfer: !!e.querySelector('.ns-transfer'),
    })));
    assert.deepEqual(cards, [
      { user: 'bob', name: 'Bob', sub: '@bob · online', badge: 'Owner', roles: ['Owner'], options: ['Attribuer un role', 'Helper'], select: false, remove: [], kick: false, transfer: false },
      { user: 'alice', name: 'Alice', sub: '@alice · online', badge: 'Modo', roles: ['Modo'], options: ['Attribuer un role', 'Helper'], select: false, remove: [], kick: false, transfer: false },
      { user: 'carol', name: 'Carol Martin', sub: '@carol · idle', badge: 'Helper', roles: ['Helper'], options: ['Attribuer un role', 'Helper'], select: true, remove: ['Retirer Helper'], kick: true, transfer: false },
      { user: 'dave', name: 'dave', sub: '@dave · offline', badge: '@everyone', roles: ['Aucun role supplementaire'], options: ['Attribuer un role', 'Helper'], select: true, remove: [], kick: true, transfer: false },
    ]);
    // The top-role badge: role colour with a border of the same colour at one third opacity.
    const badge = await page.$eval('.ns-member-card[data-username="carol"] .ns-top-role', (b) => [b.style.color, b.style.borderColor]);
    assert.deepEqual(badge, ['rgb(250, 166, 26)', 'rgba(250, 166, 26, 0.333)']);

    for (const [query, expected] of [['MART', ['carol']], ['  DaVe ', ['dave']], ['a', ['alice', 'carol', 'dave']], ['', ['bob', 'alice', 'carol', 'dave']], ['zz', []]]) {
      await page.fill('#ns-member-search', query);
      const users = await page.$$eval('.ns-member-card', (els) => els.map((e) => e.dataset.username));
      assert.deepEqual(users, expected, query);
    }

    await page.click('#ns-tab-invites');
    assert.equal(await page.textContent('#ns-invites-list'), 'Aucune invitation active.');
  } finally {
    await app.close();
  }
});

test("the delete control on others' messages follows delete_any_messages of the open nexus", async () => {
  const app = await openApp(browser);
  try {
    const { page } = app;
    const messages = [
      { id: 1, author: 'bob', display_name: 'Bob', avatar: '', content: 'salut', created_at: '2026-12-15 08:00:00' },
      { id: 2, author: 'alice', display_name: 'Alice', avatar: '', content: 'coucou', created_at: '2026-12-15 08:01:00' },
    ];
    // The action bar of a row is built when the pointer first reaches it.
    const controls = async () => {
      for (const id of ['1', '2']) await page.hover(`#chat-box .message[data-msg-id="${id}"]`);
      return page.$$eval('#chat-box .message', (rows) => rows.map((r) => [r.dataset.msgId, !!r.querySelector('[data-action="delete"]')]));
    };
    for (const [perms, othersDeletable] of [[MEMBER_MASK, false], [MEMBER_MASK | PERM.delete_any_messages, true], [PERM.administrator, true]]) {
      await enterNexus(app, settingsRecord({ perms }), { messages });
      await page.waitForSelector('#chat-box .message[data-msg-id="2"]');
      assert.deepEqual(await controls(), [['1', othersDeletable], ['2', true]], String(perms));
    }
  } finally {
    await app.close();
  }
});

test('nexus view, settings tabs, dialogs, menu and switcher have named controls and labelled fields (axe)', async () => {
  const app = await openApp(browser);
  try {
    const { page } = app;
    const s = settingsRecord({ perms: PERM.administrator, top: 'Owner', topPosition: 100, owner: 'alice' });
    await enterNexus(app, s);
    app.ws.push({ type: 'presence', users: [{ username: 'bob', display_name: 'Bob', status: 'online', is_owner: true }] });
    await page.waitForSelector('#members-list .member');
    const steps = [
      ['#nexus-view', () => {}],
      ['#modal-nexus-settings', () => openNexusSettings()],
      ['#modal-nexus-settings', () => switchNexusSettingsTab('structure')],
      ['#modal-nexus-settings', () => { switchNexusSettingsTab('roles'); selectNexusRoleForEdit(3); }],
      ['#modal-nexus-settings', () => switchNexusSettingsTab('members')],
      ['#modal-nexus-settings', () => switchNexusSettingsTab('invites')],
      ['#modal-create-nexus', () => { closeModal(); openModal('create-nexus'); }],
      ['#modal-join-nexus', () => { closeModal(); openModal('join-nexus'); }],
      ['#modal-create-channel', () => { closeModal(); openModal('create-channel'); }],
      ['#modal-category-settings', () => { closeModal(); openCategorySettings(10, 'Général'); }],
      ['#modal-confirm-nexus-leave', () => { closeModal(); leaveNexus(); }],
      ['#nx-context-menu', () => { closeModal(); NexusContextMenu.showMemberMenu(new MouseEvent('contextmenu', { clientX: 400, clientY: 300 }), { username: 'bob' }, true, true); }],
      ['#quick-switcher-overlay', () => { NexusContextMenu.hide(); NexusQuickSwitcher.show(); }],
    ];
    await assertAxeClean(page, steps, ['button-name', 'label', 'image-alt', 'link-name', 'select-name', 'aria-valid-attr', 'aria-required-children', 'duplicate-id-aria', 'nested-interactive']);
  } finally {
    await app.close();
  }
});
