// Nexus records and page helpers shared by the nexus browser tests.
//
// A nexus is entered the way the service does it: the test pushes an
// `init_nexus` frame (and `presence`, `nexus_settings_data`) through the fake
// socket of fixture.mjs and then looks at the page.

import { openClient } from './fixture.mjs';

export const ME = { username: 'alice', token: 't0k', display_name: 'Alice', status: 'online' };

export const PERM = {
  administrator: 1, manage_server: 2, manage_roles: 4, manage_channels: 8, manage_categories: 16,
  manage_invites: 32, view_server: 64, view_channel: 128, send_messages: 256, delete_own_messages: 512,
  delete_any_messages: 1024, attach_files: 2048, add_reactions: 4096, mention_everyone: 8192,
  manage_members: 16384, kick_members: 32768, ban_members: 65536, connect_voice: 131072,
  speak_voice: 262144, view_audit: 524288,
};
export const MEMBER_MASK = PERM.view_server | PERM.view_channel | PERM.send_messages | PERM.delete_own_messages;

export function roles() {
  return [
    { id: 1, name: '@everyone', color: '#99aab5', position: 0, permissions: MEMBER_MASK, member_count: 4, is_system: true },
    { id: 2, name: 'Owner', color: '#f04747', position: 100, permissions: 1, member_count: 1, is_system: true },
    { id: 3, name: 'Modo', color: '#3ba55d', position: 5, permissions: PERM.manage_members | PERM.kick_members, member_count: 1, is_system: false },
    { id: 4, name: 'Helper', color: '#faa61a', position: 3, permissions: PERM.send_messages, member_count: 2, is_system: false },
    { id: 5, name: 'Admin', color: '#5865f2', position: 50, permissions: 1, member_count: 0, is_system: false },
  ];
}

export function members() {
  return [
    { username: 'bob', display_name: 'Bob', status: 'online', is_owner: true, top_role_name: 'Owner', top_role_color: '#f04747', top_role_position: 100, roles: [{ id: 2, name: 'Owner', color: '#f04747', position: 100, is_system: true }] },
    { username: 'alice', display_name: 'Alice', status: 'online', is_owner: false, top_role_name: 'Modo', top_role_color: '#3ba55d', top_role_position: 5, roles: [{ id: 3, name: 'Modo', color: '#3ba55d', position: 5, is_system: false }] },
    { username: 'carol', display_name: 'Carol Martin', status: 'idle', is_owner: false, top_role_name: 'Helper', top_role_color: '#faa61a', top_role_position: 3, roles: [{ id: 4, name: 'Helper', color: '#faa61a', position: 3, is_system: false }] },
    { username: 'dave', display_name: '', status: 'offline', is_owner: false, top_role_name: '@everyone', top_role_color: '#99aab5', top_role_position: 0, roles: [] },
  ];
}

// A nexus with three categories (text, voice, forum), a read-only channel, a
// role-restricted channel and a topic. `me` decides the user's rights.
export function settingsRecord({ perms = MEMBER_MASK, top = '@everyone', topPosition = 0, owner = 'bob', name = 'Atelier', id = 7, inviteCode = 'INV42' } = {}) {
  return {
    server: { id, name, description: 'Un atelier partagé', icon_url: '', is_public: true, invite_code: inviteCode, owner_username: owner },
    categories: [
      {
        id: 10, name: 'Général', position: 0, channels: [
          { id: 100, name: 'discussion', type: 'text', category_id: 10, position: 0, topic: 'On parle de tout', required_role_id: null, is_read_only: false },
          { id: 101, name: 'annonces', type: 'text', category_id: 10, position: 1, topic: '', required_role_id: null, is_read_only: true },
          { id: 102, name: 'staff', type: 'text', category_id: 10, position: 2, topic: '', required_role_id: 3, is_read_only: false },
        ],
      },
      {
        id: 11, name: 'Vocal', position: 1, channels: [
          { id: 110, name: 'salon-vocal', type: 'voice', category_id: 11, position: 0, topic: '', required_role_id: null, is_read_only: false },
          { id: 111, name: 'musique', type: 'voice', category_id: 11, position: 1, topic: '', required_role_id: null, is_read_only: false },
        ],
      },
      {
        id: 12, name: 'Forum', position: 2, channels: [
          { id: 120, name: 'idees', type: 'forum', category_id: 12, position: 0, topic: '', required_role_id: null, is_read_only: false },
        ],
      },
    ],
    roles: roles(),
    members: members(),
    invites: [
      { code: 'INV42', creator: 'bob', uses: 3, max_uses: 0 },
      { code: 'LIM10', creator: 'alice', uses: 1, max_uses: 10 },
    ],
    my_permissions: perms,
    my_top_role_position: topPosition,
    my_top_role_name: top,
    my_top_role_color: '#3ba55d',
  };
}

export function initNexusFrame(settings, extra = {}) {
  const s = settings;
  return {
    type: 'init_nexus',
    nexus_name: s ? s.server.name : 'Atelier',
    channel_name: 'discussion',
    nexuses: [
      { name: 'Atelier', icon_url: '', category: 'general', id: 7, owner_username: 'bob' },
      { name: 'Jeux', icon_url: '', category: 'entertainment', id: 8, owner_username: 'alice' },
      'Ancien',
    ],
    voice_users: [],
    settings: s,
    permissions: s ? s.my_permissions : 0,
    role: s ? s.my_top_role_name : 'member',
    role_color: s ? s.my_top_role_color : '',
    is_public: true,
    invite_code: s ? s.server.invite_code : '',
    messages: [],
    ...extra,
  };
}

export async function openApp(browser, options = {}) {
  const app = await openClient(browser, {
    session: ME,
    waitForApp: true,
    home: { nexuses: ['Atelier', 'Jeux'], friends: [], groups: [], requests: [] },
    ...options,
  });
  // The first room announcement comes 200 ms after the socket opens.
  await app.ws.waitFor('switch_room', (f) => f.nexus === 'Accueil', { timeout: 15000 });
  return app;
}

// Enters the nexus as the service would and waits for the channel tree.
export async function enterNexus(app, settings, extra = {}) {
  const frame = initNexusFrame(settings, extra);
  // The user's move comes first: switchNexus sets the open nexus and
  // announces it, then the service answers with the nexus's state.
  await app.page.evaluate((name) => { if (currentNexus !== name) switchNexus(name); }, frame.nexus_name);
  app.ws.push(frame);
  await app.page.waitForFunction((name) => {
    const view = document.getElementById('nexus-view');
    const header = document.querySelector('#nexus-header .nexus-server-name');
    return view && getComputedStyle(view).display !== 'none' && header && header.textContent === name;
  }, frame.nexus_name || 'Atelier');
  return frame;
}

// Frames sent from index `since` on, of one type.
export function sentSince(app, since, type) {
  return app.ws.sent.slice(since).filter((f) => f.type === type);
}

export async function toastTexts(page) {
  return page.$$eval('#toast-container .toast', (els) => els.map((e) => e.textContent));
}

export async function waitForToast(page, text) {
  await page.waitForFunction((t) => Array.from(document.querySelectorAll('#toast-container .toast')).some((e) => e.textContent.includes(t)), text);
}

export async function isShown(page, selector) {
  return page.evaluate((sel) => {
    const el = document.querySelector(sel);
    return !!el && getComputedStyle(el).display !== 'none' && el.getClientRects().length > 0;
  }, selector);
}
