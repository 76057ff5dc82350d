// Quorvane client — context menus, drag-and-drop reordering, quick switcher.
//
// Loaded last: the sidebar drawings of nexus.js call into these objects only
// when they exist, so the sidebar keeps working without this file. Names
// from the service reach the page as textContent only.

function _nxpEl(tag, cls, text) {
  const el = document.createElement(tag);
  if (cls) el.className = cls;
  if (text !== undefined && text !== null) el.textContent = String(text);
  return el;
}

function _nxpSend(obj) {
  if (typeof window.sendWS === 'function') window.sendWS(obj);
  else if (typeof sendWS === 'function') sendWS(obj);
}

function _nxpToast(title, message, kind) {
  if (typeof showToast === 'function') showToast(title, message, '', null, kind);
}

// A hook is a global function another script may define; looked up when the
// entry is chosen, so defining it later still works.
function _nxpHook(name) {
  return typeof window[name] === 'function' ? window[name] : null;
}

function _nxpCopy(text) {
  const clip = navigator.clipboard;
  const p = clip && clip.writeText ? clip.writeText(String(text)) : Promise.reject(new Error('clipboard'));
  return p.then(() => _nxpToast('ID copié !', '', 'success'), () => _nxpToast('Erreur copie', '', 'error'));
}

// Fixed line drawings for the menu entries (24×24 view box, stroked).
const _NXP_ICONS = {
  read: 'M4 12l5 5L20 6',
  copy: 'M9 9h11v11H9zM5 15H4V4h11v1',
  edit: 'M4 20h4L19 9l-4-4L4 16zM14 6l4 4',
  trash: 'M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3',
  user: 'M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM4 21c1-4 4-6 8-6s7 2 8 6',
  message: 'M4 5h16v11H9l-5 4z',
  shield: 'M12 3l8 3v6c0 5-4 8-8 9-4-1-8-4-8-9V6z',
  kick: 'M15 4h4v16h-4M10 8l-4 4 4 4M6 12h10',
  ban: 'M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM6 6l12 12',
  gear: 'M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM12 2v3M12 19v3M2 12h3M19 12h3M5 5l2 2M17 17l2 2M5 19l2-2M17 7l2-2',
  leave: 'M10 4H4v16h6M14 8l4 4-4 4M18 12H9',
};

function _nxpIcon(name) {
  const d = _NXP_ICONS[name];
  if (!d) return null;
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('class', 'nx-cm-icon');
  const path = document.createElementNS(ns, 'path');
  path.setAttribute('d', d);
  svg.append(path);
  return svg;
}

// ---------------------------------------------------------------------------
// Context menus

const NexusContextMenu = {
  _el: null,
  _onDown: null,
  _onKey: null,
  _timer: null,

  _menu() {
    if (!this._el) {
      const el = _nxpEl('div', 'nx-context-menu');
      el.id = 'nx-context-menu';
      el.setAttribute('role', 'menu');
      el.style.display = 'none';
      document.body.append(el);
      this._el = el;
    }
    return this._el;
  },

  show(e, items) {
    if (e) {
      if (e.preventDefault) e.preventDefault();
      if (e.stopPropagation) e.stopPropagation();
    }
    this.hide();
    const menu = this._menu();
    menu.replaceChildren();
    for (const item of items || []) {
      if (!item) continue;
      if (item.separator) { menu.append(_nxpEl('div', 'nx-cm-separator')); continue; }
      if (item.section !== undefined) { menu.append(_nxpEl('div', 'nx-cm-section', item.section)); continue; }
      const entry = _nxpEl('button', 'nx-cm-item' + (item.danger ? ' danger' : ''));
      entry.type = 'button';
      entry.setAttribute('role', 'menuitem');
      const icon = _nxpIcon(item.icon);
      if (icon) entry.append(icon);
      entry.append(_nxpEl('span', 'nx-cm-label', item.label));
      entry.addEventListener('click', ev => {
        ev.stopPropagation();
        this.hide();
        if (typeof item.action === 'function') item.action();
      });
      menu.append(entry);
    }
    menu.style.display = 'block';
    menu.style.left = '0px';
    menu.style.top = '0px';
    const x = e && typeof e.clientX === 'number' ? e.clientX : 0;
    const y = e && typeof e.clientY === 'number' ? e.clientY : 0;
    const r = menu.getBoundingClientRect();
    let left = x;
    let top = y;
    if (left + r.width > window.innerWidth - 8) left = window.innerWidth - 8 - r.width;
    if (top + r.height > window.innerHeight - 8) top = window.innerHeight - 8 - r.height;
    menu.style.left = Math.max(8, left) + 'px';
    menu.style.top = Math.max(8, top) + 'px';

    // The press that opened the menu must not close it: listen from the next turn.
    this._timer = setTimeout(() => {
      this._timer = null;
      this._onDown = ev => { if (!menu.contains(ev.target)) this.hide(); };
      this._onKey = ev => { if (ev.key === 'Escape') { ev.stopPropagation(); this.hide(); } };
      document.addEventListener('mousedown', this._onDown, true);
      document.addEventListener('keydown', this._onKey, true);
    }, 0);
  },

  hide() {
    if (this._timer) { clearTimeout(this._timer); this._timer = null; }
    if (this._onDown) document.removeEventListener('mousedown', this._onDown, true);
    if (this._onKey) document.removeEventListener('keydown', this._onKey, true);
    this._onDown = this._onKey = null;
    if (this._el) this._el.style.display = 'none';
  },

  isOpen() {
    return !!this._el && this._el.style.display !== 'none';
  },

  showChannelMenu(e, channel, canManage) {
    const ch = channel || {};
    const items = [
      { section: (ch.type === 'voice' ? '🔊 ' : '# ') + (ch.name || '') },
      { separator: true },
      {
        label: 'Marquer comme lu', icon: 'read', action: () => {
          const sel = '#channels-list .channel[data-channel-id="' + CSS.escape(String(ch.id)) + '"] .badge';
          const badge = document.querySelector(sel);
          if (badge) badge.style.display = 'none';
        },
      },
      { label: "Copier l'ID du salon", icon: 'copy', action: () => _nxpCopy(ch.id) },
    ];
    if (canManage) {
      items.push({ separator: true });
      items.push({
        label: 'Modifier le salon', icon: 'edit', action: () => {
          const hook = _nxpHook('openChannelEditModal');
          if (hook) hook(ch);
          else _nxpToast('Modifier le salon', 'Ouvrir les paramètres du serveur pour modifier', 'info');
        },
      });
      items.push({
        label: 'Supprimer le salon', icon: 'trash', danger: true, action: () => {
          if (!window.confirm('Supprimer le salon "' + ch.name + '" ? Cette action est irréversible.')) return;
          _nxpSend({ type: 'delete_channel', channel_id: ch.id, nexus_id: ch.nexus_id });
        },
      });
    }
    this.show(e, items);
  },

  showMemberMenu(e, member, canManage, canBan) {
    const m = member || {};
    const username = m.username || '';
    const items = [
      { section: m.display_name || username },
      { separator: true },
      {
        label: 'Voir le profil', icon: 'user', action: () => {
          const hook = _nxpHook('openUserProfile');
          if (hook) hook(username);
          else if (typeof requestUserProfile === 'function') requestUserProfile(username);
        },
      },
      {
        label: 'Envoyer un message', icon: 'message', action: () => {
          const hook = _nxpHook('openDirectMessage');
          if (hook) hook(username);
          else if (typeof switchMP === 'function') switchMP(username);
        },
      },
      { label: "Copier l'ID utilisateur", icon: 'copy', action: () => _nxpCopy(username) },
    ];
    let justSeparated = false;
    if (canManage) {
      items.push({ separator: true });
      items.push({
        label: 'Gérer les rôles', icon: 'shield', action: () => {
          const hook = _nxpHook('openMemberRolePanel');
          if (hook) { hook(username); return; }
          if (typeof openNexusSettings !== 'function') return;
          openNexusSettings();
          const search = document.getElementById('ns-member-search');
          if (search && document.getElementById('modal-nexus-settings').style.display !== 'none') {
            switchNexusSettingsTab('members');
            search.value = username;
            if (typeof renderNexusMembersSettings === 'function') renderNexusMembersSettings();
          }
        },
      });
      items.push({
        label: 'Expulser du serveur', icon: 'kick', danger: true, action: () => {
          if (!window.confirm('Expulser ' + username + ' du serveur ?')) return;
          _nxpSend({ type: 'kick_member', target: username, nexus: window.currentNexus });
        },
      });
      justSeparated = true;
    }
    if (canBan) {
      if (!justSeparated) items.push({ separator: true });
      items.push({
        label: 'Bannir du serveur', icon: 'ban', danger: true, action: () => {
          if (!window.confirm('Bannir ' + username + ' du serveur ? Il ne pourra plus rejoindre.')) return;
          _nxpSend({ type: 'ban_member', target: username, nexus: window.currentNexus });
        },
      });
    }
    this.show(e, items);
  },

  showNexusMenu(e, nexus, owner) {
    const n = nexus || {};
    const name = n.name || '';
    // Leaving and the settings act on the nexus this connection last entered,
    // so a menu opened on another nexus's icon first enters that nexus.
    const enter = () => {
      if (name && typeof currentNexus !== 'undefined' && currentNexus !== name && typeof switchNexus === 'function') {
        switchNexus(name);
        currentNexusSettings = null;
      }
    };
    const items = [
      { section: name },
      { separator: true },
      {
        label: 'Marquer tout comme lu', icon: 'read', action: () => {
          const icon = document.querySelector('#nexus-bar .nexus-icon[data-nexus="' + CSS.escape(name) + '"]');
          const bubble = icon && icon.querySelector('.nexus-notif-bubble');
          if (bubble) bubble.remove();
        },
      },
      { label: "Copier l'ID du serveur", icon: 'copy', action: () => _nxpCopy(n.id != null && n.id !== '' ? n.id : name) },
      { separator: true },
    ];
    if (owner) {
      items.push({ label: 'Paramètres du serveur', icon: 'gear', action: () => { enter(); if (typeof openNexusSettings === 'function') openNexusSettings(); } });
    }
    items.push({ label: 'Quitter le serveur', icon: 'leave', danger: true, action: () => { enter(); if (typeof leaveNexus === 'function') leaveNexus(); } });
    this.show(e, items);
  },
};

function attachNexusContextMenu(el, nexus, owner) {
  if (el) el.addEventListener('contextmenu', e => NexusContextMenu.showNexusMenu(e, nexus, owner));
}

function attachChannelContextMenu(el, channel, canManage) {
  if (el) el.addEventListener('contextmenu', e => NexusContextMenu.showChannelMenu(e, channel, canManage));
}

function attachMemberContextMenu(el, member, canManage, canBan) {
  if (el) el.addEventListener('contextmenu', e => NexusContextMenu.showMemberMenu(e, member, canManage, canBan));
}

// ---------------------------------------------------------------------------
// Drag and drop reordering

const NexusDragDrop = {
  _state: null,
  _line: null,

  _lineEl() {
    if (!this._line) {
      const line = _nxpEl('div', 'nx-drop-line');
      line.id = 'nx-drop-line';
      line.style.display = 'none';
      document.body.append(line);
      this._line = line;
    }
    return this._line;
  },

  _hideLine() { if (this._line) this._line.style.display = 'none'; },

  _clearMarks() {
    document.querySelectorAll('.drag-over').forEach(z => z.classList.remove('drag-over'));
  },

  // The dragged item is not among the candidates, so the index is already
  // its position in the target list once taken out of its old place.
  _index(candidates, y) {
    for (let i = 0; i < candidates.length; i++) {
      const r = candidates[i].getBoundingClientRect();
      if (r.top + r.height / 2 > y) return i;
    }
    return candidates.length;
  },

  _showLine(zone, candidates, index) {
    const line = this._lineEl();
    if (!candidates.length) { line.style.display = 'none'; return; }
    const z = zone.getBoundingClientRect();
    const edge = index < candidates.length
      ? candidates[index].getBoundingClientRect().top
      : candidates[candidates.length - 1].getBoundingClientRect().bottom;
    line.style.display = 'block';
    line.style.top = (edge - 1 + (window.scrollY || 0)) + 'px';
    line.style.left = (z.left + 8) + 'px';
    line.style.width = Math.max(0, z.width - 16) + 'px';
  },

  _begin(el, kind, id, handle, e) {
    this._state = { el, kind, id, nexus: handle };
    el.classList.add('dragging');
    if (e.dataTransfer) {
      e.dataTransfer.effectAllowed = 'move';
      e.dataTransfer.setData('text/plain', String(id));
    }
  },

  _end(el) {
    el.classList.remove('dragging');
    this._clearMarks();
    this._hideLine();
    this._state = null;
  },

  makeChannelDraggable(row, channelId, handle, canManage) {
    if (!canManage || !row) return;
    row.setAttribute('draggable', 'true');
    row.addEventListener('dragstart', e => { e.stopPropagation(); this._begin(row, 'channel', channelId, handle, e); });
    row.addEventListener('dragend', () => this._end(row));
  },

  makeCategoryDraggable(header, categoryId, handle, canManage) {
    if (!canManage || !header) return;
    header.setAttribute('draggable', 'true');
    header.addEventListener('dragstart', e => { e.stopPropagation(); this._begin(header, 'category', categoryId, handle, e); });
    header.addEventListener('dragend', () => this._end(header));
  },

  _channelCandidates(zone) {
    const dragged = this._state && this._state.el;
    return Array.from(zone.querySelectorAll(':scope > .channel[draggable="true"]')).filter(el => el !== dragged);
  },

  makeDropZone(container, categoryId, handle) {
    if (!container) return;
    const catId = categoryId === undefined ? null : categoryId;
    container.addEventListener('dragover', e => {
      if (!this._state || this._state.kind !== 'channel') return;
      e.preventDefault();
      e.stopPropagation();
      if (e.dataTransfer) e.dataTransfer.dropEffect = 'move';
      container.classList.add('drag-over');
      const c = this._channelCandidates(container);
      this._showLine(container, c, this._index(c, e.clientY));
    });
    container.addEventListener('dragleave', e => {
      if (e.relatedTarget && container.contains(e.relatedTarget)) return;
      container.classList.remove('drag-over');
      this._hideLine();
    });
    container.addEventListener('drop', e => {
      if (!this._state || this._state.kind !== 'channel') return;
      e.preventDefault();
      e.stopPropagation();
      container.classList.remove('drag-over');
      this._hideLine();
      const c = this._channelCandidates(container);
      const index = this._index(c, e.clientY);
      _nxpSend({
        type: 'channel_reorder',
        nexus_id: this._state.nexus != null ? this._state.nexus : handle,
        channel_id: this._state.id,
        new_category_id: catId,
        new_position: index,
      });
    });
  },

  _categoryCandidates(tree) {
    const dragged = this._state && this._state.el;
    return Array.from(tree.querySelectorAll(':scope > .nexus-category > .category-header[draggable="true"]')).filter(el => el !== dragged);
  },

  // The tree element lives across sidebar drawings: its listeners are
  // installed once and read the current handle from the element.
  makeCategoryDropZone(tree, handle) {
    if (!tree) return;
    tree._nxpHandle = handle;
    if (tree._nxpCategoryZone) return;
    tree._nxpCategoryZone = true;
    tree.addEventListener('dragover', e => {
      if (!this._state || this._state.kind !== 'category') return;
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = 'move';
      const c = this._categoryCandidates(tree);
      this._showLine(tree, c, this._index(c, e.clientY));
    });
    tree.addEventListener('dragleave', e => {
      if (e.relatedTarget && tree.contains(e.relatedTarget)) return;
      if (this._state && this._state.kind === 'category') this._hideLine();
    });
    tree.addEventListener('drop', e => {
      if (!this._state || this._state.kind !== 'category') return;
      e.preventDefault();
      this._hideLine();
      const c = this._categoryCandidates(tree);
      const index = this._index(c, e.clientY);
      _nxpSend({
        type: 'category_reorder',
        nexus_id: this._state.nexus != null ? this._state.nexus : tree._nxpHandle,
        category_id: this._state.id,
        new_position: index,
      });
    });
  },
};

// ---------------------------------------------------------------------------
// Quick switcher

const NexusQuickSwitcher = {
  _overlay: null,
  _input: null,
  _list: null,
  _results: [],
  _selected: -1,

  _build() {
    if (this._overlay) return;
    const overlay = _nxpEl('div', 'quick-switcher-overlay');
    overlay.id = 'quick-switcher-overlay';
    overlay.setAttribute('role', 'dialog');
    overlay.setAttribute('aria-modal', 'true');
    overlay.setAttribute('aria-label', 'Recherche rapide');
    overlay.style.display = 'none';
    const panel = _nxpEl('div', 'qs-panel');
    const input = _nxpEl('input', 'qs-input');
    input.id = 'quick-switcher-input';
    input.type = 'text';
    input.placeholder = 'Sauter vers un serveur ou un salon…';
    input.setAttribute('aria-label', 'Sauter vers un serveur ou un salon');
    input.setAttribute('autocomplete', 'off');
    input.setAttribute('autocorrect', 'off');
    input.setAttribute('autocapitalize', 'off');
    input.spellcheck = false;
    const list = _nxpEl('div', 'qs-results');
    list.setAttribute('role', 'listbox');
    const footer = _nxpEl('div', 'qs-footer');
    for (const [key, what] of [['↑↓', 'naviguer'], ['Entrée', 'ouvrir'], ['Échap', 'fermer']]) {
      const hint = _nxpEl('span', 'qs-hint');
      hint.append(_nxpEl('kbd', null, key), ' ', what);
      footer.append(hint);
    }
    panel.append(input, list, footer);
    overlay.append(panel);
    document.body.append(overlay);

    overlay.addEventListener('mousedown', e => { if (e.target === overlay) this.hide(); });
    input.addEventListener('input', () => this._search(input.value));
    input.addEventListener('keydown', e => {
      if (e.key === 'ArrowDown') { e.preventDefault(); this._select(Math.min(this._selected + 1, this._results.length - 1)); }
      else if (e.key === 'ArrowUp') { e.preventDefault(); if (this._results.length) this._select(Math.max(this._selected - 1, 0)); }
      else if (e.key === 'Enter') { e.preventDefault(); if (this._results.length) this._open(this._selected >= 0 ? this._selected : 0); }
      else if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); this.hide(); }
    });
    this._overlay = overlay;
    this._input = input;
    this._list = list;
  },

  isOpen() {
    return !!this._overlay && this._overlay.style.display !== 'none';
  },

  show() {
    this._build();
    this._overlay.style.display = 'flex';
    this._input.value = '';
    this._selected = -1;
    this._search('');
    requestAnimationFrame(() => this._input.focus());
  },

  hide() {
    if (this._overlay) this._overlay.style.display = 'none';
  },

  toggle() {
    if (this.isOpen()) this.hide();
    else this.show();
  },

  _channelsOnScreen() {
    const rows = document.querySelectorAll('#channels-list .channel');
    return Array.from(rows).map(row => {
      const container = row.parentElement;
      const header = container && container.previousElementSibling;
      const nameEl = header && header.classList.contains('category-header') ? header.querySelector('.category-name') : null;
      const idText = row.getAttribute('data-channel-id');
      const numeric = Number(idText);
      return {
        kind: 'channel',
        id: idText ? (Number.isFinite(numeric) ? numeric : idText) : 0,
        name: row.getAttribute('data-channel-name') || '',
        type: row.getAttribute('data-channel-type') || 'text',
        category: nameEl ? nameEl.textContent : '',
      };
    });
  },

  _search(raw) {
    const q = String(raw || '').trim().toLowerCase();
    const nexuses = (Array.isArray(window.myNexusList) ? window.myNexusList : [])
      .filter(n => n && String(n.name || '').toLowerCase().includes(q))
      .slice(0, 8)
      .map(n => ({ kind: 'nexus', name: n.name, icon_url: n.icon_url || '' }));
    const channels = this._channelsOnScreen().filter(c => c.name.toLowerCase().includes(q)).slice(0, 12);
    this._results = nexuses.concat(channels);
    this._render(String(raw || '').trim(), nexuses, channels);
    this._selected = -1;
    if (this._results.length) this._select(0);
  },

  _row(result, index) {
    const row = _nxpEl('div', 'qs-result');
    row.setAttribute('role', 'option');
    row.dataset.index = String(index);
    const icon = _nxpEl('span', 'qs-icon');
    let caption;
    if (result.kind === 'nexus') {
      const url = String(result.icon_url || '').trim();
      if (url) {
        const img = document.createElement('img');
        img.alt = '';
        img.src = url.startsWith('/api/files/') && typeof currentFileToken !== 'undefined' && currentFileToken
          ? url + '?token=' + currentFileToken : url;
        icon.append(img);
      } else {
        icon.textContent = Array.from(String(result.name || '?'))[0].toUpperCase();
      }
      caption = 'Serveur';
    } else {
      icon.classList.add('qs-icon-channel');
      icon.textContent = result.type === 'voice' ? '🔊' : result.type === 'forum' ? '📋' : '#';
      caption = result.category || 'Sans catégorie';
    }
    row.append(icon, _nxpEl('span', 'qs-name', result.name), _nxpEl('span', 'qs-caption', caption));
    row.addEventListener('mousemove', () => { if (this._selected !== index) this._select(index); });
    row.addEventListener('click', () => this._open(index));
    return row;
  },

  _render(text, nexuses, channels) {
    const list = this._list;
    list.replaceChildren();
    if (!nexuses.length && !channels.length) {
      list.append(_nxpEl('div', 'qs-empty', 'Aucun résultat pour « ' + text + ' »'));
      return;
    }
    let i = 0;
    if (nexuses.length) {
      list.append(_nxpEl('div', 'qs-section', 'Serveurs'));
      for (const n of nexuses) list.append(this._row(n, i++));
    }
    if (channels.length) {
      list.append(_nxpEl('div', 'qs-section', 'Salons — ' + (window.currentNexus || '')));
      for (const c of channels) list.append(this._row(c, i++));
    }
  },

  _select(index) {
    if (index < 0 || index >= this._results.length) return;
    this._selected = index;
    this._list.querySelectorAll('.qs-result').forEach(r => {
      const on = Number(r.dataset.index) === index;
      r.classList.toggle('qs-selected', on);
      r.setAttribute('aria-selected', on ? 'true' : 'false');
      if (on && r.scrollIntoView) r.scrollIntoView({ block: 'nearest' });
    });
  },

  _open(index) {
    const r = this._results[index];
    if (!r) return;
    this.hide();
    if (r.kind === 'nexus') {
      if (typeof switchNexus === 'function') switchNexus(r.name);
      return;
    }
    const hook = _nxpHook('joinChannel');
    if (hook) { hook(r.id, r.name, r.type); return; }
    // Without a hook, open the channel the way the sidebar does.
    if (r.type === 'voice') {
      if (typeof joinVoiceChannel === 'function') joinVoiceChannel(r.name);
      return;
    }
    let topic = '';
    const s = typeof currentNexusSettings !== 'undefined' ? currentNexusSettings : null;
    for (const cat of (s && s.categories) || []) {
      const found = ((cat && cat.channels) || []).find(ch => ch && ch.name === r.name);
      if (found) { topic = found.topic || ''; break; }
    }
    if (typeof switchChannel === 'function') switchChannel(r.name, topic, r.id || undefined);
  },
};

document.addEventListener('keydown', e => {
  // The field takes focus one frame after opening; Escape pressed before
  // that still closes the overlay.
  if (e.key === 'Escape' && NexusQuickSwitcher.isOpen()) { e.stopPropagation(); NexusQuickSwitcher.hide(); return; }
  if (!(e.ctrlKey || e.metaKey) || e.key !== 'k' || e.altKey) return;
  const active = document.activeElement;
  if (active && active.tagName === 'TEXTAREA') return;
  e.preventDefault();
  NexusQuickSwitcher.toggle();
});

// ---------------------------------------------------------------------------
// Nexus bar helpers offered to other scripts

function setActiveNexusIcon(name) {
  document.querySelectorAll('#nexus-bar [data-nexus]').forEach(icon => {
    icon.classList.toggle('active-nexus', icon.getAttribute('data-nexus') === name);
  });
}

function updateNexusBadge(name, count) {
  const icon = document.querySelector('#nexus-bar .nexus-icon[data-nexus="' + CSS.escape(String(name)) + '"]');
  if (!icon) return;
  let bubble = icon.querySelector('.nexus-notif-bubble');
  const n = Number(count) || 0;
  if (n <= 0) { if (bubble) bubble.remove(); return; }
  if (!bubble) { bubble = _nxpEl('span', 'nexus-notif-bubble'); icon.append(bubble); }
  bubble.classList.add('has-count');
  bubble.textContent = n > 99 ? '99+' : String(n);
}

function renderVoiceChannelAvatars(row, users, max) {
  if (!row) return;
  const limit = Number(max) > 0 ? Number(max) : 5;
  let old = row.querySelector('.voice-channel-users');
  if (!old && row.nextElementSibling && row.nextElementSibling.classList.contains('voice-channel-users')) old = row.nextElementSibling;
  const list = Array.isArray(users) ? users.filter(Boolean) : [];
  if (!list.length) { if (old) old.remove(); return; }
  const box = _nxpEl('div', 'voice-channel-users nx-voice-avatars');
  if (old && old.id) box.id = old.id;
  for (const u of list.slice(0, limit)) {
    const label = u.display_name || u.username || u.user || '';
    const a = _nxpEl('span', 'nx-voice-mini' + (u.speaking ? ' speaking' : ''));
    a.title = label;
    const url = String(u.avatar || '').trim();
    if (url) {
      const img = document.createElement('img');
      img.alt = '';
      img.src = url.startsWith('/api/files/') && typeof currentFileToken !== 'undefined' && currentFileToken ? url + '?token=' + currentFileToken : url;
      a.append(img);
    } else {
      a.textContent = (Array.from(label)[0] || '?').toUpperCase();
    }
    box.append(a);
  }
  if (list.length > limit) box.append(_nxpEl('span', 'nx-voice-more', '+' + (list.length - limit)));
  if (old) old.replaceWith(box);
  else row.append(box);
}

window.NexusContextMenu = NexusContextMenu;
window.NexusDragDrop = NexusDragDrop;
window.NexusQuickSwitcher = NexusQuickSwitcher;
