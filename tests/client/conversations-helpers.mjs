// Shared set-up for the conversation tests: a signed-in "alice" on the home
// view of the fake service, and helpers to open rooms with given messages.

import { openClient } from './fixture.mjs';

export const ALICE = { username: 'alice', token: 't0k', display_name: 'Alice', status: 'online' };

export function friend(username, extra = {}) {
  return { username, display_name: '', avatar: '', status: 'accepted', current_status: 'online', custom_note: '', ...extra };
}

export function msg(id, author, content, extra = {}) {
  return { id, author, display_name: author[0].toUpperCase() + author.slice(1), avatar: '', content, created_at: '2026-03-01T10:00:00', ...extra };
}

export async function openHome(browser, { home = {}, ...options } = {}) {
  const app = await openClient(browser, {
    session: ALICE,
    waitForApp: true,
    home: { friends: [friend('bob', { display_name: 'Bob' })], groups: [], requests: { received: [], sent: [] }, ...home },
    ...options,
  });
  // Toasts leave after 5 s; on a busy machine a check can come later, so
  // every toast shown is written down as it appears.
  await app.page.evaluate(() => {
    window.__toastLog = [];
    new MutationObserver((records) => records.forEach((r) => r.addedNodes.forEach((n) => {
      if (n.classList && n.classList.contains('toast')) {
        window.__toastLog.push([n.querySelector('.toast-title').textContent, n.querySelector('.toast-message').textContent]);
      }
    }))).observe(document.getElementById('toast-container'), { childList: true });
  });
  return app;
}

export async function toastLog(page) {
  return page.evaluate(() => window.__toastLog.slice());
}

export async function waitForToast(page, title, message) {
  await page.waitForFunction(([t, m]) => window.__toastLog.some(([tt, mm]) => (t === null || tt === t) && (m === null || mm === m)),
    [title ?? null, message ?? null]);
}

// Clicks the toast in the same task that finds it, so it cannot expire in between.
export async function clickToast(page, message) {
  await page.waitForFunction((m) => {
    const toast = [...document.querySelectorAll('.toast')].find((t) => t.querySelector('.toast-message').textContent === m);
    if (toast) toast.click();
    return !!toast;
  }, message);
}

// Opens the direct conversation with `username` the way the UI does and
// answers it like the service.
export async function enterMP(app, username, messages = []) {
  const since = app.ws.sent.length;
  await app.page.evaluate((u) => switchMP(u), username);
  await app.ws.waitFor('switch_room', (f) => f.nexus === 'MP' && f.channel === username, { since });
  app.ws.push({ type: 'init_mp', target: username, display_target: '', messages, voice_users: [] });
  await app.page.waitForFunction((n) => document.querySelectorAll('#mp-chat-box .message').length === n
    && getComputedStyle(document.getElementById('home-chat-area')).display !== 'none', messages.length);
}

export async function enterGroup(app, group, { members = [], messages = [], owner = false } = {}) {
  const since = app.ws.sent.length;
  await app.page.evaluate((id) => switchGroup(id), group.id);
  await app.ws.waitFor('switch_room', (f) => f.nexus === 'GROUP' && f.channel === String(group.id), { since });
  app.ws.push({
    type: 'init_group', target: String(group.id), display_target: group.name, members,
    owner_id: owner ? 1 : 2, my_id: 1, messages,
  });
  await app.page.waitForFunction((n) => document.querySelectorAll('#mp-chat-box .message').length === n, messages.length);
}

// Frames the client sent from index `since`, of one type, or of every type
// but the heartbeat, which may fall anywhere on a slow machine.
export function sentSince(app, since, type) {
  return app.ws.sent.slice(since).filter((f) => (type ? f.type === type : f.type !== 'ping'));
}

export async function textOf(page, selector) {
  return page.$eval(selector, (el) => el.innerText);
}
