// Every nexus command's wire form as the controls send it, the dialogs'
// refusals, and the answers that move the user into a nexus or home.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './fixture.mjs';
import { PERM, settingsRecord, enterNexus, openApp, sentSince, waitForToast, isShown } from './nexus-fixture.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

// Runs `act`, then returns the one frame of `type` it sent (failing when it
// sent none or several).
async function sentBy(app, type, act) {
  const since = app.ws.sent.length;
  await act();
  const frame = await app.ws.waitFor(type, () => true, { since, timeout: 15000 });
  await app.page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.equal(sentSince(app, since, type).length, 1, `exactly one ${type}`);
  return frame;
}

async function confirmDialog(page, { title, message, accept = true }) {
  await page.waitForFunction(() => getComputedStyle(document.getElementById('modal-confirm')).display !== 'none');
  assert.equal(await page.textContent('#modal-confirm-title'), title);
  assert.equal(await page.textContent('#modal-confirm-message'), message);
  if (accept) await page.click('#modal-confirm-ok');
  else await page.click('#modal-confirm .btn-secondary');
}

test('creating and joining a nexus: trimmed fields, refusals of empty names, cleared dialogs', async () => {
  const app = await openApp(browser);
  try {
    const { page } = app;
    await page.click('#nexus-bar [title="Créer un Nexus"]');
    assert.equal(await isShown(page, '#modal-create-nexus'), true);

    let since = app.ws.sent.length;
    await page.fill('#new-nexus-name', '   ');
    await page.click('#modal-create-nexus .btn-primary');
    await waitForToast(page, '⚠️ Nom requis');
    await waitForToast(page, 'Le nom du serveur ne peut pas être vide !');
    assert.equal(sentSince(app, since, 'cmd_create_nexus').length, 0);
    assert.equal(await isShown(page, '#modal-create-nexus'), true);

    await page.fill('#new-nexus-name', '  Club Lecture ');
    await page.fill('#new-nexus-icon', ' https://img.test/c.png ');
    await page.fill('#new-nexus-description', '  Des livres  ');
    await page.selectOption('#new-nexus-public', 'false');
    await page.selectOption('#new-nexus-category', 'study');
    const frame = await sentBy(app, 'cmd_create_nexus', () => page.click('#modal-create-nexus .btn-primary'));
    assert.deepEqual(frame, {
      type: 'cmd_create_nexus', name: 'Club Lecture', is_public: false, category: 'study',
      description: 'Des livres', icon_url: 'https://img.test/c.png',
    });
    assert.equal(await isShown(page, '#modal-create-nexus'), false);
    assert.deepEqual(await page.evaluate(() => ['new-nexus-name', 'new-nexus-icon', 'new-nexus-description'].map((id) => document.getElementById(id).value)), ['', '', '']);
    assert.deepEqual(await page.$$eval('#new-nexus-category option', (os) => os.map((o) => [o.value, o.textContent])), [
      ['general', 'Général / Communauté'], ['entertainment', 'Jeux & Divertissement'], ['professional', 'Pro & Séries'], ['study', 'Étude & Focus'],
    ]);

    // The service answers with nexus_joined: the client enters the new nexus.
    since = app.ws.sent.length;
    app.ws.push({ type: 'nexus_joined', name: 'Club Lecture' });
    const sw = await app.ws.waitFor('switch_room', (f) => f.nexus === 'Club Lecture', { since, timeout: 15000 });
    assert.deepEqual(sw, { type: 'switch_room', nexus: 'Club Lecture', channel: '' });
    assert.equal(await page.evaluate(() => currentNexus), 'Club Lecture');
    assert.equal(await isShown(page, '#nexus-view'), true);

    // Join by code.
    await page.evaluate(() => openModal('join-nexus'));
    since = app.ws.sent.length;
    await page.fill('#join-nexus-input', ' ');
    await page.click('#modal-join-nexus .btn-primary');
    await waitForToast(page, '⚠️ Champ vide');
    await waitForToast(page, 'Veuillez entrer un nom ou un code !');
    assert.equal(sentSince(app, since, 'cmd_join_nexus').length, 0);
    await page.fill('#join-nexus-input', '  K3Y-42 ');
    const join = await sentBy(app, 'cmd_join_nexus', () => page.press('#join-nexus-input', 'Enter'));
    assert.deepEqual(join, { type: 'cmd_join_nexus', name: 'K3Y-42' });
    assert.equal(await isShown(page, '#modal-join-nexus'), false);
    assert.equal(await page.inputValue('#join-nexus-input'), '');
  } finally {
    await app.close();
  }
});

test('with the real-time channel closed the create and join dialogs send nothing and stay open', async () => {
  const app = await openApp(browser);
  try {
    const { page } = app;
    // Keep the channel closed for the whole test: no reconnection attempt,
    // hence no give-up and sign-out however long the steps below take.
    await page.evaluate(() => { window.connectToServer = () => {}; });
    await app.ws.close(1006);
    await page.waitForFunction(() => !socket || socket.readyState !== WebSocket.OPEN);
    const since = app.ws.sent.length;
    await page.evaluate(() => openModal('create-nexus'));
    await page.fill('#new-nexus-name', 'Hors ligne');
    await page.click('#modal-create-nexus .btn-primary');
    assert.equal(await isShown(page, '#modal-create-nexus'), true);
    assert.equal(await page.inputValue('#new-nexus-name'), 'Hors ligne');
    await page.evaluate(() => { closeModal(); openModal('join-nexus'); });
    await page.fill('#join-nexus-input', 'CODE');
    await page.click('#modal-join-nexus .btn-primary');
    assert.equal(await isShown(page, '#modal-join-nexus'), true);
    assert.equal(app.ws.sent.slice(since).filter((f) => f.type.startsWith('cmd_')).length, 0);
  } finally {
    await app.close();
  }
});

test('structure commands from the sidebar and the dialogs name no nexus', async () => {
  const app = await openApp(browser);
  try {
    const { page } = app;
    await enterNexus(app, settingsRecord({ perms: PERM.administrator, top: 'Admin', topPosition: 50 }));

    // New channel: lower case, hyphens, integers for the choices.
    await page.click('#channels-list .category-header[data-category-id="11"] .category-add');
    assert.equal(await isShown(page, '#modal-create-channel'), true);
    assert.equal(await page.inputValue('#new-channel-category'), '11');
    await page.fill('#new-channel-name', 'Mon Salon  Cool');
    await page.selectOption('#new-channel-type', 'voice');
    await page.selectOption('#new-channel-category', '10');
    await page.fill('#new-channel-topic', 'Sujet');
    await page.selectOption('#new-channel-role-lock', '3');
    await page.check('#new-channel-readonly');
    let f = await sentBy(app, 'cmd_create_channel', () => page.click('#modal-create-channel .btn-primary'));
    assert.deepEqual(f, {
      type: 'cmd_create_channel', name: 'mon-salon--cool', ch_type: 'voice', category_id: 10,
      topic: 'Sujet', required_role_id: 3, is_read_only: true,
    });
    assert.equal(await isShown(page, '#modal-create-channel'), false);
    // The fields are kept; the empty choices give null.
    await page.evaluate(() => openModal('create-channel'));
    assert.equal(await page.inputValue('#new-channel-name'), 'Mon Salon  Cool');
    await page.selectOption('#new-channel-category', '');
    await page.selectOption('#new-channel-role-lock', '');
    await page.selectOption('#new-channel-type', 'text');
    await page.uncheck('#new-channel-readonly');
    f = await sentBy(app, 'cmd_create_channel', () => page.click('#modal-create-channel .btn-primary'));
    assert.deepEqual(f, {
      type: 'cmd_create_channel', name: 'mon-salon--cool', ch_type: 'text', category_id: null,
      topic: 'Sujet', required_role_id: null, is_read_only: false,
    });
    // An empty name closes the dialog without sending.
    let since = app.ws.sent.length;
    await page.evaluate(() => openModal('create-channel'));
    await page.fill('#new-channel-name', '  ');
    await page.click('#modal-create-channel .btn-primary');
    assert.equal(await isShown(page, '#modal-create-channel'), false);
    assert.equal(sentSince(app, since, 'cmd_create_channel').length, 0);

    // Deleting another channel leaves the view where it is.
    f = await sentBy(app, 'cmd_delete_channel', async () => {
      await page.click('.channel[data-channel-name="annonces"] .channel-delete');
      await confirmDialog(page, { title: 'Supprimer le salon', message: 'Supprimer #annonces définitivement ?' });
    });
    assert.deepEqual(f, { type: 'cmd_delete_channel', name: 'annonces' });
    assert.equal(await page.evaluate(() => currentChannel), 'discussion');

    // Deleting the open channel moves to the first other text channel at once.
    since = app.ws.sent.length;
    f = await sentBy(app, 'cmd_delete_channel', async () => {
      await page.click('.channel[data-channel-name="discussion"] .channel-delete');
      await confirmDialog(page, { title: 'Supprimer le salon', message: 'Supprimer #discussion définitivement ?' });
    });
    assert.deepEqual(f, { type: 'cmd_delete_channel', name: 'discussion' });
    const moved = await app.ws.waitFor('switch_room', () => true, { since, timeout: 15000 });
    assert.deepEqual(moved, { type: 'switch_room', nexus: 'Atelier', channel: 'annonces' });
    assert.equal(await page.textContent('#current-channel-title'), 'annonces');

    // Refusing the confirmation sends nothing.
    since = app.ws.sent.length;
    await page.click('.channel[data-channel-name="staff"] .channel-delete');
    await confirmDialog(page, { title: 'Supprimer le salon', message: 'Supprimer #staff définitivement ?', accept: false });
    assert.equal(sentSince(app, since, 'cmd_delete_channel').length, 0);

    // Category dialog: rename, delete, cancel.
    await page.click('#channels-list .category-header[data-category-id="12"] .category-gear');
    assert.equal(await isShown(page, '#modal-category-settings'), true);
    assert.equal(await page.inputValue('#category-settings-name'), 'Forum');
    await page.fill('#category-settings-name', '  Idées  ');
    f = await sentBy(app, 'cmd_update_category', () => page.press('#category-settings-name', 'Enter'));
    assert.deepEqual(f, { type: 'cmd_update_category', category_id: 12, name: 'Idées' });
    assert.equal(await isShown(page, '#modal-category-settings'), false);

    since = app.ws.sent.length;
    await page.click('#channels-list .category-header[data-category-id="12"] .category-gear');
    await page.click('#modal-category-settings .btn-danger');
    assert.equal(await isShown(page, '#modal-category-settings'), false);
    await confirmDialog(page, { title: 'Supprimer la catégorie', message: 'Supprimer cette catégorie ? Les salons resteront sans catégorie.', accept: false });
    assert.equal(sentSince(app, since, 'cmd_delete_category').length, 0);
    f = await sentBy(app, 'cmd_delete_category', async () => {
      await page.click('#channels-list .category-header[data-category-id="12"] .category-gear');
      await page.click('#modal-category-settings .btn-danger');
      await confirmDialog(page, { title: 'Supprimer la catégorie', message: 'Supprimer cette catégorie ? Les salons resteront sans catégorie.' });
    });
    assert.deepEqual(f, { type: 'cmd_delete_category', category_id: 12 });

    // Deleting the nexus.
    f = await sentBy(app, 'cmd_delete_nexus', async () => {
      await page.evaluate(() => deleteNexus());
      await confirmDialog(page, { title: 'DANGER — Supprimer le serveur', message: 'Supprimer définitivement le serveur "Atelier" et tout son contenu ?' });
    });
    assert.deepEqual(f, { type: 'cmd_delete_nexus' });
  } finally {
    await app.close();
  }
});

test('leaving: the confirmation names the nexus, then nexus_left and nexus_deleted go home', async () => {
  const app = await openApp(browser);
  try {
    const { page } = app;
    await enterNexus(app, settingsRecord());
    await page.click('#nexus-header .nx-leave-btn');
    assert.equal(await isShown(page, '#modal-confirm-nexus-leave'), true);
    assert.equal(await page.textContent('#nexus-leave-label'), 'Veux-tu vraiment quitter "Atelier" ?');
    const f = await sentBy(app, 'cmd_leave_nexus', () => page.click('#modal-confirm-nexus-leave .btn-danger'));
    assert.deepEqual(f, { type: 'cmd_leave_nexus' });
    assert.equal(await isShown(page, '#modal-confirm-nexus-leave'), false);

    app.ws.push({ type: 'nexus_left' });
    await page.waitForFunction(() => currentNexus === 'Accueil');
    assert.equal(await isShown(page, '#home-view'), true);
    assert.equal(await isShown(page, '#nexus-view'), false);
    assert.equal(await page.evaluate(() => currentNexusSettings), null);

    await enterNexus(app, settingsRecord());
    app.ws.push({ type: 'nexus_deleted' });
    await waitForToast(page, '⚠️ Nexus supprimé');
    await waitForToast(page, 'Ce Nexus a été définitivement supprimé.');
    await page.waitForFunction(() => currentNexus === 'Accueil');
    assert.equal(await isShown(page, '#home-view'), true);
  } finally {
    await app.close();
  }
});

test('settings view commands and their wire forms', async () => {
  const app = await openApp(browser);
  try {
    const { page } = app;
    const s = settingsRecord({ perms: PERM.administrator, top: 'Admin', topPosition: 50 });
    await enterNexus(app, s);

    let f = await sentBy(app, 'cmd_get_nexus_settings', () => page.click('#nexus-header .nexus-server-btn'));
    assert.deepEqual(f, { type: 'cmd_get_nexus_settings', nexus: 'Atelier' });
    app.ws.push({ type: 'nexus_settings_data', data: s });

    // Overview.
    assert.equal(await page.inputValue('#ns-overview-name'), 'Atelier');
    await page.fill('#ns-overview-name', '  Atelier 2 ');
    await page.fill('#ns-overview-icon', ' /api/files/i.png ');
    await page.fill('#ns-overview-description', ' Nouveau ');
    await page.uncheck('#ns-overview-public');
    f = await sentBy(app, 'cmd_update_nexus_overview', () => page.click('#ns-panel-overview .btn-primary'));
    assert.deepEqual(f, { type: 'cmd_update_nexus_overview', name: 'Atelier 2', icon_url: '/api/files/i.png', description: 'Nouveau', is_public: false });

    // Structure.
    await page.click('#ns-tab-structure');
    await page.fill('#ns-new-category-name', '  Archives ');
    f = await sentBy(app, 'cmd_create_category', () => page.click('#ns-panel-structure .ns-inline .btn-primary'));
    assert.deepEqual(f, { type: 'cmd_create_category', name: 'Archives' });
    assert.equal(await page.inputValue('#ns-new-category-name'), '');
    await page.fill('#settings-new-channel-name', 'Salle Deux');
    await page.selectOption('#settings-new-channel-type', 'voice');
    await page.selectOption('#settings-new-channel-category', '11');
    await page.fill('#settings-new-channel-topic', 'On cause');
    await page.selectOption('#settings-new-channel-role', '4');
    await page.check('#settings-new-channel-readonly');
    f = await sentBy(app, 'cmd_create_channel', () => page.click('#ns-panel-structure .ns-card:nth-child(2) .btn-primary'));
    assert.deepEqual(f, { type: 'cmd_create_channel', name: 'salle-deux', ch_type: 'voice', category_id: 11, topic: 'On cause', required_role_id: 4, is_read_only: true });
    assert.deepEqual(await page.evaluate(() => [
      document.getElementById('settings-new-channel-name').value, document.getElementById('settings-new-channel-topic').value,
      document.getElementById('settings-new-channel-readonly').checked, document.getElementById('settings-new-channel-category').value,
    ]), ['', '', false, '11']);
    const rows = await page.$$eval('#ns-structure-list .ns-structure-row', (els) => els.map((e) => e.textContent));
    assert.deepEqual(rows, ['Général# discussion# annonces# staffSupprimer', 'Vocal🔊 salon-vocal🔊 musiqueSupprimer', 'Forum# ideesSupprimer']);
    f = await sentBy(app, 'cmd_delete_category', async () => {
      await page.click('#ns-structure-list .ns-structure-row[data-category-id="11"] button');
      await confirmDialog(page, { title: 'Supprimer la catégorie', message: 'Supprimer cette catégorie ? Les salons resteront sans catégorie.' });
    });
    assert.deepEqual(f, { type: 'cmd_delete_category', category_id: 11 });

    // The confirmation closed every dialog; the next settings reopen the view on its last tab.
    app.ws.push({ type: 'nexus_settings_data', data: s });
    await page.waitForFunction(() => getComputedStyle(document.getElementById('modal-nexus-settings')).display !== 'none');
    assert.equal(await page.getAttribute('#ns-tab-structure', 'class'), 'ns-tab active');

    // Roles.
    await page.click('#ns-tab-roles');
    await page.fill('#ns-role-create-name', '  Lecteur ');
    await page.check('#ns-role-create-perms input[data-perm="send_messages"]');
    await page.check('#ns-role-create-perms input[data-perm="add_reactions"]');
    f = await sentBy(app, 'cmd_create_role', () => page.click('#ns-panel-roles .ns-grid .ns-card:first-child .btn-primary'));
    assert.deepEqual(f, { type: 'cmd_create_role', name: 'Lecteur', color: '#5aa9ff', permissions: PERM.send_messages | PERM.add_reactions });
    assert.equal(await page.inputValue('#ns-role-create-name'), '');
    assert.equal(await page.locator('#ns-role-create-perms input:checked').count(), 0);

    f = await sentBy(app, 'cmd_delete_role', async () => {
      await page.click('#ns-roles-list .ns-role-row[data-role-id="4"] .ns-btn-danger-outline');
      await confirmDialog(page, { title: 'Supprimer le rôle', message: 'Supprimer ce rôle définitivement ?' });
    });
    assert.deepEqual(f, { type: 'cmd_delete_role', role_id: 4 });
    app.ws.push({ type: 'nexus_settings_data', data: s });
    await page.waitForFunction(() => getComputedStyle(document.getElementById('modal-nexus-settings')).display !== 'none');

    // Members.
    await page.click('#ns-tab-members');
    f = await sentBy(app, 'cmd_assign_member_role', () => page.selectOption('.ns-member-card[data-username="carol"] select', '3'));
    assert.deepEqual(f, { type: 'cmd_assign_member_role', target_username: 'carol', role_id: 3 });
    assert.equal(await page.inputValue('.ns-member-card[data-username="carol"] select'), '');
    f = await sentBy(app, 'cmd_remove_member_role', () => page.click('.ns-member-card[data-username="carol"] .ns-remove-role'));
    assert.deepEqual(f, { type: 'cmd_remove_member_role', target_username: 'carol', role_id: 4 });
    f = await sentBy(app, 'cmd_kick_nexus_member', async () => {
      await page.click('.ns-member-card[data-username="carol"] .ns-kick');
      await confirmDialog(page, { title: 'Exclure le membre', message: 'Exclure carol du serveur ?' });
    });
    assert.deepEqual(f, { type: 'cmd_kick_nexus_member', target_username: 'carol' });

    // Invitations: unreadable numbers become 0.
    app.ws.push({ type: 'nexus_settings_data', data: s });
    await page.waitForFunction(() => getComputedStyle(document.getElementById('modal-nexus-settings')).display !== 'none');
    await page.click('#ns-tab-invites');
    await page.fill('#ns-invite-max-uses', '5');
    await page.fill('#ns-invite-expires', '');
    f = await sentBy(app, 'cmd_create_invite', () => page.click('#ns-panel-invites .btn-primary'));
    assert.deepEqual(f, { type: 'cmd_create_invite', max_uses: 5, expires_hours: 0 });
    const invites = await page.$$eval('#ns-invites-list .ns-invite-row', (els) => els.map((e) => [e.querySelector('.ns-invite-code').textContent, e.querySelector('.ns-invite-sub').textContent]));
    assert.deepEqual(invites, [['INV42', 'Par bob · 3/∞ utilisations'], ['LIM10', 'Par alice · 1/10 utilisations']]);
  } finally {
    await app.close();
  }
});

test('ownership transfer is offered by the owner only, after confirmation', async () => {
  const app = await openApp(browser);
  try {
    const { page } = app;
    const s = settingsRecord({ perms: PERM.administrator, top: 'Owner', topPosition: 100, owner: 'alice' });
    s.members = s.members.map((m) => ({ ...m, is_owner: m.username === 'alice' }));
    Object.assign(s.members[0], { top_role_name: 'Admin', top_role_color: '#5865f2', top_role_position: 50 });
    Object.assign(s.members[1], { top_role_name: 'Owner', top_role_position: 100 });
    await enterNexus(app, s);
    await page.evaluate(() => openNexusSettings());
    await page.click('#ns-tab-members');
    const cards = await page.$$eval('.ns-member-card', (els) => els.map((e) => ({
      user: e.dataset.username,
      kick: !!e.querySelector('.ns-kick'),
      transfer: !!e.querySelector('.ns-transfer'),
      select: !e.querySelector('select').disabled,
      badge: e.querySelector('.ns-top-role').textContent,
    })));
    assert.deepEqual(cards, [
      { user: 'bob', kick: true, transfer: true, select: true, badge: 'Admin' },
      { user: 'alice', kick: false, transfer: false, select: false, badge: 'Owner' },
      { user: 'carol', kick: true, transfer: true, select: true, badge: 'Helper' },
      { user: 'dave', kick: true, transfer: true, select: true, badge: '@everyone' },
    ]);
    const since = app.ws.sent.length;
    await page.click('.ns-member-card[data-username="carol"] .ns-transfer');
    await confirmDialog(page, { title: 'Transférer la propriété', message: 'Transférer la propriété du serveur à carol ?', accept: false });
    assert.equal(sentSince(app, since, 'cmd_transfer_nexus_owner').length, 0);
    await page.evaluate(() => openNexusSettings());
    await page.click('#ns-tab-members');
    const f = await sentBy(app, 'cmd_transfer_nexus_owner', async () => {
      await page.click('.ns-member-card[data-username="carol"] .ns-transfer');
      await confirmDialog(page, { title: 'Transférer la propriété', message: 'Transférer la propriété du serveur à carol ?' });
    });
    assert.deepEqual(f, { type: 'cmd_transfer_nexus_owner', target_username: 'carol' });
  } finally {
    await app.close();
  }
});
