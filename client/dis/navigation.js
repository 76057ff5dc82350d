// Quorvane client — view switching, settings, saved accounts, account
// deletion and the changelog.

const APP_VIEWS = ['home-view', 'nexus-view', 'hub-view', 'discover-view', 'profile-view', 'admin-view', 'roadmap-view', 'settings-view'];
const PROFILES_KEY = 'quorvane_profiles';
const RELOAD_AFTER_DELETE_MS = 2000;

let isManagingProfiles = false;

// ---------- Views ----------

function _socketOpen() {
    return !!socket && socket.readyState === WebSocket.OPEN;
}

function _show(id, display) {
    const el = document.getElementById(id);
    if (el) el.style.display = display || 'flex';
}

function _hide(id) {
    const el = document.getElementById(id);
    if (el) el.style.display = 'none';
}

function _hideAllViews() {
    APP_VIEWS.forEach(_hide);
    _hide('voice-chat-area');
    document.querySelectorAll('#nexus-bar .selected').forEach(function (el) { el.classList.remove('selected'); });
}

function _markSelected(id) {
    const el = document.getElementById(id);
    if (el) el.classList.add('selected');
}

function closeMobilePanels() {
    ['mobile-dm-panel', 'mobile-channels-panel', 'mobile-members-panel'].forEach(function (id) {
        const el = document.getElementById(id);
        if (el) el.remove();
    });
}

function switchNexus(nexusId) {
    closeMobilePanels();
    _hideAllViews();
    document.querySelectorAll('#nexus-bar .active-nexus').forEach(function (el) { el.classList.remove('active-nexus'); });

    if (nexusId === 'Accueil') {
        _markSelected('btn-home-hub');
        _show('home-view');
        _show('home-friends-hub');
        _hide('home-chat-area');
        currentNexus = 'Accueil';
        window.currentNexus = currentNexus;
        currentChannel = null;
        currentNexusSettings = null;
        setMobActive('mob-btn-home');
        return;
    }

    const icon = document.getElementById('nexus-' + nexusId);
    if (icon) icon.classList.add('selected', 'active-nexus');
    if (typeof setActiveNexusIcon === 'function') setActiveNexusIcon(nexusId);
    _show('nexus-view');
    currentNexus = nexusId;
    window.currentNexus = currentNexus;

    if (unreadNexuses.has(nexusId)) {
        unreadNexuses.delete(nexusId);
        document.querySelectorAll('#nexus-bar [title]').forEach(function (el) {
            if (el.getAttribute('title') === nexusId) el.classList.remove('has-unread');
        });
        if (typeof updateBadges === 'function') updateBadges();
    }

    if (_socketOpen()) sendWS({ type: 'switch_room', nexus: nexusId, channel: '' });
}

function switchChannel(channelName, topic, channelId) {
    _hide('roadmap-view');
    currentChannel = channelName;
    _hide('voice-chat-area');
    _show('main-chat');

    const title = document.getElementById('current-channel-title');
    if (title) title.textContent = channelName === undefined || channelName === null ? '' : String(channelName);
    const typeIcon = document.getElementById('channel-type-icon');
    if (typeIcon) typeIcon.textContent = '#';

    const topicBar = document.getElementById('channel-topic-bar');
    if (topicBar) {
        const text = topic === undefined || topic === null ? '' : String(topic);
        topicBar.textContent = text;
        topicBar.style.display = text ? 'block' : 'none';
    }

    const list = document.getElementById('channels-list');
    if (list) {
        const hasId = channelId !== undefined && channelId !== null && channelId !== '';
        list.querySelectorAll('[data-channel-name], [data-channel-id]').forEach(function (row) {
            const byName = row.getAttribute('data-channel-name') === channelName;
            const byId = hasId && row.getAttribute('data-channel-id') === String(channelId);
            row.classList.toggle('selected', byName || byId);
        });
    }

    if (_socketOpen()) sendWS({ type: 'switch_room', nexus: currentNexus, channel: channelName });
}

function openHub() {
    closeMobilePanels();
    _hideAllViews();
    _show('hub-view');
    _markSelected('btn-hub');
    if (typeof switchHubTab === 'function') switchHubTab('foryou');
    if (typeof loadStories === 'function') loadStories();
}

function switchAdmin() {
    _hideAllViews();
    _show('admin-view');
    _markSelected('btn-admin');
    currentNexus = 'Admin';
    requestAdminData();
}

function requestAdminData() {
    if (_socketOpen()) sendWS({ type: 'cmd_get_admin_data' });
}

function switchSettings() {
    _hide('quick-profile-menu');
    _hideAllViews();
    _show('settings-view');
    currentNexus = 'Settings';
    switchSettingsTab('security');
}

// ---------- Settings ----------

function switchSettingsTab(name) {
    document.querySelectorAll('#settings-view .settings-tab-btn[data-tab]').forEach(function (btn) {
        const on = btn.getAttribute('data-tab') === name;
        btn.classList.toggle('active', on);
        btn.setAttribute('aria-current', on ? 'page' : 'false');
    });
    document.querySelectorAll('#settings-view .settings-panel').forEach(function (panel) {
        panel.style.display = panel.id === 'settings-tab-' + name ? 'block' : 'none';
    });
    if (name === 'profiles') renderSettingsProfiles();
}

function changePassword() {
    showToast('🔐 Bientôt disponible', 'Changement de mot de passe en cours de développement.', '', null, 'info');
}

function toggle2FA() {
    showToast('🔐 Bientôt disponible', 'Authentification à double facteur (2FA) arrive prochainement.', '', null, 'info');
}

// ---------- Saved accounts ----------

function loadSavedProfiles() {
    try {
        const list = JSON.parse(localStorage.getItem(PROFILES_KEY) || '[]');
        if (!Array.isArray(list)) return [];
        return list.filter(function (p) { return p && typeof p === 'object' && typeof p.username === 'string'; });
    } catch (e) {
        return [];
    }
}

function _storeProfiles(list) {
    try { localStorage.setItem(PROFILES_KEY, JSON.stringify(list)); } catch (e) { /* storage disabled */ }
}

function saveCurrentProfileToLocal() {
    if (!currentUser || !currentUser.token) return;
    const list = loadSavedProfiles();
    const record = {
        username: currentUser.username,
        display_name: currentUser.display_name || '',
        avatar: currentUser.avatar || '',
        token: currentUser.token
    };
    const index = list.findIndex(function (p) { return p.username === record.username; });
    if (index >= 0) list[index] = record;
    else list.push(record);
    _storeProfiles(list);
}

// The current account is shown even when it was never saved, without storing it.
function _profilesForDisplay() {
    const list = loadSavedProfiles();
    if (currentUser && currentUser.token && !list.some(function (p) { return p.username === currentUser.username; })) {
        list.push({
            username: currentUser.username,
            display_name: currentUser.display_name || '',
            avatar: currentUser.avatar || '',
            token: currentUser.token
        });
    }
    return list;
}

function _isCurrentProfile(p) {
    return !!(currentUser && currentUser.token && p.token === currentUser.token);
}

function _profileAvatar(p, large) {
    const el = document.createElement('div');
    el.className = 'profile-avatar' + (large ? ' profile-avatar-large' : '');
    if (p.avatar && String(p.avatar).trim()) {
        el.classList.add('has-image');
        el.style.backgroundImage = "url('" + _cssUrl(mediaUrl(p.avatar)) + "')";
    } else {
        el.textContent = String(p.username || '?').slice(0, 2).toUpperCase();
    }
    return el;
}

function renderSettingsProfiles() {
    const container = document.getElementById('settings-profiles-list');
    if (!container) return;
    container.replaceChildren();
    _profilesForDisplay().forEach(function (p) {
        const current = _isCurrentProfile(p);
        const card = document.createElement('div');
        card.className = 'account-card' + (current ? ' current' : '');
        card.setAttribute('data-username', p.username);

        const info = document.createElement('div');
        info.className = 'account-info';
        const nameRow = document.createElement('div');
        nameRow.className = 'account-name';
        nameRow.textContent = p.display_name || p.username;
        if (current) {
            const badge = document.createElement('span');
            badge.className = 'account-badge';
            badge.textContent = 'Actuel';
            nameRow.appendChild(badge);
        }
        const sub = document.createElement('div');
        sub.className = 'account-sub';
        sub.textContent = current ? 'Profil actuellement utilisé.' : '@' + p.username;
        info.append(nameRow, sub);

        const actions = document.createElement('div');
        actions.className = 'account-actions';
        if (current) {
            const active = document.createElement('button');
            active.type = 'button';
            active.className = 'btn btn-secondary btn-sm';
            active.disabled = true;
            active.textContent = 'Actif';
            actions.appendChild(active);
        } else {
            const sw = document.createElement('button');
            sw.type = 'button';
            sw.className = 'btn btn-primary btn-sm';
            sw.textContent = 'Basculer';
            sw.setAttribute('data-action', 'switch');
            const rm = document.createElement('button');
            rm.type = 'button';
            rm.className = 'btn btn-danger btn-sm btn-icon';
            rm.title = 'Supprimer ce profil';
            rm.setAttribute('aria-label', 'Supprimer ce profil');
            rm.textContent = '✖';
            rm.setAttribute('data-action', 'remove');
            actions.append(sw, rm);
        }
        card.append(_profileAvatar(p, false), info, actions);
        container.appendChild(card);
    });
}

function switchProfile() {
    _hide('quick-profile-menu');
    saveCurrentProfileToLocal();
    renderProfilesScreen();
    const screen = document.getElementById('profiles-screen');
    if (screen) screen.classList.add('active');
}

function renderProfilesScreen() {
    const container = document.getElementById('profiles-list-container');
    if (!container) return;
    container.replaceChildren();
    container.classList.toggle('managing', isManagingProfiles);
    _profilesForDisplay().forEach(function (p) {
        const tile = document.createElement(isManagingProfiles ? 'div' : 'button');
        tile.className = 'profile-tile';
        tile.setAttribute('data-username', p.username);
        if (!isManagingProfiles) {
            tile.type = 'button';
            tile.setAttribute('data-action', 'login');
        } else {
            tile.style.animationDuration = (0.2 + Math.random() * 0.1).toFixed(3) + 's';
        }
        const box = document.createElement('div');
        box.className = 'profile-tile-box';
        box.appendChild(_profileAvatar(p, true));
        if (isManagingProfiles) {
            const rm = document.createElement('button');
            rm.type = 'button';
            rm.className = 'profile-tile-remove';
            rm.title = 'Supprimer ce profil';
            rm.setAttribute('aria-label', 'Supprimer ce profil');
            rm.setAttribute('data-action', 'remove');
            rm.textContent = '✖';
            box.appendChild(rm);
        }
        const label = document.createElement('div');
        label.className = 'profile-tile-name';
        label.textContent = p.display_name || p.username;
        tile.append(box, label);
        container.appendChild(tile);
    });
    if (!isManagingProfiles) {
        const add = document.createElement('button');
        add.type = 'button';
        add.className = 'profile-tile profile-tile-add';
        add.setAttribute('data-action', 'add');
        const box = document.createElement('div');
        box.className = 'profile-tile-box';
        box.textContent = '+';
        const label = document.createElement('div');
        label.className = 'profile-tile-name';
        label.textContent = 'Ajouter';
        add.append(box, label);
        container.appendChild(add);
    }
}

function toggleManageProfiles() {
    isManagingProfiles = !isManagingProfiles;
    const btn = document.getElementById('btn-manage-profiles');
    if (btn) {
        btn.textContent = isManagingProfiles ? 'Terminer' : 'Gérer les profils';
        btn.classList.toggle('managing', isManagingProfiles);
    }
    renderProfilesScreen();
}

function loginAsProfile(username) {
    const record = loadSavedProfiles().find(function (p) { return p.username === username; });
    if (!record) return;
    if (currentUser && currentUser.token && record.token === currentUser.token) {
        const screen = document.getElementById('profiles-screen');
        if (screen) screen.classList.remove('active');
        return;
    }
    currentUser = {
        username: record.username,
        token: record.token,
        display_name: record.display_name || '',
        avatar: record.avatar || '',
        status: 'online'
    };
    saveSession();
    location.reload();
}

function goToLoginNewProfile() {
    saveCurrentProfileToLocal();
    _clearStoredSession();
    location.reload();
}

function removeProfile(username) {
    const list = loadSavedProfiles();
    const removed = list.find(function (p) { return p.username === username; });
    const rest = list.filter(function (p) { return p.username !== username; });
    _storeProfiles(rest);
    if (removed && currentUser && currentUser.token && removed.token === currentUser.token) {
        _clearStoredSession();
        location.reload();
        return;
    }
    if (rest.length === 0) {
        goToLoginNewProfile();
        return;
    }
    renderProfilesScreen();
    renderSettingsProfiles();
}

// Account names travel in data- attributes and are read here, never pasted into handler code.
function _onAccountAction(event) {
    const actionEl = event.target.closest('[data-action]');
    if (!actionEl) return;
    const action = actionEl.getAttribute('data-action');
    if (action === 'add') {
        goToLoginNewProfile();
        return;
    }
    const holder = actionEl.closest('[data-username]');
    if (!holder) return;
    const username = holder.getAttribute('data-username');
    if (action === 'remove') {
        event.stopPropagation();
        removeProfile(username);
    } else if (action === 'login' || action === 'switch') {
        loginAsProfile(username);
    }
}

(function bindAccountLists() {
    const chooser = document.getElementById('profiles-list-container');
    if (chooser) chooser.addEventListener('click', _onAccountAction);
    const settingsList = document.getElementById('settings-profiles-list');
    if (settingsList) settingsList.addEventListener('click', _onAccountAction);
})();

// ---------- Account deletion ----------

function deleteAccountGDPR() {
    showConfirm('Supprimer mon compte',
        'Action irréversible : supprimer ton compte et TOUTES tes données (messages, amis, groupes) ?',
        function () {
            showConfirm('Dernière confirmation',
                'Cette suppression est définitive et immédiate (RGPD Art. 17).',
                _deleteAccountNow, true);
        }, true);
}

async function _deleteAccountNow() {
    if (!currentUser || !currentUser.token) {
        showToast('Erreur', 'Session invalide.', '', null, 'error');
        return;
    }
    let res;
    let text = '';
    try {
        res = await fetch('/api/account', { method: 'DELETE', headers: _authHeaders() });
        if (!res.ok) text = await res.text();
    } catch (e) {
        showToast('Erreur réseau', 'Impossible de contacter le serveur.', '', null, 'error');
        return;
    }
    if (!res.ok) {
        showToast('Erreur', text || 'Impossible de supprimer le compte.', '', null, 'error');
        return;
    }
    _clearStoredSession();
    try { localStorage.removeItem(PROFILES_KEY); } catch (e) { /* storage disabled */ }
    if (socket) {
        socket.onclose = null;
        try { socket.close(); } catch (e) { /* already closed */ }
    }
    showToast('Compte supprimé', 'Toutes vos données ont été effacées (RGPD Art. 17).', '', null, 'success');
    setTimeout(function () { location.reload(); }, RELOAD_AFTER_DELETE_MS);
}

// ---------- Changelog ----------

function openRoadmap() {
    closeMobilePanels();
    _hideAllViews();
    _show('roadmap-view');
    _markSelected('btn-roadmap');
    currentNexus = 'Roadmap';
    loadChangelog();
}

function _isAdmin() {
    return !!(currentUser && currentUser.is_admin);
}

function _changelogDate(text) {
    const d = new Date(text);
    if (isNaN(d.getTime())) return '';
    return d.toLocaleDateString('fr-FR', { day: 'numeric', month: 'long', year: 'numeric' });
}

// The list's delegated click handler reads data-cl-action to tell the two apart.
function _clToolButton(action, label, icon) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'btn-icon-plain';
    b.title = label;
    b.setAttribute('aria-label', label);
    b.setAttribute('data-cl-action', action);
    b.textContent = icon;
    return b;
}

// Line breaks of the body become <br> elements; every piece stays plain text.
function _appendLines(parent, text) {
    String(text === undefined || text === null ? '' : text).split('\n').forEach(function (line, i) {
        if (i > 0) parent.appendChild(document.createElement('br'));
        parent.appendChild(document.createTextNode(line));
    });
}

let _changelogEntries = {};

async function loadChangelog() {
    const list = document.getElementById('changelog-list');
    if (!list) return;
    list.replaceChildren();
    const loading = document.createElement('div');
    loading.className = 'changelog-empty';
    loading.textContent = 'Chargement…';
    list.appendChild(loading);
    const form = document.getElementById('changelog-admin-form');
    if (form) form.style.display = _isAdmin() ? 'flex' : 'none';

    let entries;
    try {
        const res = await fetch('/api/changelog');
        if (!res.ok) throw new Error('HTTP ' + res.status);
        const data = await res.json();
        entries = data && Array.isArray(data.entries) ? data.entries : [];
    } catch (e) {
        list.replaceChildren();
        const err = document.createElement('div');
        err.className = 'changelog-empty changelog-error';
        err.textContent = 'Impossible de charger les nouveautés.';
        list.appendChild(err);
        return;
    }

    list.replaceChildren();
    _changelogEntries = {};
    if (entries.length === 0) {
        const empty = document.createElement('div');
        empty.className = 'changelog-empty';
        empty.textContent = 'Aucune nouveauté pour l\'instant.';
        list.appendChild(empty);
        return;
    }
    const admin = _isAdmin();
    const fragment = document.createDocumentFragment();
    entries.forEach(function (entry) {
        if (!entry || typeof entry !== 'object') return;
        _changelogEntries[String(entry.id)] = entry;
        const card = document.createElement('article');
        card.className = 'card changelog-card';
        card.id = 'changelog-' + entry.id;
        card.setAttribute('data-id', String(entry.id));

        const head = document.createElement('div');
        head.className = 'changelog-head';
        const pill = document.createElement('span');
        pill.className = 'changelog-version';
        pill.textContent = entry.version === undefined || entry.version === null ? '' : String(entry.version);
        const title = document.createElement('strong');
        title.className = 'changelog-title';
        title.textContent = entry.title === undefined || entry.title === null ? '' : String(entry.title);
        head.append(pill, title);
        if (entry.created_at) {
            const date = document.createElement('span');
            date.className = 'changelog-date';
            date.textContent = _changelogDate(entry.created_at);
            head.appendChild(date);
        }
        if (admin) {
            const tools = document.createElement('span');
            tools.className = 'changelog-tools';
            tools.append(_clToolButton('edit', 'Modifier', '✏️'), _clToolButton('delete', 'Supprimer', '🗑️'));
            head.appendChild(tools);
        }
        const body = document.createElement('div');
        body.className = 'changelog-body';
        _appendLines(body, entry.body);
        card.append(head, body);
        fragment.appendChild(card);
    });
    list.appendChild(fragment);
}

(function bindChangelogList() {
    const list = document.getElementById('changelog-list');
    if (!list) return;
    list.addEventListener('click', function (event) {
        const btn = event.target.closest('[data-cl-action]');
        if (!btn) return;
        const card = btn.closest('[data-id]');
        const entry = card && _changelogEntries[card.getAttribute('data-id')];
        if (!entry) return;
        if (btn.getAttribute('data-cl-action') === 'edit') {
            adminEditChangelog(entry.id, entry.version, entry.title, entry.body);
        } else {
            adminDeleteChangelog(entry.id);
        }
    });
})();

async function _changelogRequest(method, path, body) {
    const init = { method: method, headers: _authHeaders(body ? { 'Content-Type': 'application/json' } : {}) };
    if (body) init.body = JSON.stringify(body);
    try {
        const res = await fetch(path, init);
        if (res.ok) return { ok: true };
        return { ok: false, text: await res.text() };
    } catch (e) {
        return { ok: false, text: String(e && e.message ? e.message : e) };
    }
}

function _readChangelogFields(prefix) {
    return {
        version: _fieldText(prefix + 'version'),
        title: _fieldText(prefix + 'title'),
        body: _fieldText(prefix + 'body')
    };
}

function _fieldText(id) {
    const el = document.getElementById(id);
    return el ? el.value.trim() : '';
}

function _clearFields(prefix) {
    ['version', 'title', 'body'].forEach(function (k) {
        const el = document.getElementById(prefix + k);
        if (el) el.value = '';
    });
}

async function _publishChangelog(prefix, successText, reload) {
    const entry = _readChangelogFields(prefix);
    if (!entry.version || !entry.title || !entry.body) {
        showToast('Champs manquants', 'Remplis tous les champs.', '', null, 'warning');
        return;
    }
    const result = await _changelogRequest('POST', '/api/changelog', entry);
    if (!result.ok) {
        showToast('Erreur', result.text, '', null, 'error');
        return;
    }
    showToast('✅ Publié', successText, '', null, 'success');
    _clearFields(prefix);
    if (reload) loadChangelog();
}

function submitChangelog() {
    return _publishChangelog('cl-', 'Entrée changelog ajoutée.', true);
}

function adminSubmitChangelog() {
    return _publishChangelog('admin-cl-', 'Nouveauté ajoutée avec succès.', false);
}

function adminDeleteChangelog(id) {
    showConfirm('Supprimer cette actualité', 'Supprimer définitivement cette entrée ?', async function () {
        const result = await _changelogRequest('DELETE', '/api/changelog/' + encodeURIComponent(id));
        if (!result.ok) {
            showToast('Erreur', result.text, '', null, 'error');
            return;
        }
        showToast('✅ Supprimé', 'Actualité supprimée.', '', null, 'success');
        loadChangelog();
    }, true);
}

function _closeChangelogEditor() {
    const layer = document.getElementById('changelog-edit-layer');
    if (layer) layer.remove();
}

function adminEditChangelog(id, version, title, body) {
    _closeChangelogEditor();
    const layer = document.createElement('div');
    layer.id = 'changelog-edit-layer';
    layer.className = 'dim-layer';
    const panel = document.createElement('div');
    panel.className = 'modal-card changelog-edit-panel';
    panel.setAttribute('role', 'dialog');
    panel.setAttribute('aria-modal', 'true');
    const heading = document.createElement('h2');
    heading.textContent = '✏️ Modifier l\'actualité';

    function field(tag, fieldId, placeholder, value) {
        const el = document.createElement(tag);
        el.id = fieldId;
        el.className = 'input';
        if (placeholder) {
            el.placeholder = placeholder;
            el.setAttribute('aria-label', placeholder);
        } else {
            el.setAttribute('aria-label', 'Détails');
        }
        if (tag === 'textarea') el.rows = 5;
        el.value = value === undefined || value === null ? '' : String(value);
        return el;
    }

    const actions = document.createElement('div');
    actions.className = 'modal-actions';
    const cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.className = 'btn btn-secondary';
    cancel.textContent = 'Annuler';
    cancel.addEventListener('click', _closeChangelogEditor);
    const save = document.createElement('button');
    save.type = 'button';
    save.className = 'btn btn-primary';
    save.textContent = 'Enregistrer';
    save.addEventListener('click', function () { adminSaveChangelog(id); });
    actions.append(cancel, save);

    panel.append(heading,
        field('input', 'edit-cl-version', 'Version', version),
        field('input', 'edit-cl-title', 'Titre', title),
        field('textarea', 'edit-cl-body', '', body),
        actions);
    layer.appendChild(panel);
    document.body.appendChild(layer);
}

async function adminSaveChangelog(id) {
    const entry = _readChangelogFields('edit-cl-');
    if (!entry.version || !entry.title || !entry.body) {
        showToast('Champs manquants', '', '', null, 'warning');
        return;
    }
    const result = await _changelogRequest('PUT', '/api/changelog/' + encodeURIComponent(id), entry);
    if (!result.ok) {
        showToast('Erreur', result.text, '', null, 'error');
        return;
    }
    showToast('✅ Modifié', 'Actualité mise à jour.', '', null, 'success');
    _closeChangelogEditor();
    loadChangelog();
}
