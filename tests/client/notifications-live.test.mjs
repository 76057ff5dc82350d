// Stored notifications in the friends panel, and live notifications turning
// into toasts, unread counters, badges and nexus marks.

import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, HOSTILE, assertNoPwn } from './fixture.mjs';
import { openHome, enterMP, enterGroup, friend, sentSince, toastLog, waitForToast, clickToast } from './conversations-helpers.mjs';

let browser;
let app;

before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });
afterEach(async () => { await app?.close(); });

const RECORDS = [
  { id: 1, type: 'mutual_follow', sender: 'bob', display_name: 'Bob', avatar: '', content: 'vous suit en retour', read: false, created_at: '2026-03-04T08:05:00' },
  { id: 2, type: 'follow_request', sender: 'carol', display_name: '', avatar: '', content: 'veut vous suivre', read: false, created_at: '2026-03-04T09:00:00' },
  { id: 3, type: 'like', sender: 'dan', display_name: 'Dan', avatar: '', content: 'aime votre post', read: true, created_at: '2026-03-01T23:30:00' },
];

const notifBadge = (page) => page.$eval('#badge-notifications', (b) => (b.style.display === 'none' ? null : b.textContent));

async function openNotifications() {
  const { page } = app;
  await page.evaluate(() => switchNexus('Accueil'));
  const since = app.ws.sent.length;
  await page.click('#tab-notifications');
  await app.ws.waitFor('cmd_get_notifications', () => true, { since });
  assert.equal(await page.innerText('#notifications-list'), 'Chargement...');
}

test('stored list: items, badge, marking read, actions and clearing', async () => {
  app = await openHome(browser);
  const { page } = app;
  app.ws.push({ type: 'notifications_list', notifications: RECORDS });
  await openNotifications();
  app.ws.push({ type: 'notifications_list', notifications: RECORDS });
  await page.waitForSelector('#notif-3');
  const items = await page.$$eval('#notifications-list .notif-item', (els) => els.map((e) => ({
    id: e.id,
    opacity: getComputedStyle(e).opacity,
    dot: !!e.querySelector('.notif-dot'),
    sender: e.querySelector('.notif-sender').textContent,
    action: e.querySelector('button')?.textContent ?? null,
    date: e.querySelector('.notif-date').textContent,
  })));
  assert.deepEqual(items.map((i) => [i.id, i.opacity, i.dot, i.sender, i.action]), [
    ['notif-1', '1', true, 'Bob', 'Ajouter en ami'],
    ['notif-2', '1', true, 'carol', "S'abonner en retour"],
    ['notif-3', '0.6', false, 'Dan', null],
  ]);
  assert.equal(items[0].date, new Date('2026-03-04T08:05:00Z').toLocaleString('fr-FR', { day: '2-digit', month: 'short', hour: '2-digit', minute: '2-digit', timeZone: 'Europe/Paris' }));
  assert.match(items[0].date, /04 mars.*09:05/);
  assert.equal(await notifBadge(page), '2');

  let since = app.ws.sent.length;
  await page.click('#notif-2 >> text=S\'abonner en retour');
  assert.deepEqual(await app.ws.waitFor('cmd_toggle_follow', () => true, { since }), { type: 'cmd_toggle_follow', username: 'carol' });
  assert.equal(sentSince(app, since, 'cmd_mark_notification_read').length, 0, 'an action does not mark the item read');
  assert.equal(await notifBadge(page), '2');

  await page.click('#notif-1 .notif-content');
  assert.deepEqual(await app.ws.waitFor('cmd_mark_notification_read', () => true, { since }), { type: 'cmd_mark_notification_read', id: 1 });
  assert.equal(await notifBadge(page), '1');
  assert.equal(await page.$eval('#notif-1', (e) => getComputedStyle(e).opacity), '0.6');
  await page.click('#notif-3');
  await page.click('#notif-1');
  assert.equal(await notifBadge(page), '1', 'read items do not lower the badge');

  since = app.ws.sent.length;
  await page.click('#notif-1 >> text=Ajouter en ami');
  await app.ws.waitFor('cmd_toggle_follow', () => true, { since });
  assert.deepEqual(sentSince(app, since), [
    { type: 'cmd_get_profile', username: 'bob' },
    { type: 'cmd_add_friend', username: 'bob' },
    { type: 'cmd_toggle_follow', username: 'bob' },
  ]);
  await waitForToast(page, 'Ajout ami', 'Demande envoyée !');

  await page.click('#friends-content >> text=Tout supprimer');
  assert.equal(await page.innerText('#modal-confirm-title'), 'Effacer les notifications');
  assert.equal(await page.innerText('#modal-confirm-message'), 'Supprimer toutes tes notifications ?');
  since = app.ws.sent.length;
  await page.click('#modal-confirm-ok');
  await app.ws.waitFor('cmd_clear_notifications', () => true, { since });
  assert.equal(await page.locator('#notifications-list .notif-item').count(), 3, 'the list waits for the service');
  app.ws.push({ type: 'notifications_list', notifications: [] });
  await page.waitForSelector('#notifications-list >> text=Aucune notification. 🎉');
  assert.equal(await notifBadge(page), null);
});

test('live direct and group messages: silent when read on screen, counted and toasted elsewhere', async () => {
  app = await openHome(browser, { home: { friends: [friend('bob', { display_name: 'Bob' })], groups: [{ id: 4, name: 'Équipe' }] } });
  const { page } = app;
  const toasts = () => toastLog(page);
  const counts = () => page.evaluate(() => ({ ...unreadMPs }));

  await enterMP(app, 'bob', []);
  app.ws.push({ type: 'notification', notif_type: 'mp', sender: 'bob', display_name: 'Bob', avatar: '', content: 'vu' });
  app.ws.push({ type: 'notification', notif_type: 'group_msg', sender: 4, display_name: 'Équipe', avatar: '', content: 'réunion' });
  await waitForToast(page, 'Groupe: Équipe');
  assert.deepEqual(await toasts(), [['Groupe: Équipe', 'réunion']]);
  assert.deepEqual(await counts(), { group_4: 1 });
  assert.equal(await page.evaluate(() => lastMessagesCache.group_4.content), 'réunion');
  assert.equal(await page.evaluate(() => 'mine' in lastMessagesCache.group_4), false);

  await enterGroup(app, { id: 4, name: 'Équipe' });
  assert.deepEqual(await counts(), {});
  app.ws.push({ type: 'notification', notif_type: 'group_msg', sender: 4, display_name: 'Équipe', avatar: '', content: 'ici' });
  await page.evaluate(() => openHub());
  app.ws.push({ type: 'notification', notif_type: 'mp', sender: 'bob', display_name: 'Bob', avatar: '', content: 'et là ?' });
  await waitForToast(page, 'Message de Bob', 'et là ?');
  assert.deepEqual(await counts(), { bob: 1 }, 'the group message read on screen counts nothing; the one behind the hub counts');
  assert.deepEqual(await page.evaluate(() => ({ ...lastMessagesCache.dm_bob, time: typeof lastMessagesCache.dm_bob.time })), { content: 'et là ?', time: 'number', mine: false });
  assert.equal(await page.$eval('#badge-home', (b) => b.textContent), '1');
  assert.equal(await page.$eval('#mp-list [data-username="bob"] .mp-unread', (b) => b.textContent), '1');
});

test('friend requests open the pending tab; nexus activity marks other nexuses only', async () => {
  app = await openHome(browser, { home: { nexuses: ['Alpha', 'Beta'], friends: [friend('dan', { status: 'pending', direction: 'incoming' })] } });
  const { page } = app;
  app.ws.push({ type: 'notification', notif_type: 'friend_request', sender: 'dan', display_name: 'Dan', avatar: '', content: 'Salut !' });
  await clickToast(page, 'Salut !');
  await page.waitForFunction(() => document.getElementById('tab-pending').classList.contains('active'));
  assert.equal(await page.isVisible('#home-friends-hub'), true);
  assert.equal(await page.evaluate(() => currentNexus), 'Accueil');

  await page.evaluate(() => { currentNexus = 'Alpha'; });
  app.ws.push({ type: 'notification', notif_type: 'nexus_msg', nexus: 'Alpha' });
  app.ws.push({ type: 'notification', notif_type: 'nexus_msg', nexus: 'Beta' });
  await page.waitForFunction(() => unreadNexuses.has('Beta'));
  assert.deepEqual(await page.evaluate(() => [...unreadNexuses]), ['Beta']);
  assert.deepEqual(await page.$$eval('#dynamic-nexus-list .has-unread', (els) => els.map((e) => e.getAttribute('title'))), ['Beta']);
  assert.equal(await page.$eval('#mob-nexus-badge', (b) => [b.style.display, b.textContent].join('|')), '|1');
  assert.deepEqual((await toastLog(page)).map(([t]) => t), ["Nouvelle demande d'ami"], 'nexus activity raises no toast');
});

test('hostile notification texts display literally', async () => {
  app = await openHome(browser);
  const { page } = app;
  await openNotifications();
  app.ws.push({ type: 'notifications_list', notifications: HOSTILE.map((h, i) => ({ id: i + 1, type: i % 2 ? 'mutual_follow' : 'x', sender: `s${i}`, display_name: h.text, avatar: h.text, content: h.text, read: false, created_at: h.text })) });
  await page.waitForSelector(`#notif-${HOSTILE.length}`);
  const shown = await page.$$eval('#notifications-list .notif-item', (els) => els.map((e) => [e.querySelector('.notif-sender').textContent, e.querySelector('.notif-content').textContent]));
  assert.deepEqual(shown, HOSTILE.map((h) => [h.text, h.text]));
  for (const h of HOSTILE.slice(0, 4)) app.ws.push({ type: 'notification', notif_type: 'mp', sender: 'x', display_name: h.text, avatar: h.text, content: h.text });
  await page.waitForFunction(() => window.__toastLog.length >= 4);
  await page.evaluate(() => document.querySelectorAll('#notifications-list *, .toast *').forEach((el) => el.dispatchEvent(new Event('mouseover'))));
  await assertNoPwn(page);
});
