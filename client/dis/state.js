// Quorvane client — global state, sending, escaping and time helpers, file token, boot.
//
// Every script shares one global scope; the state below is read and written
// directly by the script that owns each piece.

const SESSION_KEY = 'quorvane_session';
const FILE_TOKEN_REFRESH_MS = 240000;

let socket = null;
let currentUser = {
    username: '',
    display_name: '',
    status: 'online',
    avatar: '',
    banner: '',
    bio: '',
    custom_note: '',
    created_at: ''
};
let currentNexus = 'Accueil';
let currentChannel = 'discussion';

let friendsList = [];
let groupsList = [];
let messageRequestsList = [];
let lastMessagesCache = {};
let selectedGroupFriends = new Set();
let pendingLeaveGroupId = null;
let currentAddingGroupId = null;

let emojiTargetInputId = null;
let gifTargetInputId = null;
let _replyTo = null;
let gifProvider = 'giphy';
const GIF_CONFIG = { provider: 'giphy' };

let currentFileToken = '';

let voiceChannelParticipants = {};
let currentViewedProfile = '';
let unreadMPs = {};
let unreadNexuses = new Set();
let chatOffset = 0;
let isLoadingHistory = false;

let currentNexusSettings = null;
let selectedNexusRoleId = null;
let collapsedNexusCategories = new Set();


let localAudioStream = null;
let localVideoTrack = null;
let localScreenTrack = null;
let isVideoEnabled = false;
let isScreenSharing = false;
let isMuted = false;
let activeVoiceRoom = null;
let activeVoiceChannelName = null;
let peers = {};
let iceQueue = {};
let remoteAudioMonitors = {};
let audioMonitorInterval = null;

const STUN_SERVER = { urls: 'stun:stun.cloudflare.com:3478' };
let rtcConfig = {
    iceServers: [STUN_SERVER],
    iceCandidatePoolSize: 10,
    bundlePolicy: 'max-bundle',
    rtcpMuxPolicy: 'require'
};

// Nothing is queued while the socket is down: the room is re-announced on the
// next open and the service resends its state, so a late frame would be stale.
function sendWS(obj) {
    if (socket && socket.readyState === WebSocket.OPEN) {
        socket.send(JSON.stringify(obj));
    }
}
window.sendWS = sendWS;

function escapeHtml(text) {
    if (text === undefined || text === null || text === '') return '';
    return String(text)
        .replace(/&/g, '&amp;')
        .replace(/</g, '&lt;')
        .replace(/>/g, '&gt;')
        .replace(/"/g, '&quot;');
}
const escapeHTML = escapeHtml;

function formatTime(timestamp) {
    let date = timestamp ? new Date(timestamp) : new Date();
    if (isNaN(date.getTime())) date = new Date();
    return date.toLocaleTimeString('fr-FR', { hour: '2-digit', minute: '2-digit' });
}

// Media under /api/files/ are fetched by the web view itself, which cannot send
// an Authorization header: the short-lived file token rides in the address.
function mediaUrl(address) {
    if (!address) return '';
    const trimmed = String(address).trim();
    if (trimmed.startsWith('/api/files/') && currentFileToken) {
        return trimmed + '?token=' + encodeURIComponent(currentFileToken);
    }
    return trimmed;
}

function _authHeaders(extra) {
    const headers = Object.assign({}, extra || {});
    if (currentUser && currentUser.token) headers['Authorization'] = 'Bearer ' + currentUser.token;
    return headers;
}

async function refreshFileToken() {
    if (!currentUser || !currentUser.token) return;
    try {
        const res = await fetch('/api/file-token', { headers: _authHeaders() });
        if (!res.ok) return;
        const data = await res.json();
        if (data && typeof data.file_token === 'string') currentFileToken = data.file_token;
    } catch (err) {
        console.error('Erreur token fichier:', err);
    }
}

setInterval(refreshFileToken, FILE_TOKEN_REFRESH_MS);

async function loadTurnCredentials() {
    if (!currentUser || !currentUser.token) return;
    try {
        const res = await fetch('/api/turn-credentials', { headers: _authHeaders() });
        if (res.status !== 200) return;
        const data = await res.json();
        if (!data || !data.urls) return;
        rtcConfig.iceServers = [STUN_SERVER, { urls: data.urls, username: data.username, credential: data.credential }];
    } catch (err) {
        console.warn('TURN credentials non chargées, appels P2P uniquement.');
    }
}

function _storeSession(text) {
    try { sessionStorage.setItem(SESSION_KEY, text); } catch (e) { /* storage disabled */ }
    try { localStorage.setItem(SESSION_KEY, text); } catch (e) { /* storage disabled */ }
}

function _clearStoredSession() {
    try { sessionStorage.removeItem(SESSION_KEY); } catch (e) { /* storage disabled */ }
    try { localStorage.removeItem(SESSION_KEY); } catch (e) { /* storage disabled */ }
}

function saveSession() {
    _storeSession(JSON.stringify(currentUser));
}

function _readStoredSession() {
    let text = null;
    try { text = sessionStorage.getItem(SESSION_KEY); } catch (e) { /* storage disabled */ }
    if (text === null) {
        try { text = localStorage.getItem(SESSION_KEY); } catch (e) { /* storage disabled */ }
    }
    return text;
}

function _showLoadingScreen() {
    const login = document.getElementById('login-screen');
    const loading = document.getElementById('loading-screen');
    if (login) login.classList.remove('active');
    if (loading) loading.style.display = 'flex';
}

// Shared by the boot and by a successful login: the file token must be known
// before the first room state arrives with media addresses.
async function startSession() {
    _showLoadingScreen();
    await refreshFileToken();
    loadTurnCredentials();
    connectToServer();
    if (typeof requestNotifPermission === 'function') requestNotifPermission();
}

function _restoreSession() {
    const text = _readStoredSession();
    if (text === null) return;
    let record;
    try {
        record = JSON.parse(text);
    } catch (e) {
        record = null;
    }
    if (!record || typeof record !== 'object' || Array.isArray(record)) {
        _clearStoredSession();
        return;
    }
    currentUser = record;
    _storeSession(text);
    if (!currentUser.status) currentUser.status = 'online';
    startSession();
}

window.onload = function () {
    if ('serviceWorker' in navigator) {
        navigator.serviceWorker.register('/sw.js').catch(function (err) {
            console.error('[Push] SW Erreur:', err);
        });
    }

    _restoreSession();

    if (typeof handleChatScroll === 'function') {
        ['chat-box', 'mp-chat-box'].forEach(function (id) {
            const box = document.getElementById(id);
            if (box) box.addEventListener('scroll', handleChatScroll);
        });
    }
    const picker = document.querySelector('emoji-picker');
    if (picker) {
        picker.addEventListener('emoji-click', function (event) {
            if (typeof insertEmoji === 'function') insertEmoji(event.detail.unicode);
        });
    }
};
