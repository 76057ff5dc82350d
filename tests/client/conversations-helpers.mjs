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
  return openClient(browser, {
    session: ALICE,
    waitForApp: true,
    home: { friends: [friend('bob', { display_name: 'Bob' })], groups: [], requests: { received: [], sent: [] }, ...home },
    ...options,
  });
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

export function sentSince(app, since, type) {
  return app.ws.sent.slice(since).filter((f) => f.type === type);
}

export async function textOf(page, selector) {
  return page.$eval(selector, (el) => el.innerText);
}
