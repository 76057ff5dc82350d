// Quorvane client — the real-time channel: connection, authentication,
// heartbeat, reconnection with back-off, and the dispatcher of incoming types.

const WS_MAX_RECONNECTS = 5;
const WS_ANNOUNCE_DELAY_MS = 200;
const WS_HEARTBEAT_MS = 10000;
const WS_ERROR_LOGIN_DELAY_MS = 2000;
const WS_GIVE_UP_LOGOUT_DELAY_MS = 2500;
const WS_MAX_BACKOFF_MS = 16000;

if (typeof window.wsReconnectAttempts !== 'number') window.wsReconnectAttempts = 0;
window.wsAuthFailed = false;
window.heartbeatInterval = null;

function _wsAddress() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const status = currentUser.status || 'online';
    return scheme + '//' + location.host + '/ws?username=' + encodeURIComponent(currentUser.username || '') +
        '&status=' + encodeURIComponent(status);
}

function _announceRoom() {
    sendWS({ type: 'switch_room', nexus: currentNexus, channel: currentChannel, force: true });
}

function connectToServer() {
    // Replacing a live connection is not a loss: its close must not count
    // towards the back-off nor schedule another attempt.
    if (socket) {
        socket.onclose = null;
        try { socket.close(); } catch (e) { /* already closing */ }
    }

    if (!currentUser || !currentUser.token) {
        console.error('Erreur de sécurité : Aucun token trouvé.');
        logout();
        return;
    }

    window.wsAuthFailed = false;

    const ws = new WebSocket(_wsAddress());
    socket = ws;

    ws.onopen = function () {
        ws.send(JSON.stringify({ type: 'auth', token: currentUser.token }));
        window.wsReconnectAttempts = 0;
        setTimeout(_announceRoom, WS_ANNOUNCE_DELAY_MS);
        if (window.heartbeatInterval) clearInterval(window.heartbeatInterval);
        window.heartbeatInterval = setInterval(function () {
            sendWS({ type: 'ping' });
        }, WS_HEARTBEAT_MS);
    };

    ws.onerror = function () {
        setTimeout(function () {
            const loading = document.getElementById('loading-screen');
            const login = document.getElementById('login-screen');
            if (loading) loading.style.display = 'none';
            if (login) login.classList.add('active');
        }, WS_ERROR_LOGIN_DELAY_MS);
    };

    ws.onclose = function () {
        if (window.wsAuthFailed) return;
        window.wsReconnectAttempts += 1;
        if (window.wsReconnectAttempts >= WS_MAX_RECONNECTS) {
            console.warn('Reconnexion WS abandonnée après', WS_MAX_RECONNECTS, 'tentatives.');
            showToast('Session expirée', 'Ta session a expiré. Reconnecte-toi.', '', null, 'error');
            setTimeout(logout, WS_GIVE_UP_LOGOUT_DELAY_MS);
            return;
        }
        const delay = Math.min(1000 * Math.pow(2, window.wsReconnectAttempts - 1), WS_MAX_BACKOFF_MS);
        setTimeout(connectToServer, delay);
    };

    ws.onmessage = function (event) {
        let data;
        try {
            data = JSON.parse(event.data);
        } catch (e) {
            console.warn('Trame WS illisible ignorée.');
            return;
        }
        if (!data || typeof data !== 'object') return;
        _dispatch(data);
    };
}

function _dispatch(data) {
    if (data.type === 'search_users_result') {
        handleSearchUsersResult(data);
        return;
    }

    if (data.type === 'error' && data.content === 'auth_failed') {
        console.warn('Session invalide ou compte supprimé. Nettoyage...');
        window.wsAuthFailed = true;
        logout();
        return;
    }

    switch (data.type) {
        case 'my_profile':
            handleMyProfile(data);
            break;
        case 'user_profile':
            handleUserProfile(data);
            break;
        case 'close_friend_toggled':
            handleCloseFriendToggled(data);
            break;
        case 'presence':
            handlePresence(data);
            break;
        case 'notification':
            handleLiveNotification(data);
            break;
        case 'error':
            showToast('❌ Erreur', data.message, '', null, 'error');
            break;
        case 'init_home':
            handleInitHome(data);
            break;
        case 'sync_sidebar':
        case 'sync_friends':
            handleSyncSidebar(data);
            break;
        case 'group_created':
            handleGroupCreated(data);
            break;
        case 'init_group':
            handleInitGroup(data);
            break;
        case 'init_mp':
            handleInitMP(data);
            break;
        case 'init_nexus':
            handleInitNexus(data);
            break;
        case 'nexus_settings_data':
            handleNexusSettingsData(data);
            break;
        case 'chat_history_batch':
            handleChatHistoryBatch(data);
            break;
        case 'nexus_joined':
            handleNexusJoined(data);
            break;
        case 'nexus_left':
            handleNexusLeft(data);
            break;
        case 'message_deleted':
            handleMessageDeleted(data);
            break;
        case 'message_edited':
            handleMessageEdited(data);
            break;
        case 'message_reaction':
            handleMessageReaction(data);
            break;
        case 'nexus_deleted':
            handleNexusDeleted(data);
            break;
        case 'chat':
            handleChatMessage(data);
            break;
        case 'notifications_list':
            handleNotificationsList(data);
            break;
        case 'profile_posts':
            handleProfilePosts(data);
            break;
        case 'force_reload':
            _announceRoom();
            break;
    }
}
