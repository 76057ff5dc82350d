// The friends panel: tabs, requests, presence dots, user search with paging.

import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, HOSTILE, assertNoPwn } from './fixture.mjs';
import { openHome, friend, sentSince, waitForToast } from './conversations-helpers.mjs';

let browser;
let app;

before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });
afterEach(async () => { await app?.close(); });

const FRIENDS = [
  friend('bob', { display_name: 'Bob', current_status: 'online', custom_note: 'en réunion', last_activity: '2026-03-01T10:00:00' }),
  friend('carol', { display_name: 'Carol', current_status: 'dnd', last_activity: '2026-03-03T10:00:00' }),
  friend('frank', { display_name: 'Frank', current_status: undefined }),
  friend('gus', { display_name: 'Gus', current_status: 'offline' }),
  friend('dan', { status: 'pending', direction: 'incoming' }),
  friend('erin', { display_name: 'Erin', status: 'pending', direction: 'outgoing' }),
];

const cards = (page) => page.$$eval('#friends-content .friend-card', (cs) => cs.map((c) => ({
  name: c.querySelector('.friend-card-name').textContent,
  dot: c.querySelector('.status-dot')?.className.replace('status-dot ', '') ?? null,
  extra: [...c.querySelectorAll('.friend-card-note, .friend-card-mark, .friend-card-waiting, button')].map((e) => e.textContent),
})));

async function openFriends(page) {
  await page.evaluate(() => switchNexus('Accueil'));
}

test('tabs: online counts idle and do-not-disturb, all lists every friend, pending shows both directions', async () => {
  app = await openHome(browser, { home: { friends: FRIENDS } });
  const { page } = app;
  await openFriends(page);
  assert.equal(await page.getAttribute('#tab-online', 'class'), 'friends-tab active');
  assert.deepEqual(await cards(page), [
    { name: 'Carol', dot: 'status-dnd', extra: ['💬 Message'] },
    { name: 'Bob', dot: 'status-online', extra: ['en réunion', '💬 Message'] },
  ]);
  await page.click('#tab-all');
  assert.deepEqual((await cards(page)).map((c) => [c.name, c.dot]),
    [['Carol', 'status-dnd'], ['Bob', 'status-online'], ['Frank', 'status-offline'], ['Gus', 'status-offline']]);
  assert.equal(await page.getAttribute('#tab-online', 'class'), 'friends-tab');

  await page.click('#tab-pending');
  assert.deepEqual(await cards(page), [
    { name: 'dan', dot: 'status-online', extra: ['(Reçue)', '✔', '✖'] },
    { name: 'Erin', dot: 'status-online', extra: ['(Envoyée)', 'Attente'] },
  ]);
  const since = app.ws.sent.length;
  await page.click('#friends-content button[title="Accepter"]');
  await page.click('#friends-content button[title="Refuser"]');
  await app.ws.waitFor('cmd_reject_friend', () => true, { since });
  assert.deepEqual(sentSince(app, since).filter((f) => /_friend$/.test(f.type)),
    [{ type: 'cmd_accept_friend', username: 'dan' }, { type: 'cmd_reject_friend', username: 'dan' }]);

  // A refresh while at home redraws the selected tab with the new statuses.
  app.ws.push({ type: 'sync_friends', friends: [friend('bob', { display_name: 'Bob', current_status: 'idle' })] });
  await page.waitForFunction(() => document.querySelectorAll('#friends-content .friend-card').length === 0);
  assert.equal(await page.innerText('#friends-content'), 'Aucune demande.');
  await page.click('#tab-online');
  assert.deepEqual((await cards(page)).map((c) => c.dot), ['status-idle']);
  app.ws.push({ type: 'sync_sidebar', friends: [friend('bob', { current_status: 'offline' })] });
  await page.waitForSelector('#friends-content >> text=Aucun ami en ligne. 💤');
  app.ws.push({ type: 'sync_sidebar', friends: [] });
  await page.click('#tab-all');
  assert.equal(await page.innerText('#friends-content'), 'Personne ici... 😢');
});

test('"💬 Message" and a name open the conversation and the profile', async () => {
  app = await openHome(browser, { home: { friends: FRIENDS } });
  const { page } = app;
  await openFriends(page);
  let since = app.ws.sent.length;
  await page.click('#friends-content .friend-card-name >> text=Bob');
  assert.deepEqual(await app.ws.waitFor('cmd_get_profile', () => true, { since }), { type: 'cmd_get_profile', username: 'bob' });
  since = app.ws.sent.length;
  await page.click('#friends-content .friend-card >> nth=1 >> text=💬 Message');
  assert.deepEqual(await app.ws.waitFor('switch_room', () => true, { since }), { type: 'switch_room', nexus: 'MP', channel: 'bob' });
  assert.equal(await page.isVisible('#home-chat-area'), true);
});

test('presence colours follow the theme', async () => {
  app = await openHome(browser, { home: { friends: FRIENDS }, theme: 'dark' });
  const { page } = app;
  const colours = () => page.evaluate(() => ['online', 'idle', 'dnd', 'offline'].map((s) => {
    const dot = document.createElement('span');
    dot.className = 'status-dot status-' + s;
    document.body.append(dot);
    const c = getComputedStyle(dot).backgroundColor;
    dot.remove();
    return c;
  }));
  assert.deepEqual(await colours(), ['rgb(76, 200, 130)', 'rgb(217, 168, 48)', 'rgb(224, 94, 82)', 'rgb(90, 110, 92)']);
  await page.evaluate(() => toggleTheme());
  assert.deepEqual(await colours(), ['rgb(30, 158, 92)', 'rgb(184, 125, 8)', 'rgb(192, 60, 50)', 'rgb(128, 144, 128)']);
});

const users = (from, n) => Array.from({ length: n }, (_, i) => ({ username: `user${from + i}`, display_name: i % 2 ? '' : `Nom ${from + i}`, avatar: '' }));

test('search: each keystroke from offset 0, pages of 10 appended on scrolling to the end', async () => {
  app = await openHome(browser, { home: { friends: FRIENDS } });
  const { page } = app;
  await openFriends(page);
  await page.click('#tab-add');
  assert.equal(await page.getAttribute('#add-friend-input', 'placeholder'), 'Pseudo de ton ami');
  let since = app.ws.sent.length;
  await page.locator('#add-friend-input').pressSequentially('use');
  await app.ws.waitFor('cmd_search_users', (f) => f.query === 'use', { since });
  assert.deepEqual(sentSince(app, since, 'cmd_search_users'), [
    { type: 'cmd_search_users', query: 'u', offset: 0 },
    { type: 'cmd_search_users', query: 'us', offset: 0 },
    { type: 'cmd_search_users', query: 'use', offset: 0 },
  ]);
  app.ws.push({ type: 'search_users_result', users: users(0, 10), offset: 0 });
  await page.waitForFunction(() => document.querySelectorAll('#search-results-list .search-result-row').length === 10);
  const first = await page.$eval('#search-results-list .search-result-row', (r) => r.innerText.replace(/\s+/g, ' ').trim());
  assert.equal(first, 'US Nom 0 @user0 👉');
  assert.equal(await page.evaluate(() => searchOffset), 10);

  since = app.ws.sent.length;
  await page.$eval('#search-results-list', (l) => { l.style.maxHeight = '200px'; l.scrollTop = l.scrollHeight; });
  assert.deepEqual(await app.ws.waitFor('cmd_search_users', () => true, { since }), { type: 'cmd_search_users', query: 'use', offset: 10 });
  app.ws.push({ type: 'search_users_result', users: users(10, 3), offset: 10 });
  await page.waitForFunction(() => document.querySelectorAll('#search-results-list .search-result-row').length === 13);
  assert.equal(await page.evaluate(() => searchOffset), 20);
  app.ws.push({ type: 'search_users_result', users: [], offset: 20 });
  await page.waitForFunction(() => searchOffset === 30);
  assert.equal(await page.locator('#search-results-list .search-result-row').count(), 13, 'an empty later page appends nothing');

  since = app.ws.sent.length;
  await page.click('#search-results-list .search-result-row >> nth=11');
  assert.deepEqual(await app.ws.waitFor('cmd_get_profile', () => true, { since }), { type: 'cmd_get_profile', username: 'user11' });

  await page.fill('#add-friend-input', 'personne');
  assert.equal(await page.locator('#search-results-list .search-result-row').count(), 0, 'a new search empties the list');
  app.ws.push({ type: 'search_users_result', users: [], offset: 0 });
  await page.waitForSelector('#search-results-list >> text=Aucun utilisateur trouvé.');

  since = app.ws.sent.length;
  await page.fill('#add-friend-input', '   ');
  await page.click('#friends-content >> text=Rechercher');
  assert.equal(sentSince(app, since, 'cmd_search_users').length, 0, 'a blank field sends nothing');
});

test('adding from a search with an introduction: prompt, request, follow, toast, new search', async () => {
  app = await openHome(browser, { home: { friends: FRIENDS } });
  const { page } = app;
  await openFriends(page);
  await page.click('#tab-add');
  await page.fill('#add-friend-input', 'hu');
  await page.evaluate(() => searchUserAddFriend('hugo'));
  assert.equal(await page.innerText('#modal-prompt-title'), "Demande d'ami");
  assert.equal(await page.innerText('#modal-prompt-message'), "Message d'introduction à hugo (optionnel) :");
  assert.equal(await page.getAttribute('#modal-prompt-input', 'placeholder'), 'Bonjour...');
  const since = app.ws.sent.length;
  await page.click('#modal-prompt >> text=OK');
  await app.ws.waitFor('cmd_search_users', () => true, { since });
  assert.deepEqual(sentSince(app, since), [
    { type: 'cmd_add_friend', username: 'hugo', initial_message: '' },
    { type: 'cmd_toggle_follow', username: 'hugo' },
    { type: 'cmd_search_users', query: 'hu', offset: 0 },
  ]);
  await waitForToast(page, 'Demande envoyée', 'Demande d\'ami envoyée à hugo');
});

test('hostile search results display literally', async () => {
  app = await openHome(browser, { home: { friends: FRIENDS } });
  const { page } = app;
  await openFriends(page);
  await page.click('#tab-add');
  await page.fill('#add-friend-input', 'x');
  app.ws.push({ type: 'search_users_result', offset: 0, users: HOSTILE.map((h, i) => ({ username: `h${i}`, display_name: h.text, avatar: h.text })) });
  await page.waitForFunction((n) => document.querySelectorAll('#search-results-list .search-result-row').length === n, HOSTILE.length);
  const names = await page.$$eval('#search-results-list .friend-card-name', (els) => els.map((e) => e.textContent));
  assert.deepEqual(names, HOSTILE.map((h) => h.text));
  await page.evaluate(() => document.querySelectorAll('#search-results-list *').forEach((el) => el.dispatchEvent(new Event('mouseover'))));
  await assertNoPwn(page);
});
