// Live timeline behaviour: received messages, history paging, edits,
// deletions, reactions, replies, the composer and copying.

import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './fixture.mjs';
import { openHome, enterMP, msg, sentSince, waitForToast } from './conversations-helpers.mjs';

let browser;
let app;

before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });
beforeEach(async () => { app = await openHome(browser); });
afterEach(async () => { await app?.close(); });

const many = (n, from = 1) => Array.from({ length: n }, (_, i) => msg(from + i, i % 2 ? 'alice' : 'bob', `message ${from + i}`));
const offset = () => app.page.evaluate(() => chatOffset);

test('a live message is appended without redrawing the rows already shown', async () => {
  const { page } = app;
  await enterMP(app, 'bob', many(3));
  assert.equal(await offset(), 3);
  await page.evaluate(() => { document.querySelector('#mp-chat-box .message').__mark = 'kept'; });
  app.ws.push({ type: 'chat', author: 'bob', display_name: 'Bob', avatar: '', content: 'nouveau', msg_id: 50, reply_to_msg_id: null });
  app.ws.push({ type: 'chat', author: 'bob', display_name: 'Bob', avatar: '', content: 'sans id' });
  await page.waitForFunction(() => document.querySelectorAll('#mp-chat-box .message').length === 5);
  const state = await page.evaluate(() => {
    const rows = [...document.querySelectorAll('#mp-chat-box .message')];
    rows.forEach((r) => r.dispatchEvent(new MouseEvent('mouseover', { bubbles: true })));
    return {
      kept: rows[0].__mark,
      ids: rows.map((r) => r.getAttribute('data-msg-id')),
      last: rows[4].querySelector('.msg-body').textContent,
      lastActions: [...rows[4].querySelectorAll('.msg-action')].map((b) => b.title),
      lastBar: !!rows[4].querySelector('.reactions-bar'),
      liveActions: [...rows[3].querySelectorAll('.msg-action')].map((b) => b.title),
    };
  });
  assert.equal(state.kept, 'kept');
  assert.deepEqual(state.ids, ['1', '2', '3', '50', null]);
  assert.equal(state.last, 'sans id');
  assert.deepEqual(state.lastActions, ['Copier']);
  assert.equal(state.lastBar, false);
  assert.deepEqual(state.liveActions, ['Répondre', 'Réagir', 'Copier']);
  assert.equal(await offset(), 5);
  await page.waitForFunction(() => { const b = document.getElementById('mp-chat-box'); return b.scrollTop + b.clientHeight >= b.scrollHeight - 2; });
});

test('history: only at the very top, with at least 10 messages, one request at a time, reader kept in place', async () => {
  const { page } = app;
  const scrollTop = () => page.evaluate(() => {
    const b = document.getElementById('mp-chat-box');
    b.scrollTop = 0;
    b.dispatchEvent(new Event('scroll'));
  });
  await enterMP(app, 'bob', many(9, 100));
  let since = app.ws.sent.length;
  await scrollTop();
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  assert.equal(sentSince(app, since, 'load_more_history').length, 0, 'nine messages never page');

  await enterMP(app, 'bob', many(30, 100));
  since = app.ws.sent.length;
  await page.evaluate(() => { const b = document.getElementById('mp-chat-box'); b.scrollTop = 40; b.dispatchEvent(new Event('scroll')); });
  await scrollTop();
  await scrollTop();
  const req = await app.ws.waitFor('load_more_history', () => true, { since });
  assert.deepEqual(req, { type: 'load_more_history', nexus: 'MP', channel: 'bob', offset: 30 });
  assert.equal(sentSince(app, since, 'load_more_history').length, 1, 'a second top scroll waits for the answer');

  const before = await page.evaluate(() => {
    const b = document.getElementById('mp-chat-box');
    b.scrollTop = 0;
    const first = b.querySelector('.message');
    return first.getBoundingClientRect().top - b.getBoundingClientRect().top;
  });
  app.ws.push({ type: 'chat_history_batch', messages: many(20, 70) });
  await page.waitForFunction(() => document.querySelectorAll('#mp-chat-box .message').length === 50);
  const after = await page.evaluate(() => {
    const b = document.getElementById('mp-chat-box');
    const old = b.querySelector('.message[data-msg-id="100"]');
    return {
      top: old.getBoundingClientRect().top - b.getBoundingClientRect().top,
      firstId: b.querySelector('.message').getAttribute('data-msg-id'),
      loading: isLoadingHistory,
      offset: chatOffset,
    };
  });
  assert.ok(Math.abs(after.top - before) <= 1, `row stayed at ${before}px, now ${after.top}px`);
  assert.equal(after.firstId, '70');
  assert.equal(after.loading, false);
  assert.equal(after.offset, 50);

  since = app.ws.sent.length;
  await scrollTop();
  await app.ws.waitFor('load_more_history', (f) => f.offset === 50, { since });
  // The browser's own scroll event may be the one that asks again; either way
  // an empty page must leave the top able to ask once more.
  since = app.ws.sent.length;
  app.ws.push({ type: 'chat_history_batch', messages: [] });
  await page.waitForFunction(() => isLoadingHistory === false);
  await scrollTop();
  await app.ws.waitFor('load_more_history', (f) => f.offset === 50, { since });
});

test('edits, deletions and reactions change only the rows they name', async () => {
  const { page } = app;
  await enterMP(app, 'bob', [msg(1, 'alice', 'avant'), msg(2, 'bob', 'autre', { reactions: [{ emoji: '👍', count: 1, users: ['bob'] }] })]);
  await page.evaluate(() => startEditMessage(1));
  app.ws.push({ type: 'message_edited', msg_id: 1, content: 'après /api/files/x.png' });
  app.ws.push({ type: 'message_edited', msg_id: 1, content: 'encore après' });
  app.ws.push({ type: 'message_edited', msg_id: 999, content: 'pas chargé' });
  await page.waitForFunction(() => document.querySelector('[data-msg-id="1"] .msg-body').innerText === 'encore après');
  const edited = await page.evaluate(() => {
    const row = document.querySelector('[data-msg-id="1"]');
    return {
      marks: row.querySelectorAll('.msg-edited').length,
      mark: row.querySelector('.msg-edited').textContent,
      area: !!row.querySelector('.msg-edit-area'),
      bodyShown: row.querySelector('.msg-body').style.display !== 'none',
      stored: row.getAttribute('data-content'),
    };
  });
  assert.deepEqual(edited, { marks: 1, mark: '(modifié)', area: false, bodyShown: true, stored: 'encore après' });

  app.ws.push({ type: 'message_reaction', msg_id: 2, reactions: [{ emoji: '👍', count: 2, users: ['bob', 'alice'] }, { emoji: '🎉', count: 1, users: ['bob'] }] });
  await page.waitForFunction(() => document.querySelectorAll('[data-msg-id="2"] .reaction-pill').length === 2);
  const pills = await page.$$eval('[data-msg-id="2"] .reaction-pill', (ps) => ps.map((p) => [p.innerText.replace(/\s+/g, ''), p.classList.contains('by-me')]));
  assert.deepEqual(pills, [['👍2', true], ['🎉1', false]]);

  let since = app.ws.sent.length;
  await page.click('[data-msg-id="2"] .reaction-pill >> nth=1');
  assert.deepEqual(await app.ws.waitFor('cmd_react_message', () => true, { since }), { type: 'cmd_react_message', msg_id: 2, msg_type: 'mp', emoji: '🎉' });

  app.ws.push({ type: 'message_deleted', msg_id: 2 });
  await page.waitForFunction(() => !document.querySelector('[data-msg-id="2"]'));
  assert.equal(await offset(), 2, 'a deletion leaves the offset as it was');
});

test('editing from the row: visible text only, Enter saves, Escape cancels, empty stays', async () => {
  const { page } = app;
  await enterMP(app, 'bob', [msg(4, 'alice', 'photo  du\njour /api/files/p.png')]);
  await page.hover('[data-msg-id="4"]');
  await page.click('[data-msg-id="4"] [data-action="edit"]');
  const field = page.locator('[data-msg-id="4"] .msg-edit-input');
  assert.equal(await field.inputValue(), 'photo du\njour');
  assert.equal(await page.locator('[data-msg-id="4"] .msg-edit-hint').innerText(), 'Entrée pour sauvegarder · Échap pour annuler');
  await field.press('Escape');
  assert.equal(await page.locator('[data-msg-id="4"] .msg-edit-area').count(), 0);

  await page.hover('[data-msg-id="4"]');
  await page.click('[data-msg-id="4"] [data-action="edit"]');
  await field.fill('   ');
  let since = app.ws.sent.length;
  await field.press('Enter');
  assert.equal(await page.locator('[data-msg-id="4"] .msg-edit-area').count(), 1, 'an empty edit stays open');
  await field.fill('  corrigé  ');
  await field.press('Enter');
  assert.deepEqual(await app.ws.waitFor('cmd_edit_message', () => true, { since }),
    { type: 'cmd_edit_message', msg_id: 4, msg_type: 'mp', content: 'corrigé' });
  assert.equal(sentSince(app, since, 'chat').length, 0, 'Enter in the edit field does not send a message');
  assert.equal(await page.locator('[data-msg-id="4"] .msg-body').innerText(), 'photo du\njour', 'the body waits for the service');
});

test('deleting asks first and waits for the service', async () => {
  const { page } = app;
  await enterMP(app, 'bob', [msg(5, 'alice', 'à effacer')]);
  await page.hover('[data-msg-id="5"]');
  await page.click('[data-msg-id="5"] [data-action="delete"]');
  await page.waitForSelector('#modal-confirm', { state: 'visible' });
  assert.equal(await page.innerText('#modal-confirm-title'), 'Supprimer le message');
  assert.equal(await page.innerText('#modal-confirm-message'), 'Supprimer ce message définitivement ?');
  const since = app.ws.sent.length;
  await page.click('#modal-confirm-ok');
  assert.deepEqual(await app.ws.waitFor('cmd_delete_message', () => true, { since }), { type: 'cmd_delete_message', msg_id: 5, msg_type: 'mp' });
  assert.equal(await page.locator('[data-msg-id="5"]').count(), 1);
});

test('replying: banner above the composer, the next send carries the reply, quotations scroll', async () => {
  const { page } = app;
  const long = 'Ceci   est une\nréponse très longue qui dépasse largement soixante caractères au total !';
  await enterMP(app, 'bob', [msg(8, 'bob', long), msg(9, 'bob', 'cite', { reply_to_msg_id: 8, reply_author: 'Bob', reply_preview: 'x' }),
    msg(10, 'bob', 'cite loin', { reply_to_msg_id: 1, reply_author: 'Bob', reply_preview: 'y' })]);
  await page.hover('[data-msg-id="8"]');
  await page.click('[data-msg-id="8"] [data-action="reply"]');
  const preview = 'Ceci est une réponse très longue qui dépasse largement soixante caractères au total !'.slice(0, 80);
  assert.deepEqual(await page.evaluate(() => _replyTo), { msgId: 8, author: 'bob', preview });
  const banner = await page.evaluate(() => {
    const b = document.getElementById('reply-banner');
    return { text: b.querySelector('.reply-banner-text').textContent, nextIsRow: b.nextElementSibling.classList.contains('chat-input-row'),
      focused: document.activeElement.id };
  });
  assert.equal(banner.text, '↩ Répondre à bob: ' + preview.slice(0, 60) + '…');
  assert.equal(banner.nextIsRow, true);
  assert.equal(banner.focused, 'mp-chat-input');

  // A GIF sent through the shared send path also carries the reply.
  const since = app.ws.sent.length;
  assert.equal(await page.evaluate(() => sendChatMessage('https://media.example.org/chat.gif')), true);
  assert.deepEqual(await app.ws.waitFor('chat', () => true, { since }),
    { type: 'chat', content: 'https://media.example.org/chat.gif', reply_to_msg_id: 8 });
  assert.equal(await page.locator('#reply-banner').count(), 0);
  assert.equal(await page.evaluate(() => _replyTo), null);

  await page.hover('[data-msg-id="8"]');
  await page.click('[data-msg-id="8"] [data-action="reply"]');
  await page.click('#reply-banner .reply-banner-close');
  assert.equal(await page.evaluate(() => _replyTo), null);

  await page.click('[data-msg-id="9"] .msg-reply-quote');
  await page.waitForSelector('[data-msg-id="8"].msg-highlight');
  await page.click('[data-msg-id="10"] .msg-reply-quote');
  assert.equal(await page.locator('.msg-highlight').count(), 1, 'an unloaded quotation does nothing');
});

test('composer: Enter sends the trimmed text, Shift+Enter breaks the line, blanks send nothing, height follows', async () => {
  const { page } = app;
  await enterMP(app, 'bob', []);
  const input = page.locator('#mp-chat-input');
  await input.click();
  await input.pressSequentially('ligne un');
  await input.press('Shift+Enter');
  await input.pressSequentially('ligne deux  ');
  assert.equal(await input.inputValue(), 'ligne un\nligne deux  ');
  const since = app.ws.sent.length;
  await input.press('Enter');
  assert.deepEqual(await app.ws.waitFor('chat', () => true, { since }), { type: 'chat', content: 'ligne un\nligne deux' });
  assert.equal(await input.inputValue(), '');
  assert.equal(await page.locator('#mp-chat-box .message').count(), 0, 'the message is drawn when the service echoes it');

  await input.fill('   ');
  await input.press('Enter');
  await page.click('.composer-send >> nth=0');
  assert.equal(sentSince(app, since, 'chat').length, 1);

  const base = await input.evaluate((el) => el.offsetHeight);
  await input.fill('a\nb\nc');
  const three = await input.evaluate((el) => el.offsetHeight);
  await input.fill(Array(30).fill('z').join('\n'));
  const tall = await input.evaluate((el) => parseFloat(el.style.height));
  assert.ok(three > base, `three lines (${three}px) are taller than one (${base}px)`);
  assert.equal(tall, 140);

  await input.fill('par le bouton');
  await page.click('#home-chat-area .composer-send');
  await app.ws.waitFor('chat', (f) => f.content === 'par le bouton', { since });
  assert.equal(await input.inputValue(), '');
  assert.equal(await input.evaluate((el) => el.style.height), '');
});

test('YouTube and video players are put in place when their rows come on screen', async () => {
  const { page } = app;
  await enterMP(app, 'bob', [msg(12, 'bob', 'https://youtu.be/dQw4w9WgXcQ'), msg(13, 'bob', '/api/files/clip.mp4'), ...many(60, 14)]);
  assert.equal(await page.locator('[data-msg-id="12"] iframe, [data-msg-id="13"] video').count(), 0, 'rows far above the bottom wait');
  await page.evaluate(() => { document.getElementById('mp-chat-box').scrollTop = 0; });
  await page.waitForSelector('[data-msg-id="12"] .msg-youtube iframe', { state: 'attached' });
  await page.waitForSelector('[data-msg-id="13"] .msg-video video', { state: 'attached' });
  const frame = await page.$eval('[data-msg-id="12"] .msg-youtube iframe', (f) => [f.getAttribute('src'), f.allowFullscreen]);
  assert.deepEqual(frame, ['https://www.youtube.com/embed/dQw4w9WgXcQ', true]);
  const video = await page.$eval('[data-msg-id="13"] .msg-video', (v) => [v.querySelector('video').getAttribute('src'), v.querySelector('video').controls,
    v.querySelector('.msg-download').getAttribute('href'), !!v.querySelector('.msg-video-holder')]);
  assert.deepEqual(video, ['/api/files/clip.mp4?token=ft-test', true, '/api/files/clip.mp4?token=ft-test', false]);
});

test('copying puts the stored content, share marker included, on the clipboard', async () => {
  const { page } = app;
  await app.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: 'https://quorvane.test' });
  await enterMP(app, 'bob', [msg(11, 'bob', 'regarde [shared_post:77] !')]);
  await page.hover('[data-msg-id="11"]');
  await page.click('[data-msg-id="11"] [data-action="copy"]');
  await waitForToast(page, 'Copié', 'Message copié !');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'regarde [shared_post:77] !');
});
