// Quorvane client — profiles and the quick status menu.

const PROFILE_IMAGE_MAX_BYTES = 5 * 1024 * 1024;
const _PROFILE_STATUSES = [
    { value: 'online', label: 'En ligne' },
    { value: 'idle', label: 'Inactif' },
    { value: 'dnd', label: 'Ne pas déranger' },
    { value: 'offline', label: 'Invisible' },
];
const _PROFILE_ACCOUNT_TYPES = ['personal', 'enterprise', 'school'];

let _lastShownProfile = null;

function _profSocketOpen() {
    return typeof socket !== 'undefined' && !!socket && socket.readyState === WebSocket.OPEN;
}

function _profEl(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
}

// An address pasted from a displayed image may already carry a token.
function _profMedia(address) {
    const a = String(address || '').trim();
    if (/[?&]token=/.test(a) || typeof mediaUrl !== 'function') return a;
    return mediaUrl(a);
}

function _profStatus(value) {
    return _PROFILE_STATUSES.some(s => s.value === value) ? value : 'offline';
}

function _profAvatarHTMLWithDot(avatar, username, status) {
    return '<span class="avatar-wrap">' + getAvatarHTML(avatar, username) +
        '<span class="status-dot status-' + _profStatus(status) + '"></span></span>';
}

// ───────────────────────── own profile ─────────────────────────

function handleMyProfile(data) {
    ['display_name', 'avatar', 'banner', 'bio', 'custom_note', 'created_at', 'followers_count', 'following_count', 'is_admin']
        .forEach(k => { if (k in data) currentUser[k] = data[k]; });
    currentUser.is_private = !!data.is_private;
    updateMyUI();
}

function updateMyUI() {
    const name = currentUser.display_name || currentUser.username || '';
    const avatar = _profAvatarHTMLWithDot(currentUser.avatar, currentUser.username || name, currentUser.status);
    ['home', 'nexus'].forEach(prefix => {
        const a = document.getElementById(prefix + '-my-avatar');
        const n = document.getElementById(prefix + '-display-name');
        if (a) a.innerHTML = avatar;
        if (n) n.textContent = name;
    });
    if (typeof updateMobProfileAvatar === 'function') updateMobProfileAvatar();
    const pro = currentUser.account_type === 'enterprise' || currentUser.account_type === 'school';
    document.body.classList.toggle('pro-theme', pro);
    const admin = document.getElementById('btn-admin');
    if (admin) admin.style.display = currentUser.is_admin ? '' : 'none';
}

function _profStoreSession() {
    if (typeof saveSession === 'function') { saveSession(); return; }
    const text = JSON.stringify(currentUser);
    try { sessionStorage.setItem('quorvane_session', text); } catch (e) { /* storage disabled */ }
    try { localStorage.setItem('quorvane_session', text); } catch (e) { /* storage disabled */ }
}

function saveProfileDirectToServer() {
    updateMyUI();
    if (_profSocketOpen()) {
        sendWS({
            type: 'cmd_update_profile',
            display_name: currentUser.display_name || '',
            avatar: currentUser.avatar || '',
            banner: currentUser.banner || '',
            bio: currentUser.bio || '',
            custom_note: currentUser.custom_note || '',
            is_private: !!currentUser.is_private,
            account_type: currentUser.account_type || 'personal',
        });
        sendWS({ type: 'status', status: currentUser.status || 'online' });
    }
    if (typeof saveCurrentProfileToLocal === 'function') saveCurrentProfileToLocal();
    _profStoreSession();
}

// ───────────────────────── quick status menu ─────────────────────────

function _quickMenu() {
    return document.getElementById('quick-profile-menu');
}

function _closeQuickMenu() {
    const menu = _quickMenu();
    if (menu) menu.style.display = 'none';
}

function _buildQuickMenu(menu) {
    menu.textContent = '';
    const head = _profEl('div', 'quick-menu-head');
    const avatar = _profEl('span', 'quick-menu-avatar');
    avatar.innerHTML = _profAvatarHTMLWithDot(currentUser.avatar, currentUser.username, currentUser.status);
    const who = _profEl('div', 'quick-menu-who');
    who.append(_profEl('strong', 'quick-menu-name', currentUser.display_name || currentUser.username),
        _profEl('span', 'quick-menu-note', currentUser.custom_note || 'Aucune activité'));
    head.append(avatar, who);
    menu.append(head, _profEl('div', 'quick-menu-sep'));
    _PROFILE_STATUSES.forEach(s => {
        const item = _profEl('button', 'quick-menu-item' + (currentUser.status === s.value ? ' active' : ''));
        item.type = 'button';
        item.dataset.status = s.value;
        item.append(_profEl('span', 'status-dot status-' + s.value), _profEl('span', '', s.label));
        item.addEventListener('click', () => setQuickStatus(s.value));
        menu.append(item);
    });
    menu.append(_profEl('div', 'quick-menu-sep'));
    [['📝 Définir une activité', promptCustomNote], ['👤 Voir mon profil', openProfileFromQuick],
        ['🔄 Changer de compte', () => { if (typeof switchProfile === 'function') switchProfile(); }]].forEach(([label, fn]) => {
        const item = _profEl('button', 'quick-menu-item', label);
        item.type = 'button';
        item.addEventListener('click', fn);
        menu.append(item);
    });
}

function toggleQuickMenu(event) {
    if (event) event.stopPropagation();
    const menu = _quickMenu();
    if (!menu) return;
    if (getComputedStyle(menu).display !== 'none') { _closeQuickMenu(); return; }
    _buildQuickMenu(menu);
    menu.style.display = 'block';
}

function setQuickStatus(status) {
    currentUser.status = _profStatus(status);
    saveProfileDirectToServer();
    _closeQuickMenu();
}

function promptCustomNote() {
    showPrompt('Activité actuelle', 'Que veux-tu afficher comme activité ?', currentUser.custom_note || '',
        'ex: 🎮 En train de jouer...', text => {
            currentUser.custom_note = text == null ? '' : String(text);
            saveProfileDirectToServer();
            _closeQuickMenu();
        });
}

function openProfileFromQuick() {
    _closeQuickMenu();
    requestUserProfile(currentUser.username);
}

// ───────────────────────── showing a profile ─────────────────────────

function requestUserProfile(username) {
    if (!username || !_profSocketOpen()) return;
    sendWS({ type: 'cmd_get_profile', username: String(username) });
}

function handleUserProfile(data) {
    const own = !!currentUser.username && data.username === currentUser.username;
    if (own) {
        ['followers_count', 'following_count', 'friends_count'].forEach(k => { if (k in data) currentUser[k] = data[k]; });
    }
    populateProfile(data, own);
}

function handleCloseFriendToggled(data) {
    if (data.username && data.username === currentViewedProfile) requestUserProfile(data.username);
}

function handleProfilePosts(data) {
    if (typeof renderPosts === 'function') renderPosts('profile-feed', Array.isArray(data.posts) ? data.posts : []);
}

function _profImage(containerId, address, fallbackText) {
    const box = document.getElementById(containerId);
    if (!box) return;
    box.textContent = '';
    if (address) {
        const img = document.createElement('img');
        img.alt = '';
        img.src = _profMedia(address);
        box.append(img);
    } else if (fallbackText !== undefined) {
        box.append(_profEl('span', 'profile-initials', fallbackText));
    }
}

function _profSetText(id, text) {
    const node = document.getElementById(id);
    if (node) node.textContent = text;
}

function _profButton(id, label, className, onClick) {
    const b = document.getElementById(id);
    if (!b) return null;
    b.textContent = label;
    b.className = 'btn btn-sm ' + className;
    b.onclick = onClick;
    b.disabled = !onClick;
    return b;
}

function populateProfile(profile, isOwn) {
    const p = profile || {};
    _lastShownProfile = p;
    const view = document.getElementById('profile-view');
    if (view) view.style.display = '';
    const form = document.getElementById('edit-profile-form');
    if (form) form.style.display = 'none';

    const username = String(p.username || '');
    _profImage('view-banner', p.banner);
    _profImage('view-avatar', p.avatar, username.slice(0, 2).toUpperCase());
    _profSetText('view-display-name', p.display_name || username);
    _profSetText('view-username', '@' + username);
    _profSetText('view-custom-note', p.custom_note || 'Aucune activité');
    _profSetText('view-bio', p.bio || "Ce membre n'a pas encore de bio.");
    if (p.created_at) {
        const d = new Date(p.created_at);
        if (!isNaN(d.getTime())) _profSetText('view-date', 'Membre depuis le ' + d.toLocaleDateString('fr-FR'));
    }
    _profSetText('view-following-count', String(Number(p.following_count) || 0));
    _profSetText('view-followers-count', String(Number(p.followers_count) || 0));
    _profSetText('view-friends-count', String(Number(p.friends_count) || 0));

    const mine = document.getElementById('my-profile-actions');
    const other = document.getElementById('other-user-actions');
    if (isOwn) {
        if (mine) mine.style.display = '';
        if (other) other.style.display = 'none';
    } else {
        if (mine) mine.style.display = 'none';
        if (other) other.style.display = '';
        currentViewedProfile = username;

        let follow;
        if (p.follow_status === 'accepted' && p.is_mutual) follow = ['Abonnement mutuel', 'btn-follow-mutual'];
        else if (p.follow_status === 'accepted') follow = ['Ne plus suivre', 'btn-follow-following'];
        else if (p.follow_status === 'pending') follow = ['En attente', 'btn-follow-pending'];
        else follow = ["S'abonner", 'btn-primary'];
        _profButton('btn-follow-profile', follow[0], follow[1], toggleFollowFromProfile);

        const record = friendsList.find(f => f && f.username === username);
        const isFriend = !!record && record.status === 'accepted';
        const isPending = !!record && record.status === 'pending';
        const close = _profButton('btn-close-friend-profile', p.is_close_friend ? '❤️ Proche' : '🤍 Proche',
            p.is_close_friend ? 'btn-close-friend on' : 'btn-close-friend', toggleCloseFriendFromProfile);
        if (close) close.style.display = isFriend ? '' : 'none';
        if (isFriend) _profButton('btn-friend-profile', 'Retirer ami', 'btn-outline-danger', removeFriendFromProfile);
        else if (isPending) _profButton('btn-friend-profile', 'En attente', 'btn-secondary', null);
        else _profButton('btn-friend-profile', 'Ajouter', 'btn-success', addFriendFromProfile);
    }
    switchProfileTab('posts', p);
}

function switchProfileTab(tab, profile) {
    ['posts', 'media', 'likes'].forEach(t => {
        const b = document.getElementById('prof-tab-' + t);
        if (b) b.classList.toggle('active', t === tab);
    });
    const feed = document.getElementById('profile-feed');
    if (!feed) return;
    feed.textContent = '';
    if (tab === 'posts') {
        feed.append(_profEl('div', 'empty-state', "Chargement de l'activité..."));
        let username = profile && profile.username;
        if (!username) {
            const shown = document.getElementById('view-username');
            username = shown ? shown.textContent.replace(/^@/, '') : '';
        }
        if (username && _profSocketOpen()) sendWS({ type: 'cmd_get_profile_posts', username });
    } else if (tab === 'media') {
        const grid = _profEl('div', 'profile-media-grid');
        for (let i = 0; i < 3; i++) grid.append(_profEl('div', 'profile-media-placeholder'));
        feed.append(grid, _profEl('div', 'empty-state', 'Fonctionnalité média à venir.'));
    } else {
        feed.append(_profEl('div', 'empty-state', 'Les likes seront disponibles bientôt.'));
    }
}

function closeProfile() {
    const view = document.getElementById('profile-view');
    if (view) view.style.display = 'none';
}

function messageFromProfile() {
    closeProfile();
    if (currentViewedProfile) switchMP(currentViewedProfile);
}

function toggleFollowFromProfile() {
    if (currentViewedProfile && _profSocketOpen()) sendWS({ type: 'cmd_toggle_follow', username: currentViewedProfile });
}

function toggleCloseFriendFromProfile() {
    if (currentViewedProfile && _profSocketOpen()) sendWS({ type: 'cmd_toggle_close_friend', username: currentViewedProfile });
}

function addFriendFromProfile() {
    const username = currentViewedProfile;
    if (!username || !_profSocketOpen()) return;
    sendWS({ type: 'cmd_add_friend', username });
    sendWS({ type: 'cmd_toggle_follow', username });
    showToast('Ajout ami', 'Demande envoyée !', '', null);
    closeProfile();
}

function removeFriendFromProfile() {
    const username = currentViewedProfile;
    if (!username) return;
    showConfirm('Retirer un ami', 'Retirer ' + username + ' de tes amis ?', () => {
        if (socket) sendWS({ type: 'cmd_remove_friend', username });
        closeProfile();
    }, true);
}

function blockUserFromProfile() {
    const username = currentViewedProfile;
    if (!username) return;
    showConfirm('Bloquer', 'Bloquer ' + username + ' ?', () => {
        if (socket) sendWS({ type: 'cmd_block_user', username });
        closeProfile();
    }, true);
}

// ───────────────────────── editing ─────────────────────────

function _profField(id) {
    return document.getElementById(id);
}

// Returns the emptied preview box, or null when there is no image to show in it.
function _profPreviewImage(boxId, address) {
    const box = _profField(boxId);
    if (!box) return null;
    box.textContent = '';
    if (!address) return box;
    const img = document.createElement('img');
    img.alt = '';
    img.src = _profMedia(address);
    box.append(img);
    return null;
}

function _profPreviewAvatar(address) {
    const empty = _profPreviewImage('edit-avatar-preview', address);
    if (empty) empty.append(_profEl('span', 'profile-initials', currentUser.username ? currentUser.username.slice(0, 2).toUpperCase() : '??'));
}

function _profPreviewBanner(address) {
    _profPreviewImage('edit-banner-preview', address);
}

function toggleEditMode() {
    const form = _profField('edit-profile-form');
    if (!form) return;
    if (form.style.display !== 'none') { form.style.display = 'none'; return; }
    const set = (id, v) => { const f = _profField(id); if (f) f.value = v == null ? '' : String(v); };
    set('edit-display-name', currentUser.display_name);
    set('edit-avatar', currentUser.avatar);
    set('edit-banner', currentUser.banner);
    set('edit-custom-note', currentUser.custom_note);
    set('edit-bio', currentUser.bio);
    const priv = _profField('edit-is-private');
    if (priv) priv.checked = !!currentUser.is_private;
    set('edit-account-type', _PROFILE_ACCOUNT_TYPES.includes(currentUser.account_type) ? currentUser.account_type : 'personal');
    _profPreviewAvatar(currentUser.avatar);
    _profPreviewBanner(currentUser.banner);
    form.style.display = '';
    form.scrollIntoView({ behavior: 'smooth', block: 'start' });
}

function previewProfileUrl(address, kind) {
    const a = String(address || '').trim();
    if (kind === 'banner') _profPreviewBanner(a);
    else _profPreviewAvatar(a);
}

async function uploadProfileImage(input, kind) {
    const file = input && input.files && input.files[0];
    if (input) input.value = '';
    if (!file) return;
    if (file.size > PROFILE_IMAGE_MAX_BYTES) {
        showToast('⚠️ Fichier trop volumineux', 'Max 5 Mo pour les images de profil.', '', null, 'warning');
        return;
    }
    const previewId = kind === 'banner' ? 'edit-banner-preview' : 'edit-avatar-preview';
    const preview = _profField(previewId);
    if (preview) preview.textContent = '…';
    const address = await uploadMediaFile(file);
    const field = _profField(kind === 'banner' ? 'edit-banner' : 'edit-avatar');
    if (address) {
        if (field) field.value = address;
        previewProfileUrl(address, kind);
    } else if (kind === 'banner') {
        _profPreviewBanner('');
    } else {
        _profPreviewAvatar('');
    }
}

// Stored addresses never carry a file token. When the token was the first
// parameter and others follow, the next one takes over the "?".
function _profStripToken(address) {
    const a = String(address || '');
    const m = a.match(/[?&]token=[^&]+/);
    if (!m) return a;
    let rest = a.slice(0, m.index) + a.slice(m.index + m[0].length);
    if (m[0][0] === '?' && rest[m.index] === '&') rest = rest.slice(0, m.index) + '?' + rest.slice(m.index + 1);
    return rest.replace(/[?&]$/, '');
}

function saveProfile() {
    const val = id => { const f = _profField(id); return f ? f.value : ''; };
    const displayName = val('edit-display-name').trim();
    const note = val('edit-custom-note').trim();
    const bio = val('edit-bio').trim();
    if (displayName.length > 32) {
        showToast('⚠️ Surnom trop long', 'Ton surnom ne peut pas dépasser 32 caractères !', '', null, 'warning');
        return;
    }
    if (note.length > 60) {
        showToast('⚠️ Statut trop long', 'Ton activité ne peut pas dépasser 60 caractères !', '', null, 'warning');
        return;
    }
    if (bio.length > 300) {
        showToast('⚠️ Bio trop longue', 'Ta bio ne peut pas dépasser 300 caractères !', '', null, 'warning');
        return;
    }
    currentUser.display_name = displayName;
    currentUser.custom_note = note;
    currentUser.bio = bio;
    currentUser.avatar = _profStripToken(val('edit-avatar').trim());
    currentUser.banner = _profStripToken(val('edit-banner').trim());
    const priv = _profField('edit-is-private');
    currentUser.is_private = !!(priv && priv.checked);
    const type = val('edit-account-type');
    currentUser.account_type = _PROFILE_ACCOUNT_TYPES.includes(type) ? type : 'personal';
    saveProfileDirectToServer();
    const form = _profField('edit-profile-form');
    if (form) form.style.display = 'none';
    populateProfile(Object.assign({}, currentUser), true);
}
