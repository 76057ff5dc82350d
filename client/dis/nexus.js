// Quorvane client — nexuses, channels, categories, settings, roles, members.
//
// Everything that comes from the service (names, topics, descriptions, role
// names and colours, member names) is put into the page with textContent or
// setAttribute only. Rows get their listeners as closures; no value from the
// service is ever spliced into markup or into an inline handler.

// ---------------------------------------------------------------------------
// Permission flags. The first script may already have declared them; the
// table here is the single source both names are built from otherwise.

const _NX_PERMISSION_TABLE = [
  ['administrator', 1, 'Administrateur'],
  ['manage_server', 2, 'Administrer le serveur'],
  ['manage_roles', 4, 'Gerer les roles'],
  ['manage_channels', 8, 'Gerer les salons'],
  ['manage_categories', 16, 'Gerer les categories'],
  ['manage_invites', 32, 'Gerer les invitations'],
  ['view_server', 64, 'Voir le serveur'],
  ['view_channel', 128, 'Voir les salons'],
  ['send_messages', 256, 'Envoyer des messages'],
  ['delete_own_messages', 512, 'Supprimer ses messages'],
  ['delete_any_messages', 1024, 'Supprimer les messages des autres'],
  ['attach_files', 2048, 'Joindre des fichiers'],
  ['add_reactions', 4096, 'Ajouter des reactions'],
  ['mention_everyone', 8192, 'Mentionner @everyone'],
  ['manage_members', 16384, 'Gerer les membres'],
  ['kick_members', 32768, 'Exclure des membres'],
  ['ban_members', 65536, 'Bannir des membres'],
  ['connect_voice', 131072, 'Rejoindre le vocal'],
  ['speak_voice', 262144, 'Parler en vocal'],
  ['view_audit', 524288, 'Voir les logs sensibles'],
];

if (typeof NEXUS_PERMISSION_FLAGS === 'undefined') {
  window.NEXUS_PERMISSION_FLAGS = Object.freeze(Object.fromEntries(_NX_PERMISSION_TABLE.map(([k, v]) => [k, v])));
}
if (typeof NEXUS_PERMISSION_LABELS === 'undefined') {
  window.NEXUS_PERMISSION_LABELS = Object.freeze(Object.fromEntries(_NX_PERMISSION_TABLE.map(([k, , l]) => [k, l])));
}
if (typeof collapsedNexusCategories === 'undefined') window.collapsedNexusCategories = new Set();
if (typeof unreadNexuses === 'undefined') window.unreadNexuses = new Set();
if (typeof currentNexusSettings === 'undefined') window.currentNexusSettings = null;
if (typeof selectedNexusRoleId === 'undefined') window.selectedNexusRoleId = null;

const NEXUS_THEMES = [
  ['general', 'Général / Communauté'],
  ['entertainment', 'Jeux & Divertissement'],
  ['professional', 'Pro & Séries'],
  ['study', 'Étude & Focus'],
];

// ---------------------------------------------------------------------------
// Small helpers

function _nxEl(tag, props, ...children) {
  const el = document.createElement(tag);
  if (props) {
    for (const [k, v] of Object.entries(props)) {
      if (v === undefined || v === null || v === false) continue;
      if (k === 'className') el.className = v;
      else if (k === 'text') el.textContent = String(v);
      else if (k === 'style') el.setAttribute('style', v);
      else if (k.startsWith('on') && typeof v === 'function') el.addEventListener(k.slice(2), v);
      else el.setAttribute(k, v === true ? '' : String(v));
    }
  }
  for (const c of children) {
    if (c === null || c === undefined || c === false) continue;
    el.append(c instanceof Node ? c : String(c));
  }
  return el;
}

function _nxById(id) { return document.getElementById(id); }

function _nxMe() {
  return (typeof currentUser !== 'undefined' && currentUser && currentUser.username) || '';
}

function _nxSocketOpen() {
  return typeof socket !== 'undefined' && socket && socket.readyState === WebSocket.OPEN;
}

function _nxSend(obj) {
  if (!_nxSocketOpen()) return false;
  if (typeof sendWS === 'function') sendWS(obj);
  else socket.send(JSON.stringify(obj));
  return true;
}

function _nxToast(title, message, kind) {
  if (typeof showToast === 'function') showToast(title, message, '', null, kind);
}

// A colour from the service is used only when it really is a hex colour;
// anything else (a CSS fragment, a url(), an expression) falls back.
function _nxColor(value, fallback) {
  const v = typeof value === 'string' ? value.trim() : '';
  let m = /^#([0-9a-fA-F]{6})$/.exec(v);
  if (m) return '#' + m[1].toLowerCase();
  m = /^#([0-9a-fA-F])([0-9a-fA-F])([0-9a-fA-F])$/.exec(v);
  if (m) return ('#' + m[1] + m[1] + m[2] + m[2] + m[3] + m[3]).toLowerCase();
  return fallback === undefined ? '#99aab5' : fallback;
}

function _nxMediaUrl(url) {
  const u = String(url || '').trim();
  if (!u) return '';
  if (u.startsWith('/api/files/') && typeof currentFileToken !== 'undefined' && currentFileToken) {
    return u + '?token=' + currentFileToken;
  }
  return u;
}

function _nxInitials(name, count) {
  const n = String(name || '');
  return n ? Array.from(n).slice(0, count || 2).join('').toUpperCase() : '';
}

const _NX_PALETTE = ['#5865f2', '#3ba55d', '#faa61a', '#ed4245', '#9b59b6', '#1abc9c', '#e67e22', '#e91e63'];

function _nxAvatar(url, name, size) {
  const box = _nxEl('div', { className: 'nx-avatar' });
  box.style.width = box.style.height = size + 'px';
  const src = _nxMediaUrl(url);
  if (src) {
    box.append(_nxEl('img', { src, alt: '', loading: 'lazy' }));
  } else {
    const n = String(name || '?');
    box.style.background = _NX_PALETTE[n.charCodeAt(0) % 8];
    box.textContent = _nxInitials(n, 2);
  }
  return box;
}

function _nxIconContent(iconUrl, name, letters, emptyText) {
  const src = _nxMediaUrl(iconUrl);
  if (src) return _nxEl('img', { src, alt: '', className: 'nx-icon-img' });
  const txt = _nxInitials(name, letters) || emptyText || '';
  return _nxEl('span', { className: 'nx-icon-letters', text: txt });
}

function _nxShown(el) {
  return !!el && el.style.display !== 'none' && !el.hidden && getComputedStyle(el).display !== 'none';
}

function _nxShow(id, display) {
  const el = typeof id === 'string' ? _nxById(id) : id;
  if (el) { el.hidden = false; el.style.display = display || 'flex'; }
}

function _nxHide(id) {
  const el = typeof id === 'string' ? _nxById(id) : id;
  if (el) el.style.display = 'none';
}

// ---------------------------------------------------------------------------
// Permissions

function hasNexusPermission(key, mask) {
  let m = mask;
  if (m === undefined || m === null) {
    m = currentNexusSettings && currentNexusSettings.my_permissions != null ? currentNexusSettings.my_permissions : 0;
  }
  m = Number(m) || 0;
  if (m & NEXUS_PERMISSION_FLAGS.administrator) return true;
  const flag = NEXUS_PERMISSION_FLAGS[key];
  if (!flag) return false;
  return (m & flag) === flag;
}

function getMyTopRolePosition() {
  const p = currentNexusSettings ? Number(currentNexusSettings.my_top_role_position) : 0;
  return Number.isFinite(p) ? p : 0;
}

function getAssignableRoles() {
  const roles = (currentNexusSettings && currentNexusSettings.roles) || [];
  const top = getMyTopRolePosition();
  return roles.filter(r => r && r.name !== '@everyone' && r.name !== 'Owner' && Number(r.position) < top);
}

function _nxTopRoleName(s) {
  return String((s && s.my_top_role_name) || '').toLowerCase();
}

function _nxIsOwner(s) {
  const me = _nxMe();
  const owner = s && s.server ? s.server.owner_username : '';
  return (!!owner && owner === me) || _nxTopRoleName(s) === 'owner';
}

function _nxIsOwnerLike(s) {
  const me = _nxMe();
  const owner = s && s.server ? s.server.owner_username : '';
  const top = _nxTopRoleName(s);
  return (!!owner && owner === me) || top === 'owner' || top === 'admin';
}

function _nxIsManager(s) {
  if (!s) return false;
  const mask = s.my_permissions != null ? s.my_permissions : 0;
  return _nxIsOwnerLike(s) ||
    hasNexusPermission('manage_server', mask) ||
    hasNexusPermission('manage_channels', mask) ||
    hasNexusPermission('manage_roles', mask);
}

// ---------------------------------------------------------------------------
// Nexus bar

function _nxNormaliseEntry(entry) {
  if (typeof entry === 'string') return { name: entry, icon_url: '', category: 'general' };
  const e = Object.assign({}, entry || {});
  e.name = String(e.name || '');
  e.icon_url = e.icon_url || '';
  e.category = e.category || 'general';
  return e;
}

function renderNexusList(entries, container, selectedName) {
  const box = typeof container === 'string' ? _nxById(container) : container;
  const list = Array.isArray(entries) ? entries : [];
  window.myNexusList = list.map(_nxNormaliseEntry);
  if (!box) return;
  box.replaceChildren();
  const accountType = (typeof currentUser !== 'undefined' && currentUser && currentUser.account_type) || '';
  const me = _nxMe();
  list.forEach((raw, i) => {
    const entry = window.myNexusList[i];
    if ((accountType === 'enterprise' || accountType === 'school') && entry.category === 'entertainment') return;
    const name = entry.name;
    const icon = _nxEl('div', {
      className: 'nexus-icon' + (name === selectedName ? ' selected active-nexus' : ''),
      id: 'nexus-' + name,
      title: name,
      'data-nexus': name,
      role: 'button',
      tabindex: '0',
      'aria-label': name,
    }, _nxIconContent(entry.icon_url, name, 2));
    if (unreadNexuses.has(name)) {
      icon.classList.add('has-unread');
      icon.append(_nxEl('span', { className: 'nexus-notif-bubble' }));
    }
    icon.addEventListener('click', () => switchNexus(name));
    icon.addEventListener('keydown', e => { if (e.key === 'Enter') switchNexus(name); });
    icon.addEventListener('contextmenu', e => {
      if (typeof NexusContextMenu === 'undefined') return;
      const owned = typeof raw !== 'string' && !!entry.owner_username && entry.owner_username === me;
      NexusContextMenu.showNexusMenu(e, { name, id: entry.id != null ? entry.id : null }, owned);
    });
    box.append(icon);
  });
}

// ---------------------------------------------------------------------------
// Settings record built from a bare channel list

function buildSettingsFallbackFromInitData(data) {
  const d = data || {};
  const channels = Array.isArray(d.channels) ? d.channels : [];
  const text = [];
  const voice = [];
  for (const ch of channels) {
    if (!ch) continue;
    const type = ch.type;
    if (type !== 'text' && type !== 'voice') continue;
    const bucket = type === 'text' ? text : voice;
    const index = bucket.length;
    bucket.push({
      id: ch.id != null ? ch.id : type + '-' + index,
      name: ch.name,
      type,
      position: ch.position != null ? ch.position : index,
      topic: ch.topic || '',
      required_role_id: ch.required_role_id != null ? ch.required_role_id : null,
      is_read_only: !!ch.is_read_only,
      category_id: type === 'text' ? 1 : 2,
    });
  }
  const categories = [];
  if (text.length) categories.push({ id: 1, name: 'SALONS TEXTUELS', position: 0, channels: text });
  if (voice.length) categories.push({ id: 2, name: 'SALONS VOCAUX', position: 1, channels: voice });
  const role = d.role;
  return {
    server: {
      id: null,
      name: d.nexus_name || (typeof currentNexus !== 'undefined' ? currentNexus : ''),
      description: '',
      icon_url: '',
      is_public: !!d.is_public,
      invite_code: d.invite_code || '',
      owner_username: role === 'Owner' || role === 'owner' ? _nxMe() : '',
    },
    categories,
    roles: [],
    members: [],
    invites: [],
    my_permissions: d.permissions || 0,
    my_top_role_position: 0,
    my_top_role_name: role || 'member',
    my_top_role_color: d.role_color || '#99aab5',
  };
}

// ---------------------------------------------------------------------------
// Entering a nexus

function handleInitNexus(data) {
  const d = data || {};
  _nxHide('loading-screen');
  _nxShow('app-layout');
  _nxHide('home-view');
  _nxShow('nexus-view');
  const voiceActive = typeof activeVoiceRoom !== 'undefined' && activeVoiceRoom;
  if (!voiceActive) {
    _nxHide('voice-chat-area');
    _nxShow('main-chat');
  }
  const title = _nxById('current-channel-title');
  if (title) title.textContent = d.channel_name || '';
  currentChannel = d.channel_name;

  renderNexusList(d.nexuses, 'dynamic-nexus-list', d.nexus_name);

  if (typeof voiceChannelParticipants !== 'undefined' && voiceChannelParticipants) {
    _nxRebuildVoiceParticipants(d.voice_users);
  }

  const s = d.settings ? d.settings : buildSettingsFallbackFromInitData(d);
  if (d.permissions != null) s.my_permissions = d.permissions;
  if (d.role !== undefined) s.my_top_role_name = d.role;
  if (d.role_color) s.my_top_role_color = d.role_color;
  if (d.categories) s.categories = d.categories;
  if (d.channels) s.channels = d.channels;
  if (!s.server) s.server = {};
  s.server.name = d.nexus_name;
  s.server.is_public = d.is_public;
  s.server.invite_code = d.invite_code;
  currentNexusSettings = s;
  renderNexusSidebarFromSettings(currentNexusSettings);

  _nxDrawTimeline(d.messages);
}

function _nxRebuildVoiceParticipants(list) {
  // The map is keyed by room key; voice.js keeps it current afterwards.
  const map = voiceChannelParticipants;
  const fresh = {};
  for (const u of Array.isArray(list) ? list : []) {
    if (!u || !u.room) continue;
    (fresh[u.room] = fresh[u.room] || []).push({ username: u.user, display_name: u.display_name, avatar: u.avatar });
  }
  if (map instanceof Map) {
    map.clear();
    for (const [k, v] of Object.entries(fresh)) map.set(k, v);
  } else if (typeof map === 'object') {
    for (const k of Object.keys(map)) delete map[k];
    Object.assign(map, fresh);
  }
}

function _nxDrawTimeline(messages) {
  const list = Array.isArray(messages) ? messages : [];
  if (typeof renderChatTimeline === 'function') { renderChatTimeline('chat-box', list); return; }
  // Without the timeline script the channel shows empty rather than stale rows.
  const box = _nxById('chat-box');
  if (box) box.replaceChildren();
  chatOffset = list.length;
  isLoadingHistory = false;
}

// Wide screens: the members button shows or hides the member column when the
// narrow-screen script does not provide its own toggle.
function _nxToggleMembersSidebar() {
  const side = _nxById('members-sidebar');
  if (!side) return;
  side.style.display = getComputedStyle(side).display === 'none' ? '' : 'none';
}

// ---------------------------------------------------------------------------
// Sidebar: server header and channel tree

function getCategoryCollapseKey(categoryId) {
  const part = categoryId === null || categoryId === undefined || categoryId === '' ? 'uncategorized' : String(categoryId);
  return String(currentNexus) + ':' + part;
}

function isCategoryCollapsed(categoryId) {
  return collapsedNexusCategories.has(getCategoryCollapseKey(categoryId));
}

function toggleNexusCategory(categoryId) {
  const key = getCategoryCollapseKey(categoryId);
  if (collapsedNexusCategories.has(key)) collapsedNexusCategories.delete(key);
  else collapsedNexusCategories.add(key);
  if (currentNexusSettings) renderNexusSidebarFromSettings(currentNexusSettings);
}

function _nxCopyInviteLink(s) {
  const code = s.server && s.server.invite_code;
  const name = (s.server && s.server.name) || currentNexus;
  if (!code) {
    _nxToast('⚠️ Pas de code', "Ce serveur n'a pas encore de code d'invitation.", 'warning');
    return;
  }
  const link = location.origin + location.pathname + '?join=' + encodeURIComponent(code);
  const clip = navigator.clipboard;
  const write = text => (clip && clip.writeText ? clip.writeText(text) : Promise.reject(new Error('clipboard')));
  write(link)
    .then(() => _nxToast('✅ Lien copié !', 'Partage ce lien pour rejoindre ' + name, 'success'))
    .catch(() => write(code)
      .then(() => _nxToast('✅ Code copié !', code, 'success'))
      .catch(() => _nxToast('⚠️ Erreur', 'Impossible de copier automatiquement.', 'warning')));
}

function _nxHeaderAction(label, glyph, onClick, extraClass) {
  return _nxEl('button', {
    type: 'button',
    className: 'nx-header-action' + (extraClass ? ' ' + extraClass : ''),
    'aria-label': label,
    'data-label': label,
    title: label,
    onclick: onClick,
  }, _nxEl('span', { className: 'nx-header-action-icon', 'aria-hidden': 'true', text: glyph }),
  _nxEl('span', { className: 'nx-header-action-label', text: label }));
}

function _nxRenderHeader(s, manager) {
  const header = _nxById('nexus-header');
  if (!header) return;
  header.replaceChildren();
  const server = s.server || {};
  const name = server.name || currentNexus;
  const btn = _nxEl('button', {
    type: 'button',
    className: 'nexus-server-btn' + (manager ? ' is-manager' : ''),
    title: server.description || '',
  },
  _nxEl('span', { className: 'nexus-server-icon' }, _nxIconContent(server.icon_url, server.name || currentNexus, 2, '?')),
  _nxEl('span', { className: 'nexus-server-name', text: name || '' }),
  _nxEl('span', { className: 'nexus-server-chevron', 'aria-hidden': 'true', text: '⌄' }));
  btn.addEventListener('click', () => { if (manager) openNexusSettings(); });
  btn.addEventListener('contextmenu', e => {
    if (typeof NexusContextMenu === 'undefined') return;
    NexusContextMenu.showNexusMenu(e, { name: name, id: server.id != null ? server.id : null }, _nxIsOwnerLike(s));
  });
  const actions = _nxEl('div', { className: 'nexus-header-actions' },
    _nxHeaderAction('Inviter des amis', '＋', () => _nxCopyInviteLink(s), 'nx-invite-btn'),
    _nxHeaderAction(manager ? 'Paramètres' : 'Voir le serveur', '⚙', () => openNexusSettings(), 'nx-settings-btn'));
  if (!_nxIsOwner(s)) actions.append(_nxHeaderAction('Quitter le serveur', '⎋', () => leaveNexus(), 'nx-leave-btn danger'));
  header.append(btn, actions);
}

function _nxChannelRow(ch, s, manager, handle, catName) {
  const type = ch.type || 'text';
  const selected = (type === 'voice')
    ? (typeof activeVoiceChannelName !== 'undefined' && activeVoiceChannelName && ch.name === activeVoiceChannelName)
    : (ch.name === currentChannel);
  const row = _nxEl('div', {
    className: 'channel' + (selected ? ' selected' : ''),
    'data-channel-id': ch.id != null ? String(ch.id) : '',
    'data-channel-name': ch.name || '',
    'data-channel-type': type,
  });
  if (ch.required_role_id != null && ch.required_role_id !== '') {
    row.append(_nxEl('span', { className: 'channel-lock', title: 'Salon restreint', text: '🔒' }));
  }
  row.append(_nxEl('span', { className: 'channel-type', 'aria-hidden': 'true', text: type === 'voice' ? '🔊' : type === 'forum' ? '📋' : '#' }));
  // The name is the row's keyboard handle: its click bubbles to the row.
  row.append(_nxEl('button', { type: 'button', className: 'channel-name', text: ch.name || '' }));
  if (ch.is_read_only) row.append(_nxEl('span', { className: 'channel-readonly', title: 'Lecture seule', text: '🔇' }));
  if (manager) {
    row.append(_nxEl('button', {
      type: 'button', className: 'channel-delete', title: 'Supprimer', 'aria-label': 'Supprimer', text: '🗑️',
      onclick: e => { e.stopPropagation(); deleteChannel(ch.name); },
    }));
  }
  const open = () => {
    if (type === 'voice') { if (typeof joinVoiceChannel === 'function') joinVoiceChannel(ch.name); }
    else if (typeof switchChannel === 'function') switchChannel(ch.name, ch.topic || '', ch.id);
  };
  row.addEventListener('click', open);
  row.addEventListener('contextmenu', e => {
    if (typeof NexusContextMenu === 'undefined') return;
    NexusContextMenu.showChannelMenu(e, { id: ch.id, name: ch.name, type, nexus_id: handle }, manager);
  });
  if (manager && typeof NexusDragDrop !== 'undefined') NexusDragDrop.makeChannelDraggable(row, ch.id, handle, true);
  return row;
}

function _nxCategoryForm(list) {
  if (list.querySelector('.nx-new-category-form')) return;
  const input = _nxEl('input', { type: 'text', maxlength: '32', placeholder: 'Nom de la catégorie…', 'aria-label': 'Nom de la catégorie' });
  const form = _nxEl('div', { className: 'nx-new-category-form' });
  const submit = () => {
    const name = input.value.trim();
    if (name) _nxSend({ type: 'cmd_create_category', name });
    form.remove();
  };
  const cancel = () => form.remove();
  input.addEventListener('keydown', e => {
    if (e.key === 'Enter') { e.preventDefault(); submit(); }
    else if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); cancel(); }
  });
  form.append(input,
    _nxEl('button', { type: 'button', className: 'nx-form-ok', title: 'Créer', 'aria-label': 'Créer', text: '✓', onclick: submit }),
    _nxEl('button', { type: 'button', className: 'nx-form-cancel', title: 'Annuler', 'aria-label': 'Annuler', text: '✕', onclick: cancel }));
  const footer = list.querySelector('.nx-sidebar-footer');
  list.insertBefore(form, footer);
  input.focus();
}

function renderNexusSidebarFromSettings(s) {
  if (!s) return;
  const manager = _nxIsManager(s);
  _nxRenderHeader(s, manager);

  const list = _nxById('channels-list');
  if (!list) { populateChannelFormOptions(); return; }
  list.replaceChildren();
  const server = s.server || {};
  let categories = Array.isArray(s.categories) ? s.categories : [];
  if (!categories.length && Array.isArray(s.channels) && s.channels.length) {
    categories = buildSettingsFallbackFromInitData({
      channels: s.channels,
      nexus_name: server.name,
      is_public: server.is_public,
      invite_code: server.invite_code,
      role: s.my_top_role_name,
      role_color: s.my_top_role_color,
      permissions: s.my_permissions,
    }).categories;
  }
  const handle = server.id != null ? server.id : currentNexus;
  const hasDnd = manager && typeof NexusDragDrop !== 'undefined';
  const voiceChannels = [];

  for (const cat of categories) {
    if (!cat) continue;
    const catId = cat.id === undefined ? null : cat.id;
    const collapsed = isCategoryCollapsed(catId);
    const block = _nxEl('div', { className: 'nexus-category', 'data-category-id': catId != null ? String(catId) : '' });
    const header = _nxEl('div', {
      className: 'nexus-category-header category-header' + (collapsed ? ' category-collapsed' : ''),
      'data-category-id': catId != null ? String(catId) : '',
    },
    _nxEl('span', { className: 'category-arrow', 'aria-hidden': 'true', text: '▶' }),
    _nxEl('button', { type: 'button', className: 'category-name', 'aria-expanded': collapsed ? 'false' : 'true', text: cat.name || 'Catégorie' }));
    if (manager) {
      const tools = _nxEl('span', { className: 'category-tools' });
      if (catId != null) {
        tools.append(_nxEl('button', {
          type: 'button', className: 'category-gear', title: 'Paramètres de la catégorie', 'aria-label': 'Paramètres de la catégorie', text: '⚙',
          onclick: e => { e.stopPropagation(); openCategorySettings(catId, cat.name || ''); },
        }));
      }
      tools.append(_nxEl('button', {
        type: 'button', className: 'category-add', title: 'Ajouter un salon', 'aria-label': 'Ajouter un salon', text: '+',
        onclick: e => { e.stopPropagation(); _nxOpenCreateChannel(catId); },
      }));
      header.append(tools);
    }
    header.addEventListener('click', () => toggleNexusCategory(catId));
    if (hasDnd && catId != null) NexusDragDrop.makeCategoryDraggable(header, catId, handle, true);

    const zone = _nxEl('div', { className: 'category-channels', 'data-category-id': catId != null ? String(catId) : '' });
    if (collapsed) zone.style.display = 'none';
    for (const ch of Array.isArray(cat.channels) ? cat.channels : []) {
      if (!ch) continue;
      zone.append(_nxChannelRow(ch, s, manager, handle, cat.name));
      const type = ch.type || 'text';
      if (type === 'voice') {
        zone.append(_nxEl('div', { className: 'voice-channel-users', id: 'voice-list-' + (ch.name || '') }));
        voiceChannels.push(ch.name);
      } else if (type === 'text' && ch.topic) {
        zone.append(_nxEl('div', { className: 'channel-topic-hint', text: ch.topic }));
      }
    }
    if (hasDnd) NexusDragDrop.makeDropZone(zone, catId, handle);
    block.append(header, zone);
    list.append(block);
  }
  if (hasDnd) NexusDragDrop.makeCategoryDropZone(list, handle);

  if (manager) {
    list.append(_nxEl('div', { className: 'nx-sidebar-footer' },
      _nxEl('button', { type: 'button', className: 'nx-footer-btn', text: '＋ Ajouter un salon', onclick: () => _nxOpenCreateChannel(null) }),
      _nxEl('button', { type: 'button', className: 'nx-footer-btn', text: '📁 Nouvelle catégorie', onclick: () => _nxCategoryForm(list) })));
  }

  if (voiceChannels.length) {
    const serverName = server.name;
    setTimeout(() => {
      if (typeof renderVoiceUsersInSidebar !== 'function') return;
      for (const name of voiceChannels) renderVoiceUsersInSidebar('voice_' + serverName + '_' + name, name);
    }, 20);
  }
  populateChannelFormOptions();
}

function _nxOpenCreateChannel(categoryId) {
  if (typeof openModal === 'function') openModal('create-channel');
  populateChannelFormOptions();
  const sel = _nxById('new-channel-category');
  if (sel && categoryId != null) sel.value = String(categoryId);
}

function populateChannelFormOptions() {
  const s = currentNexusSettings;
  const cats = (s && Array.isArray(s.categories) ? s.categories : []).filter(c => c && c.id != null);
  const roles = (s && Array.isArray(s.roles) ? s.roles : []).filter(r => r && r.name !== '@everyone');
  for (const id of ['new-channel-category', 'settings-new-channel-category']) {
    const sel = _nxById(id);
    if (!sel) continue;
    const prev = sel.value;
    sel.replaceChildren(_nxEl('option', { value: '', text: 'Sans categorie' }),
      ...cats.map(c => _nxEl('option', { value: String(c.id), text: c.name || '' })));
    if ([...sel.options].some(o => o.value === prev)) sel.value = prev;
  }
  for (const id of ['new-channel-role-lock', 'settings-new-channel-role']) {
    const sel = _nxById(id);
    if (!sel) continue;
    const prev = sel.value;
    sel.replaceChildren(_nxEl('option', { value: '', text: 'Visible par tout le serveur' }),
      ...roles.map(r => _nxEl('option', { value: String(r.id), text: r.name || '' })));
    if ([...sel.options].some(o => o.value === prev)) sel.value = prev;
  }
}

// ---------------------------------------------------------------------------
// Member list

function renderNexusMembersPresence(users) {
  const list = Array.isArray(users) ? users.filter(Boolean) : [];
  const colourOf = u => u.is_owner ? '#f04747' : _nxColor(u.top_role_color, '#99aab5');
  window.currentNexusMembers = list.map(u => ({
    type: 'user',
    username: u.username,
    display_name: u.display_name || u.username,
    avatar: u.avatar,
    role_color: colourOf(u),
  }));
  const box = _nxById('members-list');
  if (!box) return;

  const groups = new Map();
  const offlineEveryone = [];
  for (const u of list) {
    const label = u.is_owner ? 'Propriétaire' : (u.top_role_name || '@everyone');
    const offline = u.status === 'offline';
    if (offline && label === '@everyone') { offlineEveryone.push(u); continue; }
    if (!groups.has(label)) groups.set(label, { label, colour: colourOf(u), online: [], offline: [] });
    groups.get(label)[offline ? 'offline' : 'online'].push(u);
  }

  const canManage = hasNexusPermission('manage_members', currentNexusSettings ? currentNexusSettings.my_permissions : 0);
  const canBan = hasNexusPermission('ban_members', currentNexusSettings ? currentNexusSettings.my_permissions : 0);

  const section = (title, count, colour) => {
    const h = _nxEl('div', { className: 'member-section-title' },
      _nxEl('span', { className: 'member-section-label', text: title }),
      _nxEl('span', { className: 'member-section-count', text: ' — ' + count }));
    if (colour) h.querySelector('.member-section-label').style.color = colour;
    return h;
  };

  const row = u => {
    const label = u.is_owner ? 'Propriétaire' : (u.top_role_name || '@everyone');
    const colour = colourOf(u);
    const offline = u.status === 'offline';
    const status = ['online', 'idle', 'dnd', 'offline'].includes(u.status) ? u.status : 'offline';
    const avatar = _nxAvatar(u.avatar, u.display_name || u.username, 32);
    if (!offline) avatar.style.boxShadow = '0 0 0 2px ' + colour + '88, 0 0 10px ' + colour + '66';
    const wrap = _nxEl('div', { className: 'member-avatar' }, avatar, _nxEl('span', { className: 'status-dot status-' + status }));
    const name = _nxEl('div', { className: 'member-name', text: u.display_name || u.username || '' });
    if (!offline) name.style.color = colour;
    const info = _nxEl('div', { className: 'member-info' }, name);
    if (!(offline && label === '@everyone')) info.append(_nxEl('div', { className: 'member-role', text: label }));
    if (u.custom_note) info.append(_nxEl('div', { className: 'member-note', text: u.custom_note }));
    const el = _nxEl('div', {
      className: 'member' + (offline ? ' member-offline' : ''),
      'data-username': u.username || '',
      title: '@' + (u.username || ''),
      role: 'button',
      tabindex: '0',
    }, wrap, info);
    el.addEventListener('click', () => { if (typeof requestUserProfile === 'function') requestUserProfile(u.username); });
    el.addEventListener('contextmenu', e => {
      if (typeof NexusContextMenu === 'undefined') return;
      NexusContextMenu.showMemberMenu(e, u, canManage, canBan);
    });
    return el;
  };

  const frag = document.createDocumentFragment();
  for (const g of groups.values()) {
    const members = g.online.concat(g.offline);
    const sec = _nxEl('div', { className: 'member-section' }, section(g.label, members.length, g.colour));
    members.forEach(u => sec.append(row(u)));
    frag.append(sec);
  }
  if (offlineEveryone.length) {
    const sec = _nxEl('div', { className: 'member-section member-section-offline' }, section('Hors ligne', offlineEveryone.length, null));
    offlineEveryone.forEach(u => sec.append(row(u)));
    frag.append(sec);
  }
  box.replaceChildren(frag);
}

// ---------------------------------------------------------------------------
// Creation, joining and structure commands

function _nxVal(id) { const el = _nxById(id); return el ? String(el.value || '') : ''; }
function _nxSetVal(id, v) { const el = _nxById(id); if (el) el.value = v; }

function submitCreateNexus() {
  const name = _nxVal('new-nexus-name').trim();
  if (!name) { _nxToast('⚠️ Nom requis', 'Le nom du serveur ne peut pas être vide !', 'warning'); return; }
  if (!_nxSocketOpen()) return;
  _nxSend({
    type: 'cmd_create_nexus',
    name,
    is_public: _nxVal('new-nexus-public') !== 'false',
    category: _nxVal('new-nexus-category') || 'general',
    description: _nxVal('new-nexus-description').trim(),
    icon_url: _nxVal('new-nexus-icon').trim(),
  });
  if (typeof closeModal === 'function') closeModal();
  _nxSetVal('new-nexus-name', '');
  _nxSetVal('new-nexus-description', '');
  _nxSetVal('new-nexus-icon', '');
}

function submitJoinNexus() {
  const name = _nxVal('join-nexus-input').trim();
  if (!name) { _nxToast('⚠️ Champ vide', 'Veuillez entrer un nom ou un code !', 'warning'); return; }
  if (!_nxSocketOpen()) return;
  _nxSend({ type: 'cmd_join_nexus', name });
  if (typeof closeModal === 'function') closeModal();
  _nxSetVal('join-nexus-input', '');
}

function _nxIntOrNull(v) {
  if (v === '' || v === null || v === undefined) return null;
  const n = parseInt(v, 10);
  return Number.isFinite(n) ? n : null;
}

function _nxChannelCommand(prefix) {
  const ids = prefix === 'settings'
    ? { name: 'settings-new-channel-name', type: 'settings-new-channel-type', cat: 'settings-new-channel-category', topic: 'settings-new-channel-topic', role: 'settings-new-channel-role', ro: 'settings-new-channel-readonly' }
    : { name: 'new-channel-name', type: 'new-channel-type', cat: 'new-channel-category', topic: 'new-channel-topic', role: 'new-channel-role-lock', ro: 'new-channel-readonly' };
  const raw = _nxVal(ids.name).trim();
  if (!raw) return { ids, cmd: null };
  const ro = _nxById(ids.ro);
  return {
    ids,
    cmd: {
      type: 'cmd_create_channel',
      name: raw.toLowerCase().replace(/ /g, '-'),
      ch_type: _nxVal(ids.type) === 'voice' ? 'voice' : 'text',
      category_id: _nxIntOrNull(_nxVal(ids.cat)),
      topic: _nxVal(ids.topic),
      required_role_id: _nxIntOrNull(_nxVal(ids.role)),
      is_read_only: !!(ro && ro.checked),
    },
  };
}

function submitCreateChannel() {
  const { cmd } = _nxChannelCommand('modal');
  if (cmd) _nxSend(cmd);
  if (typeof closeModal === 'function') closeModal();
}

function _nxFirstTextChannelExcept(name) {
  const s = currentNexusSettings;
  if (!s) return null;
  let cats = Array.isArray(s.categories) ? s.categories : [];
  if (!cats.length && Array.isArray(s.channels)) cats = buildSettingsFallbackFromInitData({ channels: s.channels }).categories;
  for (const c of cats) {
    for (const ch of (c && c.channels) || []) {
      if (ch && (ch.type || 'text') === 'text' && ch.name !== name) return ch;
    }
  }
  return null;
}

function deleteChannel(name) {
  showConfirm('Supprimer le salon', 'Supprimer #' + name + ' définitivement ?', () => {
    _nxSend({ type: 'cmd_delete_channel', name });
    if (name === currentChannel) {
      const next = _nxFirstTextChannelExcept(name);
      if (next && typeof switchChannel === 'function') switchChannel(next.name, next.topic || '', next.id);
    }
  }, true);
}

function leaveNexus() {
  const label = _nxById('nexus-leave-label');
  if (label) label.textContent = 'Veux-tu vraiment quitter "' + currentNexus + '" ?';
  if (typeof openModal === 'function') openModal('confirm-nexus-leave');
}

function confirmLeaveNexus() {
  if (typeof closeModal === 'function') closeModal();
  _nxSend({ type: 'cmd_leave_nexus' });
}

function deleteNexus() {
  showConfirm('DANGER — Supprimer le serveur',
    'Supprimer définitivement le serveur "' + currentNexus + '" et tout son contenu ?',
    () => _nxSend({ type: 'cmd_delete_nexus' }), true);
}

function openCategorySettings(categoryId, name) {
  _nxSetVal('category-settings-id', categoryId == null ? '' : String(categoryId));
  _nxSetVal('category-settings-name', name || '');
  if (typeof openModal === 'function') openModal('category-settings');
  const input = _nxById('category-settings-name');
  if (input) setTimeout(() => input.focus(), 0);
}

function saveCategorySettings() {
  const id = parseInt(_nxVal('category-settings-id'), 10);
  const name = _nxVal('category-settings-name').trim();
  if (!Number.isFinite(id) || !name) return;
  _nxSend({ type: 'cmd_update_category', category_id: id, name });
  if (typeof closeModal === 'function') closeModal();
}

function deleteCategorySettings() {
  const id = parseInt(_nxVal('category-settings-id'), 10);
  if (typeof closeModal === 'function') closeModal();
  if (Number.isFinite(id)) deleteNexusCategory(id);
}

function deleteNexusCategory(categoryId) {
  const id = parseInt(categoryId, 10);
  if (!Number.isFinite(id)) return;
  showConfirm('Supprimer la catégorie', 'Supprimer cette catégorie ? Les salons resteront sans catégorie.',
    () => _nxSend({ type: 'cmd_delete_category', category_id: id }), true);
}

function handleNexusJoined(data) {
  if (data && data.name) switchNexus(data.name);
}

function handleNexusLeft() {
  switchNexus('Accueil');
}

function handleNexusDeleted() {
  _nxToast('⚠️ Nexus supprimé', 'Ce Nexus a été définitivement supprimé.', 'warning');
  switchNexus('Accueil');
}

// ---------------------------------------------------------------------------
// Settings view

const _NX_TABS = ['overview', 'structure', 'roles', 'members', 'invites'];

function _nxSettingsPanel() { return _nxById('modal-nexus-settings'); }

function _nxSettingsShown() {
  const p = _nxSettingsPanel();
  return !!p && getComputedStyle(p).display !== 'none';
}

function _nxShowSettingsPanel() {
  const p = _nxSettingsPanel();
  if (!p) return;
  p.classList.add('nx-open');
  p.style.display = 'flex';
}

function _nxRequestSettings() {
  if (_nxSocketOpen() && currentNexus && currentNexus !== 'Accueil') {
    _nxSend({ type: 'cmd_get_nexus_settings', nexus: currentNexus });
  }
}

function openNexusSettings() {
  const s = currentNexusSettings;
  if (s) {
    const isSiteAdmin = typeof currentUser !== 'undefined' && currentUser && !!currentUser.is_admin;
    const owner = s.server && s.server.owner_username && s.server.owner_username === _nxMe();
    const allowed = owner || hasNexusPermission('administrator', s.my_permissions != null ? s.my_permissions : 0) ||
      _nxTopRoleName(s) === 'owner' || _nxTopRoleName(s) === 'admin' || isSiteAdmin;
    if (!allowed) {
      _nxToast('Accès refusé', 'Seuls les administrateurs peuvent modifier les paramètres du serveur.', 'warning');
      return;
    }
  }
  _nxShowSettingsPanel();
  switchNexusSettingsTab('overview');
  if (s) renderNexusSettingsModal(s);
  else {
    const label = _nxById('ns-server-name-label');
    if (label) label.textContent = currentNexus || 'Serveur';
  }
  _nxRequestSettings();
}

function handleNexusSettingsData(data) {
  const record = data && data.data;
  if (!record) return;
  renderNexusSettingsModal(record);
  if (!_nxSettingsShown()) {
    _nxShowSettingsPanel();
    _nxRequestSettings();
  }
}

function closeNexusSettings() {
  if (typeof closeModal === 'function') closeModal();
  const p = _nxSettingsPanel();
  if (p) { p.classList.remove('nx-open'); p.style.display = 'none'; }
}

function switchNexusSettingsTab(tab) {
  const name = _NX_TABS.includes(tab) ? tab : 'overview';
  document.querySelectorAll('#modal-nexus-settings .ns-tab').forEach(b => {
    const on = b.getAttribute('data-tab') === name;
    b.classList.toggle('active', on);
    b.setAttribute('aria-selected', on ? 'true' : 'false');
  });
  document.querySelectorAll('#modal-nexus-settings .ns-panel').forEach(p => {
    p.classList.toggle('active', p.getAttribute('data-tab') === name);
  });
}

function renderNexusSettingsModal(record) {
  if (!record) return;
  currentNexusSettings = record;
  window.currentNexusRoles = (record.roles || []).filter(Boolean).map(r => ({
    type: 'role', id: r.id, name: r.name, color: r.color || '#99aab5',
  }));
  const server = record.server || {};
  const name = server.name || currentNexus || 'Serveur';
  const label = _nxById('ns-server-name-label');
  if (label) label.textContent = name;
  const icon = _nxById('ns-server-icon');
  if (icon) icon.replaceChildren(_nxIconContent(server.icon_url, name, 1));

  _nxSetVal('ns-overview-name', server.name || '');
  _nxSetVal('ns-overview-icon', server.icon_url || '');
  _nxSetVal('ns-overview-description', server.description || '');
  const pub = _nxById('ns-overview-public');
  if (pub) pub.checked = !!server.is_public;

  populateChannelFormOptions();
  renderRolePermissionCheckboxes('ns-role-create-perms', 0);

  const roles = record.roles || [];
  if (selectedNexusRoleId != null && !roles.some(r => r && Number(r.id) === Number(selectedNexusRoleId))) {
    selectedNexusRoleId = null;
  }
  if (selectedNexusRoleId != null) selectNexusRoleForEdit(selectedNexusRoleId);
  else resetNexusRoleEditor();

  renderNexusStructureSettings();
  renderNexusRolesSettings();
  renderNexusMembersSettings();
  renderNexusInvitesSettings();
  renderNexusSidebarFromSettings(record);
}

function saveNexusOverview() {
  const pub = _nxById('ns-overview-public');
  _nxSend({
    type: 'cmd_update_nexus_overview',
    name: _nxVal('ns-overview-name').trim(),
    icon_url: _nxVal('ns-overview-icon').trim(),
    description: _nxVal('ns-overview-description').trim(),
    is_public: !!(pub && pub.checked),
  });
}

function createNexusCategory() {
  const name = _nxVal('ns-new-category-name').trim();
  if (!name) return;
  _nxSend({ type: 'cmd_create_category', name });
  _nxSetVal('ns-new-category-name', '');
}

function createNexusChannelFromSettings() {
  const { ids, cmd } = _nxChannelCommand('settings');
  if (!cmd) return;
  _nxSend(cmd);
  _nxSetVal(ids.name, '');
  _nxSetVal(ids.topic, '');
  const ro = _nxById(ids.ro);
  if (ro) ro.checked = false;
}

function renderNexusStructureSettings() {
  const box = _nxById('ns-structure-list');
  if (!box) return;
  const cats = (currentNexusSettings && currentNexusSettings.categories) || [];
  box.replaceChildren(...cats.filter(Boolean).map(c => {
    const tags = _nxEl('div', { className: 'ns-structure-tags' },
      ...((c.channels || []).filter(Boolean).map(ch => _nxEl('span', { className: 'ns-tag', text: (ch.type === 'voice' ? '🔊' : '#') + ' ' + (ch.name || '') }))));
    const rowEl = _nxEl('div', { className: 'ns-structure-row', 'data-category-id': c.id != null ? String(c.id) : '' },
      _nxEl('div', { className: 'ns-structure-main' }, _nxEl('div', { className: 'ns-structure-name', text: c.name || 'Catégorie' }), tags));
    if (c.id != null) {
      rowEl.append(_nxEl('button', { type: 'button', className: 'ns-btn ns-btn-danger-outline', text: 'Supprimer', onclick: () => deleteNexusCategory(c.id) }));
    }
    return rowEl;
  }));
}

function renderRolePermissionCheckboxes(containerId, mask) {
  const box = _nxById(containerId);
  if (!box) return;
  box.replaceChildren(..._NX_PERMISSION_TABLE.map(([key, value]) => {
    const input = _nxEl('input', { type: 'checkbox', value: String(value), 'data-perm': key });
    input.checked = hasNexusPermission(key, Number(mask) || 0);
    return _nxEl('label', { className: 'ns-perm' }, input, _nxEl('span', { text: NEXUS_PERMISSION_LABELS[key] }));
  }));
}

function getSelectedRolePermissions(containerId) {
  const box = _nxById(containerId);
  if (!box) return 0;
  let mask = 0;
  box.querySelectorAll('input[type=checkbox]').forEach(i => { if (i.checked) mask |= Number(i.value) || 0; });
  return mask;
}

function formatPermissionBadges(mask) {
  const m = Number(mask) || 0;
  return _NX_PERMISSION_TABLE.filter(([key]) => hasNexusPermission(key, m)).slice(0, 6).map(([key]) => NEXUS_PERMISSION_LABELS[key]);
}

function createNexusRole() {
  const name = _nxVal('ns-role-create-name').trim();
  if (!name) return;
  _nxSend({
    type: 'cmd_create_role',
    name,
    color: _nxVal('ns-role-create-color') || '#5aa9ff',
    permissions: getSelectedRolePermissions('ns-role-create-perms'),
  });
  _nxSetVal('ns-role-create-name', '');
  renderRolePermissionCheckboxes('ns-role-create-perms', 0);
}

function _nxRoleEditable(role) {
  return role.name === '@everyone' || getMyTopRolePosition() > Number(role.position);
}

function _nxRoleDeletable(role) {
  return getMyTopRolePosition() > Number(role.position) && !role.is_system;
}

function _nxSetDisabled(id, disabled) { const el = _nxById(id); if (el) el.disabled = !!disabled; }

function resetNexusRoleEditor() {
  selectedNexusRoleId = null;
  _nxSetVal('ns-role-edit-id', '');
  _nxSetVal('ns-role-edit-name', '');
  _nxSetVal('ns-role-edit-color', '#99aab5');
  _nxSetDisabled('ns-role-edit-name', false);
  _nxSetDisabled('ns-role-edit-color', false);
  _nxSetDisabled('ns-role-save-btn', true);
  renderRolePermissionCheckboxes('ns-role-edit-perms', 0);
  document.querySelectorAll('#ns-roles-list .ns-role-row.selected').forEach(r => r.classList.remove('selected'));
}

function selectNexusRoleForEdit(roleId) {
  const roles = (currentNexusSettings && currentNexusSettings.roles) || [];
  const role = roles.find(r => r && Number(r.id) === Number(roleId));
  if (!role) return;
  selectedNexusRoleId = Number(role.id);
  _nxSetVal('ns-role-edit-id', String(role.id));
  _nxSetVal('ns-role-edit-name', role.name || '');
  _nxSetVal('ns-role-edit-color', _nxColor(role.color, '#99aab5'));
  _nxSetDisabled('ns-role-edit-name', !!role.is_system);
  _nxSetDisabled('ns-role-edit-color', role.name === '@everyone');
  renderRolePermissionCheckboxes('ns-role-edit-perms', role.permissions);
  const editable = _nxRoleEditable(role);
  const perms = _nxById('ns-role-edit-perms');
  if (perms) perms.querySelectorAll('input').forEach(i => { i.disabled = !editable; });
  _nxSetDisabled('ns-role-save-btn', !editable);
  document.querySelectorAll('#ns-roles-list .ns-role-row').forEach(r => {
    r.classList.toggle('selected', Number(r.getAttribute('data-role-id')) === Number(role.id));
  });
}

function saveNexusRoleEdits() {
  const id = parseInt(_nxVal('ns-role-edit-id'), 10);
  if (!id) return;
  _nxSend({
    type: 'cmd_update_role',
    role_id: id,
    name: _nxVal('ns-role-edit-name').trim(),
    color: _nxVal('ns-role-edit-color') || '#99aab5',
    permissions: getSelectedRolePermissions('ns-role-edit-perms'),
  });
}

function deleteNexusRole(roleId) {
  showConfirm('Supprimer le rôle', 'Supprimer ce rôle définitivement ?',
    () => _nxSend({ type: 'cmd_delete_role', role_id: Number(roleId) }), true);
}

function renderNexusRolesSettings() {
  const box = _nxById('ns-roles-list');
  if (!box) return;
  const roles = ((currentNexusSettings && currentNexusSettings.roles) || []).filter(Boolean);
  box.replaceChildren(...roles.map(role => {
    const colour = _nxColor(role.color, '#99aab5');
    const count = Number(role.member_count) || 0;
    const editable = _nxRoleEditable(role);
    const name = _nxEl('div', { className: 'ns-role-name', text: role.name || '' });
    name.style.color = colour;
    const tags = _nxEl('div', { className: 'ns-role-tags' },
      _nxEl('span', { className: 'ns-tag', text: 'Position ' + (role.position != null ? role.position : 0) }),
      _nxEl('span', { className: 'ns-tag', text: count + ' ' + (count > 1 ? 'membres' : 'membre') }),
      role.is_system ? _nxEl('span', { className: 'ns-tag ns-tag-system', text: 'Systeme' }) : null);
    const badges = _nxEl('div', { className: 'ns-perm-badges' },
      ...formatPermissionBadges(role.permissions).map(l => _nxEl('span', { className: 'ns-perm-badge', text: l })));
    const actions = _nxEl('div', { className: 'ns-role-actions' },
      _nxEl('button', {
        type: 'button', className: 'ns-btn ns-btn-secondary', text: editable ? 'Configurer' : 'Voir',
        onclick: e => { e.stopPropagation(); selectNexusRoleForEdit(role.id); },
      }));
    if (_nxRoleDeletable(role)) {
      actions.append(_nxEl('button', {
        type: 'button', className: 'ns-btn ns-btn-danger-outline', text: 'Supprimer',
        onclick: e => { e.stopPropagation(); deleteNexusRole(role.id); },
      }));
    }
    const rowEl = _nxEl('div', {
      className: 'ns-role-row' + (selectedNexusRoleId != null && Number(role.id) === Number(selectedNexusRoleId) ? ' selected' : ''),
      'data-role-id': String(role.id),
    }, _nxEl('span', { className: 'ns-role-dot' }), _nxEl('div', { className: 'ns-role-main' }, name, tags, badges), actions);
    rowEl.querySelector('.ns-role-dot').style.background = colour;
    rowEl.addEventListener('click', () => selectNexusRoleForEdit(role.id));
    return rowEl;
  }));
}

function _nxBadge(text, colour, cls) {
  const c = _nxColor(colour, '#99aab5');
  const b = _nxEl('span', { className: cls || 'ns-role-badge', text });
  b.style.color = c;
  b.style.borderColor = c + '55';
  return b;
}

function renderNexusMembersSettings() {
  const box = _nxById('ns-members-list');
  if (!box) return;
  const s = currentNexusSettings || {};
  const members = (s.members || []).filter(Boolean);
  const q = _nxVal('ns-member-search').trim().toLowerCase();
  const top = getMyTopRolePosition();
  const iAmOwner = !!(s.server && s.server.owner_username && s.server.owner_username === _nxMe());
  const assignable = getAssignableRoles();
  const shown = members.filter(m => !q || ((m.display_name || '') + ' ' + (m.username || '')).toLowerCase().includes(q));
  box.replaceChildren(...shown.map(m => {
    const canManage = !m.is_owner && top > Number(m.top_role_position || 0);
    const head = _nxEl('div', { className: 'ns-member-head' },
      _nxEl('div', { className: 'ns-member-ident' },
        _nxEl('div', { className: 'ns-member-name', text: m.display_name || m.username || '' }),
        _nxEl('div', { className: 'ns-member-sub', text: '@' + (m.username || '') + ' · ' + (m.status || 'offline') })),
      _nxBadge(m.is_owner ? 'Owner' : (m.top_role_name || '@everyone'), m.top_role_color, 'ns-role-badge ns-top-role'));
    const roles = (m.roles || []).filter(Boolean);
    const roleRow = _nxEl('div', { className: 'ns-member-roles' });
    if (roles.length) roles.forEach(r => roleRow.append(_nxBadge(r.name || '', r.color)));
    else roleRow.append(_nxEl('span', { className: 'ns-tag', text: 'Aucun role supplementaire' }));

    const select = _nxEl('select', { className: 'ns-assign-role', 'aria-label': 'Attribuer un role' },
      _nxEl('option', { value: '', text: 'Attribuer un role' }),
      ...assignable.map(r => _nxEl('option', { value: String(r.id), text: r.name || '' })));
    select.disabled = !canManage;
    select.addEventListener('change', () => {
      const v = select.value;
      select.value = '';
      if (v) assignRoleToMember(m.username, parseInt(v, 10));
    });
    const actions = _nxEl('div', { className: 'ns-member-actions' }, select);
    roles.filter(r => !r.is_system && Number(r.position) < top).forEach(r => {
      actions.append(_nxEl('button', {
        type: 'button', className: 'ns-btn ns-btn-secondary ns-remove-role', text: 'Retirer ' + (r.name || ''),
        onclick: () => removeRoleFromMember(m.username, r.id),
      }));
    });
    if (canManage) {
      actions.append(_nxEl('button', { type: 'button', className: 'ns-btn ns-btn-danger-outline ns-kick', text: 'Exclure', onclick: () => kickNexusMember(m.username) }));
    }
    if (iAmOwner && !m.is_owner) {
      actions.append(_nxEl('button', { type: 'button', className: 'ns-btn ns-btn-danger-outline ns-transfer', text: 'Transferer', onclick: () => transferNexusOwnership(m.username) }));
    }
    return _nxEl('div', { className: 'ns-member-card', 'data-username': m.username || '' }, head, roleRow, actions);
  }));
}

function assignRoleToMember(username, roleId) {
  _nxSend({ type: 'cmd_assign_member_role', target_username: username, role_id: parseInt(roleId, 10) });
}

function removeRoleFromMember(username, roleId) {
  _nxSend({ type: 'cmd_remove_member_role', target_username: username, role_id: parseInt(roleId, 10) });
}

function kickNexusMember(username) {
  showConfirm('Exclure le membre', 'Exclure ' + username + ' du serveur ?',
    () => _nxSend({ type: 'cmd_kick_nexus_member', target_username: username }), true);
}

function transferNexusOwnership(username) {
  showConfirm('Transférer la propriété', 'Transférer la propriété du serveur à ' + username + ' ?',
    () => _nxSend({ type: 'cmd_transfer_nexus_owner', target_username: username }), true);
}

function createNexusInvite() {
  const num = id => { const n = parseInt(_nxVal(id), 10); return Number.isFinite(n) ? n : 0; };
  _nxSend({ type: 'cmd_create_invite', max_uses: num('ns-invite-max-uses'), expires_hours: num('ns-invite-expires') });
}

function renderNexusInvitesSettings() {
  const box = _nxById('ns-invites-list');
  if (!box) return;
  const invites = ((currentNexusSettings && currentNexusSettings.invites) || []).filter(Boolean);
  if (!invites.length) {
    box.replaceChildren(_nxEl('div', { className: 'ns-empty', text: 'Aucune invitation active.' }));
    return;
  }
  box.replaceChildren(...invites.map(inv => {
    const max = Number(inv.max_uses) || 0;
    return _nxEl('div', { className: 'ns-invite-row' },
      _nxEl('div', { className: 'ns-invite-main' },
        _nxEl('div', { className: 'ns-invite-code', text: inv.code || '' }),
        _nxEl('div', { className: 'ns-invite-sub', text: 'Par ' + (inv.creator || '') + ' · ' + (Number(inv.uses) || 0) + '/' + (max > 0 ? max : '∞') + ' utilisations' })),
      _nxEl('button', { type: 'button', className: 'ns-btn ns-btn-secondary', text: 'Copier', onclick: () => { if (typeof copyInviteCode === 'function') copyInviteCode(inv.code); } }));
  }));
}

// Escape closes the settings view; other dialogs keep their own handling.
document.addEventListener('keydown', e => {
  if (e.key !== 'Escape') return;
  // The quick switcher above the view takes this Escape for itself.
  if (window.NexusQuickSwitcher && NexusQuickSwitcher.isOpen()) return;
  if (_nxSettingsShown()) closeNexusSettings();
});
