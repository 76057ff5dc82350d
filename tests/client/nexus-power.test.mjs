// Right-click menus, drag-and-drop reordering and the quick switcher.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, ORIGIN } from './fixture.mjs';
import { PERM, MEMBER_MASK, settingsRecord, enterNexus, openApp, sentSince, waitForToast, isShown } from './nexus-fixture.mjs';

// Right-clicks and lets the menu's listeners settle: they are installed on the
// turn after the menu opens, so that the opening press does not close it.
async function rightClick(page, selector) {
  await page.click(selector, { button: 'right' });
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
}

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const REORDER = ['channel_reorder', 'category_reorder'];

// The open menu as a list: '---' for separators, '[label]' for the section,
// the label of each entry with a '!' for danger entries.
function menu(page) {
  return page.evaluate(() => {
    const m = document.getElementById('nx-context-menu');
    if (!m || m.style.display === 'none') return null;
    return Array.from(m.children).map((c) => {
      if (c.classList.contains('nx-cm-separator')) return '---';
      if (c.classList.contains('nx-cm-section')) return `[${c.textContent}]`;
      return c.textContent + (c.classList.contains('danger') ? '!' : '');
    });
  });
}

async function pick(page, label) {
  await page.click(`#nx-context-menu .nx-cm-item:has-text("${label}")`);
}

test('channel and nexus menus follow the manager and owner tests', async () => {
  const app = await openApp(browser);
  try {
    const { page } = app;
    await enterNexus(app, settingsRecord({ perms: MEMBER_MASK }));
    await rightClick(page, '.channel[data-channel-name="salon-vocal"]');
    assert.deepEqual(await menu(page), ['[🔊 salon-vocal]', '---', 'Marquer comme lu', "Copier l'ID du salon"]);
    await page.keyboard.press('Escape');
    assert.equal(await menu(page), null);

    await rightClick(page, '#nexus-Atelier');
    assert.deepEqual(await menu(page), ['[Atelier]', '---', 'Marquer tout comme lu', "Copier l'ID du serveur", '---', 'Quitter le serveur!']);
    await page.mouse.click(700, 400);
    assert.equal(await menu(page), null);
    // The icon of a nexus the user owns offers its settings.
    await rightClick(page, '#nexus-Jeux');
    assert.deepEqual(await menu(page), ['[Jeux]', '---', 'Marquer tout comme lu', "Copier l'ID du serveur", '---', 'Paramètres du serveur', 'Quitter le serveur!']);
    await page.keyboard.press('Escape');
    // Plain string entries are never marked as owned.
    await rightClick(page, '#nexus-Ancien');
    assert.equal((await menu(page)).includes('Paramètres du serveur'), false);
    await page.keyboard.press('Escape');

    await enterNexus(app, settingsRecord({ perms: PERM.manage_channels, top: 'Gestion' }));
    await rightClick(page, '.channel[data-channel-name="annonces"]');
    assert.deepEqual(await menu(page), ['[# annonces]', '---', 'Marquer comme lu', "Copier l'ID du salon", '---', 'Modifier le salon', 'Supprimer le salon!']);
    await pick(page, 'Modifier le salon');
    await waitForToast(page, 'Ouvrir les paramètres du serveur pour modifier');

    // The server header menu is owned for owner-like users.
    await enterNexus(app, settingsRecord({ perms: 0, top: 'Admin' }));
    await rightClick(page, '#nexus-header .nexus-server-btn');
    assert.deepEqual(await menu(page), ['[Atelier]', '---', 'Marquer tout comme lu', "Copier l'ID du serveur", '---', 'Paramètres du serveur', 'Quitter le serveur!']);
    await page.keyboard.press('Escape');
  } finally {
    await app.close();
  }
});

const MEMBER_MENU_CASES = [
  { manage: false, ban: false, tail: [] },
  { manage: true, ban: false, tail: ['---', 'Gérer les rôles', 'Expulser du serveur!'] },
  { manage: false, ban: true, tail: ['---', 'Bannir du serveur!'] },
  { manage: true, ban: true, tail: ['---', 'Gérer les rôles', 'Expulser du serveur!', 'Bannir du serveur!'] },
];

test('member menu entries by permission, and the messages its entries send', async () => {
  const app = await openApp(browser);
  try {
    const { page } = app;
    const head = ['[Carol Martin]', '---', 'Voir le profil', 'Envoyer un message', "Copier l'ID utilisateur"];
    for (const c of MEMBER_MENU_CASES) {
      const perms = (c.manage ? PERM.manage_members : 0) | (c.ban ? PERM.ban_members : 0) | PERM.send_messages;
      await enterNexus(app, settingsRecord({ perms }));
      app.ws.push({ type: 'presence', users: [{ username: 'carol', display_name: 'Carol Martin', status: 'online', top_role_name: 'Helper', top_role_color: '#faa61a' }] });
      await page.waitForSelector('#members-list .member[data-username="carol"]');
      await rightClick(page, '#members-list .member[data-username="carol"]');
      assert.deepEqual(await menu(page), head.concat(c.tail), JSON.stringify(c));
      await page.keyboard.press('Escape');
    }

    // Both flags: kick and ban go out with the target and the open nexus's name; a refusal sends nothing.
    await rightClick(page, '#members-list .member[data-username="carol"]');
    let since = app.ws.sent.length;
    page.once('dialog', (d) => { assert.equal(d.message(), 'Expulser carol du serveur ?'); d.dismiss(); });
    await pick(page, 'Expulser du serveur');
    assert.equal(sentSince(app, since, 'kick_member').length, 0);

    await rightClick(page, '#members-list .member[data-username="carol"]');
    page.once('dialog', (d) => d.accept());
    await pick(page, 'Expulser du serveur');
    assert.deepEqual(await app.ws.waitFor('kick_member', () => true, { since, timeout: 15000 }), { type: 'kick_member', target: 'carol', nexus: 'Atelier' });

    await rightClick(page, '#members-list .member[data-username="carol"]');
    page.once('dialog', (d) => { assert.equal(d.message(), 'Bannir carol du serveur ? Il ne pourra plus rejoindre.'); d.accept(); });
    await pick(page, 'Bannir du serveur');
    assert.deepEqual(await app.ws.waitFor('ban_member', () => true, { since, timeout: 15000 }), { type: 'ban_member', target: 'carol', nexus: 'Atelier' });

    // Copying the user id.
    await app.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: ORIGIN });
    await rightClick(page, '#members-list .member[data-username="carol"]');
    await pick(page, "Copier l'ID utilisateur");
    await waitForToast(page, 'ID copié !');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'carol');
    await page.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new Error('refus')); });
    await rightClick(page, '#members-list .member[data-username="carol"]');
    await pick(page, "Copier l'ID utilisateur");
    await waitForToast(page, 'Erreur copie');
  } finally {
    await app.close();
  }
});

test('channel menu deletion, nexus menu read mark and leaving another nexus, menu placement', async () => {
  const app = await openApp(browser);
  try {
    const { page } = app;
    await page.evaluate(() => unreadNexuses.add('Ancien'));
    await enterNexus(app, settingsRecord({ perms: PERM.administrator, top: 'Chef' }));

    let since = app.ws.sent.length;
    await rightClick(page, '.channel[data-channel-name="staff"]');
    page.once('dialog', (d) => { assert.equal(d.message(), 'Supprimer le salon "staff" ? Cette action est irréversible.'); d.dismiss(); });
    await pick(page, 'Supprimer le salon');
    await rightClick(page, '.channel[data-channel-name="staff"]');
    page.once('dialog', (d) => d.accept());
    await pick(page, 'Supprimer le salon');
    const del = await app.ws.waitFor('delete_channel', () => true, { since, timeout: 15000 });
    assert.deepEqual(del, { type: 'delete_channel', channel_id: 102, nexus_id: 7 });
    assert.equal(sentSince(app, since, 'delete_channel').length, 1);
    assert.equal(sentSince(app, since, 'cmd_delete_channel').length, 0);

    // "Marquer tout comme lu" removes the bubble only; the next drawing shows it again.
    await rightClick(page, '#nexus-Ancien');
    await pick(page, 'Marquer tout comme lu');
    assert.equal(await page.locator('#nexus-Ancien .nexus-notif-bubble').count(), 0);
    assert.equal(await page.evaluate(() => unreadNexuses.has('Ancien')), true);
    await enterNexus(app, settingsRecord({ perms: PERM.administrator, top: 'Chef' }));
    assert.equal(await page.locator('#nexus-Ancien .nexus-notif-bubble').count(), 1);

    // Leaving from another nexus's icon enters that nexus first, so the
    // confirmation and the command concern the nexus that was clicked.
    since = app.ws.sent.length;
    await rightClick(page, '#nexus-Jeux');
    await pick(page, 'Quitter le serveur');
    assert.deepEqual(await app.ws.waitFor('switch_room', () => true, { since, timeout: 15000 }), { type: 'switch_room', nexus: 'Jeux', channel: '' });
    assert.equal(await page.textContent('#nexus-leave-label'), 'Veux-tu vraiment quitter "Jeux" ?');
    await page.click('#modal-confirm-nexus-leave .btn-danger');
    await app.ws.waitFor('cmd_leave_nexus', () => true, { since, timeout: 15000 });
    const order = app.ws.sent.slice(since).map((f) => f.type).filter((t) => t === 'switch_room' || t === 'cmd_leave_nexus');
    assert.deepEqual(order, ['switch_room', 'cmd_leave_nexus']);

    // Near the bottom-right corner the menu stays 8 pixels inside the window.
    await enterNexus(app, settingsRecord({ perms: PERM.administrator, top: 'Chef' }));
    await page.evaluate(() => {
      const ev = new MouseEvent('contextmenu', { clientX: 1275, clientY: 795, bubbles: true, cancelable: true });
      NexusContextMenu.showChannelMenu(ev, { id: 1, name: 'x', type: 'text', nexus_id: 7 }, true);
    });
    const box = await page.$eval('#nx-context-menu', (m) => m.getBoundingClientRect().toJSON());
    assert.equal(Math.round(box.right), 1280 - 8);
    assert.equal(Math.round(box.bottom), 800 - 8);
    await page.evaluate(() => {
      const ev = new MouseEvent('contextmenu', { clientX: 2, clientY: 3, bubbles: true, cancelable: true });
      NexusContextMenu.showChannelMenu(ev, { id: 1, name: 'x', type: 'text', nexus_id: 7 }, true);
    });
    const top = await page.$eval('#nx-context-menu', (m) => m.getBoundingClientRect().toJSON());
    assert.deepEqual([top.left, top.top], [8, 8]);
    assert.equal(await page.locator('#nx-context-menu').count(), 1);
  } finally {
    await app.close();
  }
});

async function drag(page, source, target, where) {
  const from = await page.locator(source).boundingBox();
  const to = await page.locator(target).boundingBox();
  const y = where === 'top' ? to.y + 2 : where === 'bottom' ? to.y + to.height - 2 : to.y + to.height / 2;
  await page.mouse.move(from.x + 20, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(from.x + 24, from.y + from.height / 2 + 4, { steps: 2 });
  await page.mouse.move(to.x + 30, y, { steps: 6 });
  const line = await page.evaluate(() => {
    const l = document.getElementById('nx-drop-line');
    return l && l.style.display !== 'none' ? l.getBoundingClientRect().toJSON() : null;
  });
  await page.mouse.up();
  return line;
}

async function oneReorder(app, act) {
  const since = app.ws.sent.length;
  const line = await act();
  await app.page.waitForFunction(() => !document.querySelector('.dragging'));
  const frames = app.ws.sent.slice(since).filter((f) => REORDER.includes(f.type));
  return { frames, line };
}

test('drag and drop sends exactly one reorder message with the position among the others', async () => {
  const app = await openApp(browser);
  try {
    const { page } = app;
    await enterNexus(app, settingsRecord({ perms: PERM.manage_channels, top: 'Gestion' }));

    // The second of three rows dropped below the third: position 2.
    let r = await oneReorder(app, () => drag(page, '.channel[data-channel-name="annonces"]', '.channel[data-channel-name="staff"]', 'bottom'));
    assert.deepEqual(r.frames, [{ type: 'channel_reorder', nexus_id: 7, channel_id: 101, new_category_id: 10, new_position: 2 }]);
    const staff = await page.locator('.channel[data-channel-name="staff"]').boundingBox();
    assert.ok(r.line, 'the insertion line is shown while dragging');
    assert.equal(Math.round(r.line.top), Math.round(staff.y + staff.height - 1));
    assert.equal(Math.round(r.line.height), 2);

    // Into another category, above the middle of its first row: that category and 0.
    r = await oneReorder(app, () => drag(page, '.channel[data-channel-name="musique"]', '.channel[data-channel-name="discussion"]', 'top'));
    assert.deepEqual(r.frames, [{ type: 'channel_reorder', nexus_id: 7, channel_id: 111, new_category_id: 10, new_position: 0 }]);

    // Below every row of another category: the number of its rows.
    r = await oneReorder(app, () => drag(page, '.channel[data-channel-name="idees"]', '.channel[data-channel-name="musique"]', 'bottom'));
    assert.deepEqual(r.frames, [{ type: 'channel_reorder', nexus_id: 7, channel_id: 120, new_category_id: 11, new_position: 2 }]);

    // A category above the first header: 0.
    r = await oneReorder(app, () => drag(page, '.category-header[data-category-id="12"]', '.category-header[data-category-id="10"]', 'top'));
    assert.deepEqual(r.frames, [{ type: 'category_reorder', nexus_id: 7, category_id: 12, new_position: 0 }]);

    // A category dropped on a channel list still reorders the category.
    r = await oneReorder(app, () => drag(page, '.category-header[data-category-id="10"]', '.channel[data-channel-name="musique"]', 'middle'));
    assert.deepEqual(r.frames, [{ type: 'category_reorder', nexus_id: 7, category_id: 10, new_position: 1 }]);

    // Dropped outside any zone: nothing.
    r = await oneReorder(app, () => drag(page, '.channel[data-channel-name="staff"]', '#chat-box', 'middle'));
    assert.deepEqual(r.frames, []);
    assert.equal(await page.locator('.drag-over').count(), 0);
    assert.equal(await page.$eval('#nx-drop-line', (l) => l.style.display), 'none');

    // A folded category cannot receive a drop.
    await page.click('.category-header[data-category-id="11"]');
    r = await oneReorder(app, () => drag(page, '.channel[data-channel-name="staff"]', '.category-header[data-category-id="11"]', 'bottom'));
    assert.equal(r.frames.filter((f) => f.type === 'channel_reorder').length, 0);
  } finally {
    await app.close();
  }
});

test('quick switcher: Ctrl+K, search over nexuses and drawn channels, keys, opening', async () => {
  const app = await openApp(browser);
  try {
    const { page } = app;
    await page.evaluate(() => { currentUser.account_type = 'enterprise'; });
    await enterNexus(app, settingsRecord());
    const results = () => page.$$eval('#quick-switcher-overlay .qs-results > *', (els) => els.map((e) => {
      if (e.classList.contains('qs-section')) return `== ${e.textContent}`;
      if (e.classList.contains('qs-empty')) return `!! ${e.textContent}`;
      return `${e.querySelector('.qs-icon').textContent}|${e.querySelector('.qs-name').textContent}|${e.querySelector('.qs-caption').textContent}${e.classList.contains('qs-selected') ? ' *' : ''}`;
    }));

    await page.keyboard.press('Control+k');
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'quick-switcher-input');
    assert.equal(await page.getAttribute('#quick-switcher-overlay', 'aria-label'), 'Recherche rapide');
    assert.equal(await page.getAttribute('#quick-switcher-input', 'placeholder'), 'Sauter vers un serveur ou un salon…');
    assert.deepEqual(await results(), [
      '== Serveurs', 'A|Atelier|Serveur *', 'J|Jeux|Serveur', 'A|Ancien|Serveur',
      '== Salons — Atelier', '#|discussion|Général', '#|annonces|Général', '#|staff|Général',
      '🔊|salon-vocal|Vocal', '🔊|musique|Vocal', '📋|idees|Forum',
    ]);
    assert.deepEqual(await page.$$eval('.qs-footer .qs-hint', (els) => els.map((e) => e.textContent)), ['↑↓ naviguer', 'Entrée ouvrir', 'Échap fermer']);

    await page.fill('#quick-switcher-input', '  MU ');
    assert.deepEqual(await results(), ['== Salons — Atelier', '🔊|musique|Vocal *']);
    await page.fill('#quick-switcher-input', 'zz<b>');
    assert.deepEqual(await results(), ['!! Aucun résultat pour « zz<b> »']);

    // Keys: down stops at the last, up at the first; Enter opens the selection.
    await page.fill('#quick-switcher-input', 'e');
    assert.deepEqual(await results(), [
      '== Serveurs', 'A|Atelier|Serveur *', 'J|Jeux|Serveur', 'A|Ancien|Serveur',
      '== Salons — Atelier', '#|annonces|Général', '🔊|musique|Vocal', '📋|idees|Forum',
    ]);
    for (let i = 0; i < 8; i++) await page.keyboard.press('ArrowDown');
    assert.equal((await results()).at(-1), '📋|idees|Forum *');
    for (let i = 0; i < 8; i++) await page.keyboard.press('ArrowUp');
    assert.equal((await results())[1], 'A|Atelier|Serveur *');
    await page.keyboard.press('ArrowDown');
    let since = app.ws.sent.length;
    await page.keyboard.press('Enter');
    assert.deepEqual(await app.ws.waitFor('switch_room', () => true, { since, timeout: 15000 }), { type: 'switch_room', nexus: 'Jeux', channel: '' });
    assert.equal(await isShown(page, '#quick-switcher-overlay'), false);

    // A channel opens as the sidebar opens it; the mouse selects and clicks.
    await enterNexus(app, settingsRecord());
    await page.click('.channel-header button[title="Recherche (Ctrl+K)"]');
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'quick-switcher-input');
    await page.hover('#quick-switcher-overlay .qs-result:has-text("annonces")');
    assert.ok((await results()).includes('#|annonces|Général *'));
    since = app.ws.sent.length;
    await page.click('#quick-switcher-overlay .qs-result:has-text("annonces")');
    assert.deepEqual(await app.ws.waitFor('switch_room', () => true, { since, timeout: 15000 }), { type: 'switch_room', nexus: 'Atelier', channel: 'annonces' });

    // Escape, a press outside the panel, and Ctrl+K again close it.
    for (const close of [() => page.keyboard.press('Escape'), () => page.mouse.click(5, 5), () => page.keyboard.press('Control+k')]) {
      await page.keyboard.press('Control+k');
      await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'quick-switcher-input');
      await close();
      assert.equal(await isShown(page, '#quick-switcher-overlay'), false);
    }

    // Typing in the composer: Ctrl+K does nothing.
    await page.focus('#chat-input');
    await page.keyboard.press('Control+k');
    assert.equal(await isShown(page, '#quick-switcher-overlay'), false);
  } finally {
    await app.close();
  }
});
