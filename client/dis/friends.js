// Quorvane client — friends, search, conversations, groups, requests, notifications.

let groupsCollapsed = false;
let discussionsCollapsed = false;
let searchOffset = 0;

const _FR_PRESENCE = ['online', 'idle', 'dnd', 'offline'];
const _FR_APP_VIEWS = ['home-view', 'nexus-view', 'hub-view', 'discover-view', 'profile-view', 'admin-view', 'roadmap-view', 'settings-view'];

// ───────────────────────── small DOM helpers ─────────────────────────

function _frEl(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
}

function _frShow(id, shown, display) {
    const node = document.getElementById(id);
    if (node) node.style.display = shown ? (display || '') : 'none';
}

function _frIsShown(id) {
    const node = document.getElementById(id);
    return !!node && node.style.display !== 'none' && getComputedStyle(node).display !== 'none';
}

function _frSocketOpen() {
    return typeof socket !== 'undefined' && !!socket && socket.readyState === WebSocket.OPEN;
}

function _frPresence(value) {
    return _FR_PRESENCE.includes(value) ? value : 'offline';
}

// An avatar (its markup comes escaped from the UI kit) with an optional status dot.
function _frAvatar(avatar, name, size, status) {
    const wrap = _frEl('span', 'avatar-wrap');
    wrap.style.width = size + 'px';
    wrap.style.height = size + 'px';
    wrap.innerHTML = getAvatarHTML(avatar, name);
    if (status !== undefined) wrap.append(_frEl('span', 'status-dot status-' + _frPresence(status)));
    return wrap;
}

function _frCountBadge(node, count, cap) {
    if (!node) return;
    if (count > 0) {
        node.textContent = cap && count > cap ? cap + '+' : String(count);
        node.style.display = '';
    } else {
        node.textContent = '';
        node.style.display = 'none';
    }
}

function _frName(record) {
    return (record && (record.display_name || record.username)) || '';
}

function _frHideViews() {
    if (typeof closeMobilePanels === 'function') closeMobilePanels();
    _FR_APP_VIEWS.forEach(id => _frShow(id, false));
    _frShow('voice-chat-area', false);
    document.querySelectorAll('#nexus-bar .selected').forEach(n => n.classList.remove('selected'));
}

function _frShowApp() {
    _frShow('loading-screen', false);
    const app = document.getElementById('app-layout');
    if (app) app.style.display = '';
}

function _frSetRoom(nexus, channel) {
    currentNexus = nexus;
    currentChannel = channel;
    window.currentNexus = nexus;
}

// ───────────────────────── home state ─────────────────────────

function handleInitHome(data) {
    _frShowApp();
    ['nexus-view', 'home-view', 'home-friends-hub', 'home-chat-area'].forEach(id => _frShow(id, false));
    setGroupMembersVisible(false);
    if (typeof renderNexusList === 'function') renderNexusList(data.nexuses || [], 'dynamic-nexus-list', null);
    friendsList = Array.isArray(data.friends) ? data.friends : [];
    groupsList = Array.isArray(data.groups) ? data.groups : [];
    messageRequestsList = data.message_requests || { received: [], sent: [] };
    const home = document.getElementById('btn-home-hub');
    if (home) home.classList.add('selected');
    if (typeof updateMyUI === 'function') updateMyUI();
    updateMPListSidebar();
    // The friends panel is otherwise empty until the first refresh arrives.
    switchFriendTab(_frCurrentTab());
    updateBadges();
    if (typeof openHub === 'function') openHub();
    if (typeof handlePostDeepLink === 'function') handlePostDeepLink();
}

function handleSyncSidebar(data) {
    if (Array.isArray(data.friends)) friendsList = data.friends;
    if (Array.isArray(data.groups)) groupsList = data.groups;
    if (data.message_requests && typeof data.message_requests === 'object') messageRequestsList = data.message_requests;
    if (['Accueil', 'MP', 'GROUP'].includes(currentNexus)) updateMPListSidebar();
    if (currentNexus === 'Accueil') switchFriendTab(_frCurrentTab());
    updateBadges();
}

function handleGroupCreated(data) {
    if (data.group_id !== undefined && data.group_id !== null) switchGroup(data.group_id);
}

// ───────────────────────── opening conversations ─────────────────────────

function _frEnterConversation(nexus, channel, unreadKey) {
    _frHideViews();
    _frSetRoom(nexus, channel);
    delete unreadMPs[unreadKey];
    updateBadges();
    _frShow('home-view', true);
    _frShow('home-chat-area', true);
    _frShow('home-friends-hub', false);
    setGroupMembersVisible(false);
    updateMPListSidebar();
    if (_frSocketOpen()) sendWS({ type: 'switch_room', nexus, channel });
}

function switchMP(username) {
    _frEnterConversation('MP', String(username), String(username));
}

function switchGroup(groupId) {
    _frEnterConversation('GROUP', String(groupId), 'group_' + groupId);
}

function _frRebuildVoice(voiceUsers) {
    Object.keys(voiceChannelParticipants).forEach(k => delete voiceChannelParticipants[k]);
    (Array.isArray(voiceUsers) ? voiceUsers : []).forEach(v => {
        if (!v || !v.room) return;
        if (!voiceChannelParticipants[v.room]) voiceChannelParticipants[v.room] = [];
        voiceChannelParticipants[v.room].push({ username: v.user, display_name: v.display_name, avatar: v.avatar });
    });
}

// A button whose face may be a bare symbol: the title names it for pointers and screen readers.
function _frButton(className, label, title, onClick) {
    const b = _frEl('button', className, label);
    b.type = 'button';
    if (title) {
        b.title = title;
        b.setAttribute('aria-label', title);
    }
    b.addEventListener('click', onClick);
    return b;
}

function _frHeaderButton(label, title, onClick, extraClass) {
    return _frButton('icon-btn' + (extraClass ? ' ' + extraClass : ''), label, title, onClick);
}

function _frShowConversation() {
    _frShowApp();
    _frShow('nexus-view', false);
    _frShow('home-view', true);
    _frShow('home-chat-area', true);
    _frShow('home-friends-hub', false);
}

function handleInitMP(data) {
    _frShowConversation();
    setGroupMembersVisible(false);
    const target = String(data.target || '');
    const shown = data.display_target || target;
    const header = document.getElementById('mp-channel-title');
    if (header) {
        header.textContent = '';
        const left = _frEl('div', 'mp-header-left');
        if (window.innerWidth <= 768) {
            left.append(_frHeaderButton('‹', 'Retour', () => { if (typeof showMobileDMPanel === 'function') showMobileDMPanel(); }, 'mp-back-btn'));
        }
        const friend = friendsList.find(f => f.username === target);
        const avatar = _frAvatar(friend ? friend.avatar : '', shown, 36);
        avatar.classList.add('clickable');
        avatar.addEventListener('click', () => requestUserProfile(target));
        const name = _frEl('strong', 'mp-header-name clickable', shown);
        name.addEventListener('click', () => requestUserProfile(target));
        left.append(avatar, name);
        const right = _frEl('div', 'mp-header-actions');
        right.append(_frHeaderButton('📞', 'Appel vocal', () => { if (typeof startPrivateCall === 'function') startPrivateCall(target); }));
        header.append(left, right);
    }
    _frRebuildVoice(data.voice_users);
    const home = document.getElementById('btn-home-hub');
    if (home) home.classList.remove('selected');
    updateMPListSidebar();
    renderChatTimeline('mp-chat-box', data.messages, 0);
}

function handleInitGroup(data) {
    _frShowConversation();
    const target = String(data.target);
    window.currentGroupMembers = Array.isArray(data.members) ? data.members : [];
    renderGroupMembersSidebar(window.currentGroupMembers);
    setGroupMembersVisible(false);
    const header = document.getElementById('mp-channel-title');
    if (header) {
        header.textContent = '';
        const left = _frEl('div', 'mp-header-left');
        left.append(_frEl('span', 'mp-header-group-icon', '👥'), _frEl('strong', 'mp-header-name', data.display_target || ''));
        const right = _frEl('div', 'mp-header-actions');
        const owner = data.owner_id !== undefined && data.owner_id !== null && data.owner_id === data.my_id;
        right.append(
            _frHeaderButton('➕', 'Ajouter un ami au groupe', () => promptAddGroupMember(target)),
            _frHeaderButton('👥', 'Afficher/Masquer les membres', toggleGroupMembers),
            _frHeaderButton('📞', 'Appel vocal de groupe', () => {
                if (typeof joinVoiceChannel === 'function') joinVoiceChannel('group_' + target, false, true, true);
            }),
            _frHeaderButton('🎥', 'Appel vidéo de groupe', () => {
                if (typeof joinVoiceChannel !== 'function') return;
                joinVoiceChannel('group_' + target, false, true, true);
                setTimeout(() => { if (typeof toggleVideo === 'function') toggleVideo(); }, 1500);
            }),
            owner ? _frHeaderButton('🗑️', 'Supprimer le groupe', () => leaveGroup(target), 'btn-danger-icon')
                : _frHeaderButton('🚪', 'Quitter le groupe', () => leaveGroup(target), 'btn-danger-icon'),
        );
        header.append(left, right);
    }
    const home = document.getElementById('btn-home-hub');
    if (home) home.classList.remove('selected');
    updateMPListSidebar();
    renderChatTimeline('mp-chat-box', data.messages, 50);
}

// init_mp and init_nexus share one entry in the dispatcher.
function handleInitRoom(data) {
    if (data.type === 'init_mp') handleInitMP(data);
    else if (typeof handleInitNexus === 'function') handleInitNexus(data);
}

// ───────────────────────── conversation list ─────────────────────────

function _frActivityTime(cacheKey, lastActivity) {
    const cached = lastMessagesCache[cacheKey];
    if (cached && cached.time) return cached.time;
    const parsed = lastActivity ? Date.parse(lastActivity) : NaN;
    return isNaN(parsed) ? 0 : parsed;
}

function getSortedMPs() {
    return friendsList
        .filter(f => f && f.status === 'accepted')
        .map((f, i) => ({ f, i, t: _frActivityTime('dm_' + f.username, f.last_activity) }))
        .sort((a, b) => (b.t - a.t) || (a.i - b.i))
        .map(x => x.f);
}

function _frSortedGroups() {
    return groupsList
        .map((g, i) => ({ g, i, u: unreadMPs['group_' + g.id] || 0, t: _frActivityTime('group_' + g.id, g.last_activity) }))
        .sort((a, b) => (b.u - a.u) || (b.t - a.t) || (a.i - b.i))
        .map(x => x.g);
}

function _frSectionHeader(label, collapsed, section) {
    const h = _frEl('button', 'mp-section-header', (collapsed ? '▶ ' : '▼ ') + label);
    h.type = 'button';
    h.setAttribute('aria-expanded', collapsed ? 'false' : 'true');
    h.addEventListener('click', () => toggleSidebarSection(section));
    return h;
}

function _frUnreadBadge(count) {
    return count > 0 ? _frEl('span', 'count-badge mp-unread', count) : null;
}

function updateMPListSidebar() {
    const list = document.getElementById('mp-list');
    if (list) {
        list.textContent = '';
        if (groupsList.length) {
            list.append(_frSectionHeader('Vos Groupes', groupsCollapsed, 'groups'));
            if (!groupsCollapsed) {
                _frSortedGroups().forEach(g => {
                    const row = _frEl('div', 'mp-item mp-group-item');
                    row.dataset.groupId = String(g.id);
                    if (currentNexus === 'GROUP' && currentChannel === String(g.id)) row.classList.add('selected');
                    const icon = _frEl('span', 'avatar-wrap mp-group-avatar', '👥');
                    const text = _frEl('div', 'mp-item-text');
                    text.append(_frEl('span', 'mp-item-name', g.name));
                    row.append(icon, text);
                    const badge = _frUnreadBadge(unreadMPs['group_' + g.id] || 0);
                    if (badge) row.append(badge);
                    row.addEventListener('click', () => switchGroup(g.id));
                    list.append(row);
                });
            }
        }
        list.append(_frSectionHeader('Discussions', discussionsCollapsed, 'discussions'));
        if (!discussionsCollapsed) {
            const friends = getSortedMPs();
            if (!friends.length) list.append(_frEl('div', 'empty-state', 'Aucun ami pour le moment'));
            friends.forEach(f => {
                const row = _frEl('div', 'mp-item');
                row.dataset.username = f.username;
                if (currentNexus === 'MP' && currentChannel === f.username) row.classList.add('selected');
                const avatar = _frAvatar(f.avatar, f.username, 32, f.current_status || 'offline');
                avatar.addEventListener('click', e => { e.stopPropagation(); requestUserProfile(f.username); });
                const text = _frEl('div', 'mp-item-text');
                text.append(_frEl('span', 'mp-item-name', _frName(f)));
                if (f.custom_note) text.append(_frEl('span', 'mp-item-note', f.custom_note));
                row.append(avatar, text);
                const badge = _frUnreadBadge(unreadMPs[f.username] || 0);
                if (badge) row.append(badge);
                row.addEventListener('click', () => switchMP(f.username));
                list.append(row);
            });
        }
    }
    _frRenderRequests();
    filterHomeSearch();
}

function _frRequestLists() {
    const r = messageRequestsList && typeof messageRequestsList === 'object' ? messageRequestsList : {};
    return {
        received: Array.isArray(r.received) ? r.received : [],
        sent: Array.isArray(r.sent) ? r.sent : [],
    };
}

function _frRequestIdentity(req) {
    const who = _frEl('div', 'request-who');
    const avatar = _frAvatar(req.avatar, req.username, 32);
    avatar.classList.add('clickable');
    avatar.addEventListener('click', () => requestUserProfile(req.username));
    const name = _frEl('strong', 'clickable', _frName(req));
    name.addEventListener('click', () => requestUserProfile(req.username));
    who.append(avatar, name);
    return who;
}

function _frRenderRequests() {
    const box = document.getElementById('mp-requests-list');
    const { received, sent } = _frRequestLists();
    _frCountBadge(document.getElementById('mp-req-badge'), received.length);
    if (!box) return;
    box.textContent = '';
    if (!received.length && !sent.length) {
        box.append(_frEl('div', 'empty-state', 'Aucune demande'));
        return;
    }
    if (received.length) {
        box.append(_frEl('div', 'mp-section-title', 'Boîte de réception (' + received.length + ')'));
        received.forEach(req => {
            const card = _frEl('div', 'request-card');
            const quote = _frEl('div', 'request-quote', req.content);
            const actions = _frEl('div', 'request-actions');
            actions.append(
                _frButton('btn btn-success btn-sm', 'Accepter', '', () => acceptMessageRequest(req.req_id)),
                _frButton('btn btn-outline-danger btn-sm', '✖', 'Refuser', () => rejectMessageRequest(req.req_id)),
                _frButton('btn btn-outline-danger btn-sm', '🚫', 'Bloquer', () => blockMessageRequest(req.req_id)));
            card.append(_frRequestIdentity(req), quote, actions);
            box.append(card);
        });
    }
    if (sent.length) {
        box.append(_frEl('div', 'mp-section-title', 'Envoyées (' + sent.length + ')'));
        sent.forEach(req => {
            const card = _frEl('div', 'request-card request-sent');
            card.append(_frRequestIdentity(req), _frEl('div', 'request-waiting', 'En attente de réponse...'), _frEl('em', 'request-text', req.content));
            box.append(card);
        });
    }
}

function switchMpTab(tab) {
    const requests = tab === 'requests';
    _frShow('mp-list', !requests);
    _frShow('mp-requests-list', requests);
    const d = document.getElementById('mp-tab-discussions');
    const r = document.getElementById('mp-tab-requests');
    if (d) d.classList.toggle('active', !requests);
    if (r) r.classList.toggle('active', requests);
}

function toggleSidebarSection(section) {
    if (section === 'groups') groupsCollapsed = !groupsCollapsed;
    else if (section === 'discussions') discussionsCollapsed = !discussionsCollapsed;
    updateMPListSidebar();
}

function filterHomeSearch() {
    const input = document.getElementById('search-input');
    const q = input ? input.value.toLowerCase() : '';
    document.querySelectorAll('#mp-list .mp-item, #friends-content .friend-card').forEach(node => {
        node.style.display = !q || node.textContent.toLowerCase().includes(q) ? '' : 'none';
    });
}

function acceptMessageRequest(reqId) {
    sendWS({ type: 'cmd_accept_message_request', req_id: Number(reqId) });
}

function rejectMessageRequest(reqId) {
    sendWS({ type: 'cmd_reject_message_request', req_id: Number(reqId) });
}

function blockMessageRequest(reqId) {
    showConfirm('Bloquer', 'Bloquer cet utilisateur ?', () => {
        sendWS({ type: 'cmd_block_message_request', req_id: Number(reqId) });
    }, true);
}

// ───────────────────────── groups ─────────────────────────

function _frAccepted() {
    return friendsList.filter(f => f && f.status === 'accepted');
}

function _frFilter(query) {
    const q = String(query || '').trim().toLowerCase();
    return f => !q || String(f.display_name || '').toLowerCase().includes(q) || String(f.username || '').toLowerCase().includes(q);
}

function _frPickerItem(f, mark, onClick, chosen) {
    const item = _frEl('button', 'picker-item' + (chosen ? ' chosen' : ''));
    item.type = 'button';
    const text = _frEl('span', 'picker-item-text');
    text.append(_frEl('span', 'picker-item-name', _frName(f)), _frEl('span', 'picker-item-user', '@' + f.username));
    item.append(_frAvatar(f.avatar, f.username, 36, f.current_status || 'offline'), text, _frEl('span', 'picker-item-mark', mark));
    item.addEventListener('click', onClick);
    return item;
}

function _frGroupError(text) {
    const line = document.getElementById('group-create-error');
    if (line) line.textContent = text || '';
}

function promptCreateGroup() {
    selectedGroupFriends.clear();
    const name = document.getElementById('new-group-name');
    const search = document.getElementById('group-friend-search');
    if (name) name.value = '';
    if (search) search.value = '';
    _frGroupError('');
    renderGroupFriendPicker();
    openModal('create-group');
}

function renderGroupFriendPicker() {
    const box = document.getElementById('group-friend-picker');
    const search = document.getElementById('group-friend-search');
    if (box) {
        box.textContent = '';
        const friends = _frAccepted()
            .filter(_frFilter(search ? search.value : ''))
            .sort((a, b) => _frName(a).localeCompare(_frName(b), 'fr'));
        if (!friends.length) box.append(_frEl('div', 'empty-state', 'Aucun ami trouvé.'));
        friends.forEach(f => {
            const chosen = selectedGroupFriends.has(f.username);
            box.append(_frPickerItem(f, chosen ? '✓' : '+', () => toggleGroupFriend(f.username), chosen));
        });
    }
    const chips = document.getElementById('group-selected-chips');
    if (chips) {
        chips.textContent = '';
        if (!selectedGroupFriends.size) chips.append(_frEl('span', 'chips-empty', 'Aucun ami sélectionné.'));
        selectedGroupFriends.forEach(username => {
            const f = friendsList.find(x => x.username === username) || { username };
            const chip = _frEl('button', 'chip', _frName(f) + ' ✕');
            chip.type = 'button';
            chip.title = 'Retirer';
            chip.addEventListener('click', () => toggleGroupFriend(username));
            chips.append(chip);
        });
    }
}

function toggleGroupFriend(username) {
    if (selectedGroupFriends.has(username)) selectedGroupFriends.delete(username);
    else selectedGroupFriends.add(username);
    _frGroupError('');
    renderGroupFriendPicker();
}

function submitCreateGroup() {
    const field = document.getElementById('new-group-name');
    const name = field ? field.value.trim() : '';
    if (!name) { _frGroupError('Entre un nom de groupe.'); return; }
    if (!selectedGroupFriends.size) { _frGroupError('Sélectionne au moins un ami.'); return; }
    if (!_frSocketOpen()) return;
    _frGroupError('');
    sendWS({ type: 'cmd_create_group', name, friends: Array.from(selectedGroupFriends) });
    closeModal();
    selectedGroupFriends.clear();
}

function promptAddGroupMember(groupId) {
    currentAddingGroupId = String(groupId);
    const search = document.getElementById('add-to-group-search');
    if (search) search.value = '';
    renderAddToGroupFriendPicker();
    openModal('add-to-group');
}

function renderAddToGroupFriendPicker() {
    const box = document.getElementById('add-to-group-picker');
    if (!box) return;
    const search = document.getElementById('add-to-group-search');
    const members = new Set((window.currentGroupMembers || []).map(m => m && m.username));
    const friends = _frAccepted().filter(f => !members.has(f.username)).filter(_frFilter(search ? search.value : ''));
    box.textContent = '';
    if (!friends.length) box.append(_frEl('div', 'empty-state', 'Tous tes amis sont déjà dans ce groupe ou introuvables.'));
    friends.forEach(f => box.append(_frPickerItem(f, '➕', () => submitAddToGroup(f.username), false)));
}

function submitAddToGroup(username) {
    if (currentAddingGroupId === null || currentAddingGroupId === undefined || !_frSocketOpen()) return;
    sendWS({ type: 'cmd_add_to_group', group_id: String(currentAddingGroupId), target: username });
    closeModal();
    showToast('Invitation envoyée', username + ' a été ajouté au groupe !', '', null);
}

function leaveGroup(groupId) {
    pendingLeaveGroupId = String(groupId);
    const label = document.getElementById('group-leave-label');
    if (label) label.textContent = 'Veux-tu vraiment quitter/supprimer ce groupe ?';
    openModal('confirm-group-leave');
}

function confirmLeaveGroup() {
    if (pendingLeaveGroupId !== null && pendingLeaveGroupId !== undefined) {
        sendWS({ type: 'cmd_leave_group', group_id: String(pendingLeaveGroupId) });
    }
    pendingLeaveGroupId = null;
    closeModal();
}

function setGroupMembersVisible(visible) {
    _frShow('group-members-sidebar', !!visible);
}

function renderGroupMembersSidebar(members) {
    const box = document.getElementById('group-members-sidebar');
    if (!box) return;
    const list = Array.isArray(members) ? members : [];
    box.textContent = '';
    box.append(_frEl('div', 'group-members-title', 'Membres — ' + list.length));
    if (!list.length) box.append(_frEl('div', 'empty-state', 'Aucun membre.'));
    list.forEach(m => {
        const row = _frEl('div', 'group-member-row clickable');
        const text = _frEl('div', 'mp-item-text');
        text.append(_frEl('span', 'mp-item-name', _frName(m)), _frEl('span', 'mp-item-note', '@' + m.username));
        row.append(_frAvatar(m.avatar, m.username, 32), text);
        row.addEventListener('click', () => requestUserProfile(m.username));
        box.append(row);
    });
}

function toggleGroupMembers() {
    if (currentNexus !== 'GROUP') return;
    setGroupMembersVisible(!_frIsShown('group-members-sidebar'));
}

// ───────────────────────── badges ─────────────────────────

function updateBadges() {
    const pending = friendsList.filter(f => f && f.status === 'pending' && f.direction === 'incoming').length;
    const unread = Object.values(unreadMPs).reduce((sum, n) => sum + (Number(n) || 0), 0);
    _frCountBadge(document.getElementById('badge-home'), pending + unread);
    _frCountBadge(document.getElementById('badge-pending'), pending);
    if (typeof updateMobMsgBadge === 'function') updateMobMsgBadge(unread);
    _frCountBadge(document.getElementById('mob-nexus-badge'), unreadNexuses.size, 9);
    _frCountBadge(document.getElementById('mobdm-friends-badge'), pending, 9);
    if (typeof updateMobProfileAvatar === 'function') updateMobProfileAvatar();
}

// ───────────────────────── friends panel ─────────────────────────

function _frCurrentTab() {
    const active = document.querySelector('#home-friends-hub .friends-tab.active');
    return active && active.id.startsWith('tab-') ? active.id.slice(4) : 'online';
}

function _frFriendCard(f) {
    const card = _frEl('div', 'friend-card');
    card.dataset.username = f.username;
    const avatar = _frAvatar(f.avatar, f.username, 40, f.current_status || 'offline');
    avatar.classList.add('clickable');
    avatar.addEventListener('click', () => requestUserProfile(f.username));
    const text = _frEl('div', 'friend-card-text');
    const name = _frEl('strong', 'friend-card-name clickable', _frName(f));
    name.addEventListener('click', () => requestUserProfile(f.username));
    text.append(name);
    if (f.custom_note) text.append(_frEl('span', 'friend-card-note', f.custom_note));
    card.append(avatar, text);
    return card;
}

function switchFriendTab(name) {
    document.querySelectorAll('#home-friends-hub .friends-tab').forEach(t => t.classList.remove('active'));
    const tab = document.getElementById('tab-' + name);
    if (tab) tab.classList.add('active');
    const box = document.getElementById('friends-content');
    if (!box) return;
    box.textContent = '';

    if (name === 'add') {
        box.append(_frEl('h3', 'friends-heading', 'Ajouter un ami'));
        const row = _frEl('div', 'friends-search-row');
        const input = _frEl('input', 'input');
        input.type = 'text';
        input.id = 'add-friend-input';
        input.placeholder = 'Pseudo de ton ami';
        input.setAttribute('aria-label', 'Pseudo de ton ami');
        input.autocomplete = 'off';
        input.addEventListener('input', () => searchUsers(false));
        const go = _frEl('button', 'btn btn-primary', 'Rechercher');
        go.type = 'button';
        go.addEventListener('click', () => searchUsers(false));
        row.append(input, go);
        const results = _frEl('div', 'search-results-list');
        results.id = 'search-results-list';
        results.addEventListener('scroll', () => {
            if (results.scrollTop + results.clientHeight >= results.scrollHeight - 10) searchUsers(true);
        });
        box.append(row, results);
        return;
    }

    if (name === 'notifications') {
        sendWS({ type: 'cmd_get_notifications' });
        const head = _frEl('div', 'notifications-header');
        const clear = _frEl('button', 'btn btn-outline-danger btn-sm', 'Tout supprimer');
        clear.type = 'button';
        clear.addEventListener('click', clearAllNotifications);
        head.append(_frEl('h3', 'friends-heading', 'Notifications'), clear);
        const list = _frEl('div', 'notifications-list', 'Chargement...');
        list.id = 'notifications-list';
        box.append(head, list);
        return;
    }

    if (name === 'pending') {
        const pending = friendsList.filter(f => f && f.status === 'pending');
        if (!pending.length) { box.append(_frEl('div', 'empty-state', 'Aucune demande.')); return; }
        pending.forEach(f => {
            const card = _frFriendCard(f);
            const incoming = f.direction === 'incoming';
            card.querySelector('.friend-card-text').append(_frEl('span', 'friend-card-mark', incoming ? '(Reçue)' : '(Envoyée)'));
            const actions = _frEl('div', 'friend-card-actions');
            if (incoming) {
                actions.append(
                    _frButton('btn btn-success btn-sm', '✔', 'Accepter', () => acceptFriend(f.username)),
                    _frButton('btn btn-outline-danger btn-sm', '✖', 'Refuser', () => rejectFriend(f.username)));
            } else {
                actions.append(_frEl('span', 'friend-card-waiting', 'Attente'));
            }
            card.append(actions);
            box.append(card);
        });
        filterHomeSearch();
        return;
    }

    let friends = getSortedMPs();
    if (name === 'online') friends = friends.filter(f => f.current_status && f.current_status !== 'offline');
    if (!friends.length) {
        box.append(_frEl('div', 'empty-state', name === 'online' ? 'Aucun ami en ligne. 💤' : 'Personne ici... 😢'));
        return;
    }
    friends.forEach(f => {
        const card = _frFriendCard(f);
        const msg = _frEl('button', 'btn btn-secondary btn-sm', '💬 Message');
        msg.type = 'button';
        msg.addEventListener('click', () => switchMP(f.username));
        const actions = _frEl('div', 'friend-card-actions');
        actions.append(msg);
        card.append(actions);
        box.append(card);
    });
    filterHomeSearch();
}

function acceptFriend(username) {
    if (socket) sendWS({ type: 'cmd_accept_friend', username });
}

function rejectFriend(username) {
    if (socket) sendWS({ type: 'cmd_reject_friend', username });
}

function searchUsers(loadMore) {
    const input = document.getElementById('add-friend-input');
    if (!loadMore) {
        searchOffset = 0;
        const list = document.getElementById('search-results-list');
        if (list) list.textContent = '';
    }
    const query = input ? input.value.trim() : '';
    if (!query || !_frSocketOpen()) return;
    sendWS({ type: 'cmd_search_users', query, offset: searchOffset });
}

function searchUserAddFriend(username) {
    showPrompt('Demande d\'ami', 'Message d\'introduction à ' + username + ' (optionnel) :', '', 'Bonjour...', text => {
        sendWS({ type: 'cmd_add_friend', username, initial_message: text == null ? '' : String(text) });
        sendWS({ type: 'cmd_toggle_follow', username });
        showToast('Demande envoyée', 'Demande d\'ami envoyée à ' + username, '', null);
        searchUsers(false);
    });
}

function handleSearchUsersResult(data) {
    if (typeof renderMobileSearchResults === 'function') renderMobileSearchResults(data);
    const list = document.getElementById('search-results-list');
    if (!list) return;
    const users = Array.isArray(data.users) ? data.users : [];
    const offset = Number(data.offset) || 0;
    if (!users.length && offset === 0) {
        list.textContent = '';
        list.append(_frEl('div', 'empty-state', 'Aucun utilisateur trouvé.'));
        return;
    }
    if (offset === 0) list.textContent = '';
    users.forEach(u => {
        const row = _frEl('div', 'search-result-row clickable');
        const text = _frEl('div', 'friend-card-text');
        text.append(_frEl('strong', 'friend-card-name', _frName(u)), _frEl('span', 'friend-card-note', '@' + u.username));
        row.append(_frAvatar(u.avatar, u.username, 40), text, _frEl('span', 'search-result-go', '👉'));
        row.addEventListener('click', () => requestUserProfile(u.username));
        list.append(row);
    });
    searchOffset = offset + 10;
}

function handlePresence(data) {
    if (typeof renderNexusMembersPresence === 'function') renderNexusMembersPresence(Array.isArray(data.users) ? data.users : []);
}

// ───────────────────────── notifications ─────────────────────────

function _frNotifDate(created) {
    const d = new Date(String(created || '') + 'Z');
    if (isNaN(d.getTime())) return '';
    return d.toLocaleString('fr-FR', { day: '2-digit', month: 'short', hour: '2-digit', minute: '2-digit' });
}

function _frNotifBadge(count) {
    _frCountBadge(document.getElementById('badge-notifications'), count);
}

function handleNotificationsList(data) {
    const list = document.getElementById('notifications-list');
    if (!list) return;
    const records = Array.isArray(data.notifications) ? data.notifications : [];
    list.textContent = '';
    if (!records.length) {
        list.append(_frEl('div', 'empty-state', 'Aucune notification. 🎉'));
        _frNotifBadge(0);
        return;
    }
    let unread = 0;
    records.forEach(n => {
        const item = _frEl('div', 'notif-item clickable' + (n.read ? ' notif-read' : ''));
        item.id = 'notif-' + n.id;
        item.dataset.read = n.read ? '1' : '0';
        if (!n.read) { unread++; item.append(_frEl('span', 'notif-dot')); }
        const text = _frEl('div', 'notif-text');
        text.append(_frEl('strong', 'notif-sender', n.display_name || n.sender), _frEl('span', 'notif-content', n.content));
        if (n.type === 'mutual_follow' || n.type === 'follow_request') {
            const mutual = n.type === 'mutual_follow';
            const act = _frEl('button', 'btn btn-sm ' + (mutual ? 'btn-primary' : 'btn-outline'), mutual ? 'Ajouter en ami' : "S'abonner en retour");
            act.type = 'button';
            act.addEventListener('click', e => {
                e.stopPropagation();
                if (mutual) {
                    requestUserProfile(n.sender);
                    sendWS({ type: 'cmd_add_friend', username: n.sender });
                    sendWS({ type: 'cmd_toggle_follow', username: n.sender });
                    showToast('Ajout ami', 'Demande envoyée !', '', null);
                } else {
                    sendWS({ type: 'cmd_toggle_follow', username: n.sender });
                }
            });
            text.append(act);
        }
        text.append(_frEl('span', 'notif-date', _frNotifDate(n.created_at)));
        item.append(_frAvatar(n.avatar, n.sender, 36), text);
        item.addEventListener('click', () => markNotificationRead(n.id));
        list.append(item);
    });
    _frNotifBadge(unread);
}

function markNotificationRead(id) {
    const item = document.getElementById('notif-' + id);
    if (!item) return;
    sendWS({ type: 'cmd_mark_notification_read', id });
    item.classList.add('notif-read');
    if (item.dataset.read !== '1') {
        item.dataset.read = '1';
        const dot = item.querySelector('.notif-dot');
        if (dot) dot.remove();
        const badge = document.getElementById('badge-notifications');
        const count = badge ? parseInt(badge.textContent, 10) || 0 : 0;
        _frNotifBadge(count <= 1 ? 0 : count - 1);
    }
}

function clearAllNotifications() {
    showConfirm('Effacer les notifications', 'Supprimer toutes tes notifications ?', () => {
        sendWS({ type: 'cmd_clear_notifications' });
    });
}

function _frToastAvatar(address) {
    return typeof mediaUrl === 'function' ? mediaUrl(address) : (address || '');
}

function _frAfterNotice() {
    updateMPListSidebar();
    updateBadges();
    if (document.getElementById('mobile-dm-panel') && typeof renderMobileDMList === 'function') renderMobileDMList();
}

function handleLiveNotification(data) {
    const kind = data.notif_type;
    const chatVisible = _frIsShown('home-view') && _frIsShown('home-chat-area');
    if (kind === 'mp') {
        const sender = String(data.sender || '');
        if (currentNexus === 'MP' && currentChannel === sender && chatVisible) return;
        unreadMPs[sender] = (unreadMPs[sender] || 0) + 1;
        lastMessagesCache['dm_' + sender] = { content: data.content, time: Date.now(), mine: false };
        showToast('Message de ' + (data.display_name || sender), data.content, _frToastAvatar(data.avatar), () => switchMP(sender));
        _frAfterNotice();
    } else if (kind === 'group_msg') {
        const groupId = String(data.sender);
        if (currentNexus === 'GROUP' && currentChannel === groupId && chatVisible) return;
        unreadMPs['group_' + groupId] = (unreadMPs['group_' + groupId] || 0) + 1;
        lastMessagesCache['group_' + groupId] = { content: data.content, time: Date.now() };
        showToast('Groupe: ' + (data.display_name || ''), data.content, _frToastAvatar(data.avatar), () => switchGroup(groupId));
        _frAfterNotice();
    } else if (kind === 'friend_request') {
        showToast('Nouvelle demande d\'ami', data.content, _frToastAvatar(data.avatar), () => {
            switchNexus('Accueil');
            switchFriendTab('pending');
        });
    } else if (kind === 'nexus_msg') {
        const nexus = data.nexus;
        if (!nexus || currentNexus === nexus) return;
        unreadNexuses.add(nexus);
        document.querySelectorAll('#dynamic-nexus-list [title]').forEach(icon => {
            if (icon.getAttribute('title') === nexus) icon.classList.add('has-unread');
        });
        updateBadges();
    }
}
