// Quorvane client — UI kit: theme, toasts, dialogs, modals, avatars, sound,
// audio player, sign-out and push subscription.

const THEME_KEY = 'quorvane_theme';
const TOAST_LIFETIME_MS = 5000;
const AVATAR_PALETTE = ['#5865f2', '#3ba55d', '#faa61a', '#ed4245', '#9b59b6', '#1abc9c', '#e67e22', '#e91e63'];
const TOAST_ICONS = { success: '✅', error: '❌', warning: '⚠️', info: 'ℹ️' };

let _confirmCallback = null;
let _promptCallback = null;
let _audioInstances = {};

// ---------- Theme ----------

function _storedTheme() {
    try {
        const t = localStorage.getItem(THEME_KEY);
        return t === 'dark' || t === 'light' ? t : null;
    } catch (e) {
        return null;
    }
}

function applyTheme(theme) {
    document.documentElement.setAttribute('data-theme', theme);
    const btn = document.getElementById('theme-btn');
    if (btn) btn.textContent = theme === 'light' ? '🌙' : '☀️';
}

function toggleTheme() {
    const current = document.documentElement.getAttribute('data-theme') || 'dark';
    const next = current === 'dark' ? 'light' : 'dark';
    applyTheme(next);
    try { localStorage.setItem(THEME_KEY, next); } catch (e) { /* storage disabled */ }
    const btn = document.getElementById('theme-btn');
    if (btn) {
        btn.style.transform = 'rotate(360deg) scale(1.15)';
        setTimeout(function () { btn.style.transform = ''; }, 350);
    }
}

(function initTheme() {
    const media = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;
    const stored = _storedTheme();
    applyTheme(stored || (media && media.matches ? 'dark' : 'light'));
    if (media) {
        media.addEventListener('change', function (e) {
            if (_storedTheme()) return;
            applyTheme(e.matches ? 'dark' : 'light');
        });
    }
    // The button sits after this script in the document; set its icon once it exists.
    document.addEventListener('DOMContentLoaded', function () {
        applyTheme(document.documentElement.getAttribute('data-theme') || 'dark');
    });
})();

// ---------- Avatars ----------

// Quotes and parentheses would end a CSS url('…') value early.
function _cssUrl(address) {
    return String(address).replace(/'/g, '%27').replace(/\(/g, '%28').replace(/\)/g, '%29');
}

function _initials(name) {
    return String(name).slice(0, 2).toUpperCase();
}

function _paletteColor(name) {
    return AVATAR_PALETTE[String(name).charCodeAt(0) % AVATAR_PALETTE.length];
}

function getAvatarHTML(address, name) {
    const addr = address ? String(address).trim() : '';
    if (addr) {
        return '<div class="avatar avatar-img" style="background-image:url(\'' +
            escapeHtml(_cssUrl(mediaUrl(addr))) + '\')"></div>';
    }
    if (!name) return '';
    return '<div class="avatar avatar-initials" style="background-color:' + _paletteColor(name) + '">' +
        escapeHtml(_initials(name)) + '</div>';
}

// DOM twin of getAvatarHTML for code that builds nodes rather than markup.
function buildAvatarElement(address, name) {
    const addr = address ? String(address).trim() : '';
    const el = document.createElement('div');
    if (addr) {
        el.className = 'avatar avatar-img';
        el.style.backgroundImage = "url('" + _cssUrl(mediaUrl(addr)) + "')";
        return el;
    }
    if (!name) return null;
    el.className = 'avatar avatar-initials';
    el.style.backgroundColor = _paletteColor(name);
    el.textContent = _initials(name);
    return el;
}

// ---------- Time ----------

function timeAgo(dateString) {
    const then = new Date(String(dateString) + 'Z').getTime();
    if (isNaN(then)) return "À l'instant";
    const s = Math.floor((Date.now() - then) / 1000);
    const steps = [[31536000, 'A'], [2592000, 'M'], [86400, 'j'], [3600, 'h'], [60, 'min']];
    for (const [size, suffix] of steps) {
        const q = s / size;
        if (q > 1) return Math.floor(q) + suffix;
    }
    return "À l'instant";
}

// ---------- Sound ----------

function playNotifSound() {
    try {
        const Ctx = window.AudioContext || window.webkitAudioContext;
        const ctx = new Ctx();
        const osc = ctx.createOscillator();
        const gain = ctx.createGain();
        osc.type = 'sine';
        osc.frequency.value = 600;
        osc.connect(gain);
        gain.connect(ctx.destination);
        gain.gain.setValueAtTime(0.1, ctx.currentTime);
        osc.start();
        gain.gain.exponentialRampToValueAtTime(0.001, ctx.currentTime + 0.3);
        osc.stop(ctx.currentTime + 0.3);
    } catch (e) {
        /* no audio support or autoplay refused: the tone is optional */
    }
}

// ---------- Toasts ----------

function showToast(title, message, avatar, onClick, kind) {
    const container = document.getElementById('toast-container');
    if (!container) return;
    const titleText = title === undefined || title === null ? '' : String(title);
    const messageText = message === undefined || message === null ? '' : String(message);

    const toast = document.createElement('div');
    toast.className = 'toast' + (kind ? ' toast-' + kind : '');
    toast.setAttribute('role', kind === 'error' ? 'alert' : 'status');

    const left = document.createElement('div');
    left.className = 'toast-left';
    const avatarAddress = avatar ? String(avatar).trim() : '';
    if (avatarAddress) {
        const img = document.createElement('div');
        img.className = 'toast-avatar';
        img.style.backgroundImage = "url('" + _cssUrl(avatarAddress) + "')";
        left.appendChild(img);
    } else if (kind && TOAST_ICONS[kind]) {
        left.classList.add('toast-icon');
        left.textContent = TOAST_ICONS[kind];
    } else {
        const initials = buildAvatarElement('', titleText || '?');
        if (initials) left.appendChild(initials);
    }

    const content = document.createElement('div');
    content.className = 'toast-content';
    const titleEl = document.createElement('div');
    titleEl.className = 'toast-title';
    titleEl.textContent = titleText;
    const messageEl = document.createElement('div');
    messageEl.className = 'toast-message';
    messageEl.textContent = messageText;
    content.append(titleEl, messageEl);

    const close = document.createElement('button');
    close.type = 'button';
    close.className = 'toast-close';
    close.title = 'Fermer';
    close.setAttribute('aria-label', 'Fermer');
    close.textContent = '✕';
    close.addEventListener('click', function (e) {
        e.stopPropagation();
        toast.remove();
    });

    const progress = document.createElement('div');
    progress.className = 'toast-progress';

    toast.append(left, content, close, progress);

    if (typeof onClick === 'function') {
        toast.classList.add('toast-clickable');
        toast.addEventListener('click', function () {
            onClick();
            toast.remove();
        });
    }

    container.appendChild(toast);

    if (kind !== 'error') playNotifSound();

    if (document.hidden && 'Notification' in window && Notification.permission === 'granted') {
        try {
            const opts = { body: messageText };
            if (avatarAddress) opts.icon = avatarAddress;
            new Notification(titleText, opts);
        } catch (e) { /* some engines only allow notifications from a service worker */ }
    }

    setTimeout(function () {
        if (toast.isConnected) toast.remove();
    }, TOAST_LIFETIME_MS);
}

// ---------- Dialogs and modals ----------

function showConfirm(title, message, onConfirm, danger) {
    const titleEl = document.getElementById('modal-confirm-title');
    const messageEl = document.getElementById('modal-confirm-message');
    const ok = document.getElementById('modal-confirm-ok');
    if (titleEl) titleEl.textContent = title === undefined || title === null ? '' : String(title);
    if (messageEl) messageEl.textContent = message === undefined || message === null ? '' : String(message);
    if (ok) ok.classList.toggle('btn-danger', !!danger);
    _confirmCallback = typeof onConfirm === 'function' ? onConfirm : null;
    openModal('confirm');
}

// The modal closes before the callback runs, so the callback may open another dialog.
function _confirmOk() {
    closeModal();
    const cb = _confirmCallback;
    _confirmCallback = null;
    if (cb) cb();
}

function showPrompt(title, message, defaultValue, placeholder, onConfirm) {
    const titleEl = document.getElementById('modal-prompt-title');
    const messageEl = document.getElementById('modal-prompt-message');
    const input = document.getElementById('modal-prompt-input');
    if (titleEl) titleEl.textContent = title === undefined || title === null ? '' : String(title);
    if (messageEl) messageEl.textContent = message === undefined || message === null ? '' : String(message);
    if (input) {
        input.value = defaultValue === undefined || defaultValue === null ? '' : String(defaultValue);
        input.placeholder = placeholder === undefined || placeholder === null ? '' : String(placeholder);
    }
    _promptCallback = typeof onConfirm === 'function' ? onConfirm : null;
    openModal('prompt');
    setTimeout(function () { if (input) input.focus(); }, 80);
}

function _promptOk() {
    const input = document.getElementById('modal-prompt-input');
    const value = input ? input.value : '';
    closeModal();
    const cb = _promptCallback;
    _promptCallback = null;
    if (cb) cb(value);
}

function openModal(name) {
    const card = document.getElementById('modal-' + name);
    if (!card) return;
    if (name === 'create-channel' && typeof populateChannelFormOptions === 'function') {
        populateChannelFormOptions();
    }
    if (name === 'nexus-settings') {
        if (socket && socket.readyState === WebSocket.OPEN && currentNexus && currentNexus !== 'Accueil') {
            sendWS({ type: 'cmd_get_nexus_settings', nexus: currentNexus });
        }
        card.style.display = 'flex';
        return;
    }
    card.style.display = 'flex';
    const overlay = document.getElementById('modal-overlay');
    if (overlay) overlay.classList.add('open');
}

function closeModal() {
    const overlay = document.getElementById('modal-overlay');
    if (overlay) overlay.classList.remove('open');
    // Only the cards themselves: their inner parts also carry "modal-" ids.
    document.querySelectorAll('#modal-overlay > [id^="modal-"], #modal-nexus-settings').forEach(function (el) {
        el.style.display = 'none';
    });
    if (typeof _storyResetModal === 'function') _storyResetModal();
}

// ---------- Audio player ----------

function _apStyle() {
    if (document.getElementById('_ap_style')) return;
    const style = document.createElement('style');
    style.id = '_ap_style';
    style.textContent =
        '.ap{display:flex;align-items:center;gap:10px;width:280px;max-width:100%;padding:8px 12px;' +
        'border-radius:var(--radius-md);background:var(--bg-dark);border:1px solid var(--border)}' +
        '.ap-btn{flex:none;width:32px;height:32px;border-radius:50%;border:0;background:var(--accent);color:#fff;' +
        'cursor:pointer;font-size:13px;display:flex;align-items:center;justify-content:center}' +
        '.ap-track{flex:1;height:4px;border-radius:2px;background:var(--border-strong);cursor:pointer;position:relative}' +
        '.ap-fill{position:absolute;left:0;top:0;bottom:0;width:0;border-radius:2px;background:var(--accent)}' +
        '.ap-time{flex:none;font-family:"JetBrains Mono",monospace;font-size:11px;color:var(--text-muted)}';
    document.head.appendChild(style);
}

function _apClock(seconds) {
    const s = Math.floor(seconds || 0);
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
}

function buildAudioPlayer(address) {
    _apStyle();
    const id = 'ap_' + Math.random().toString(36).slice(2, 9).padEnd(7, '0');
    const src = escapeHtml(mediaUrl(address));
    return '<div class="ap" id="' + id + '" data-src="' + src + '">' +
        '<button type="button" class="ap-btn" aria-label="Lecture" data-ap-toggle="' + id + '">▶</button>' +
        '<div class="ap-track" data-ap-seek="' + id + '"><div class="ap-fill"></div></div>' +
        '<span class="ap-time">0:00 / 0:00</span></div>';
}

// Players are built as markup by several scripts; one delegated listener
// serves them all, and the address travels in a data attribute.
document.addEventListener('click', function (e) {
    const toggle = e.target.closest && e.target.closest('[data-ap-toggle]');
    if (toggle) {
        const id = toggle.getAttribute('data-ap-toggle');
        const box = document.getElementById(id);
        apToggle(id, box ? box.getAttribute('data-src') : '');
        return;
    }
    const track = e.target.closest && e.target.closest('[data-ap-seek]');
    if (track) apSeek(e, track.getAttribute('data-ap-seek'));
});

function _apIdle(id) {
    const box = document.getElementById(id);
    if (!box) return;
    const btn = box.querySelector('.ap-btn');
    const fill = box.querySelector('.ap-fill');
    if (btn) btn.textContent = '▶';
    if (fill) fill.style.width = '0';
}

function apToggle(id, address) {
    let audio = _audioInstances[id];
    if (!audio) {
        audio = new Audio(address);
        _audioInstances[id] = audio;
        audio.addEventListener('timeupdate', function () {
            const box = document.getElementById(id);
            if (!box || !isFinite(audio.duration) || !audio.duration) return;
            box.querySelector('.ap-fill').style.width = (audio.currentTime / audio.duration * 100) + '%';
            box.querySelector('.ap-time').textContent = _apClock(audio.currentTime) + ' / ' + _apClock(audio.duration);
        });
        audio.addEventListener('ended', function () { _apIdle(id); });
    }
    const box = document.getElementById(id);
    const btn = box ? box.querySelector('.ap-btn') : null;
    if (audio.paused) {
        Object.keys(_audioInstances).forEach(function (other) {
            const a = _audioInstances[other];
            if (other !== id && !a.paused) {
                a.pause();
                _apIdle(other);
            }
        });
        audio.play().catch(function () { /* autoplay refused */ });
        if (btn) btn.textContent = '⏸';
    } else {
        audio.pause();
        if (btn) btn.textContent = '▶';
    }
}

function apSeek(event, id) {
    const audio = _audioInstances[id];
    if (!audio || !isFinite(audio.duration) || !audio.duration) return;
    const track = event.currentTarget && event.currentTarget.getBoundingClientRect ? event.currentTarget
        : document.querySelector('[data-ap-seek="' + id + '"]');
    if (!track) return;
    const rect = track.getBoundingClientRect();
    const fraction = Math.min(1, Math.max(0, (event.clientX - rect.left) / rect.width));
    audio.currentTime = fraction * audio.duration;
}

// ---------- Small shared operations ----------

function setMobActive(btnId) {
    document.querySelectorAll('.mob-nav-btn').forEach(function (b) {
        b.classList.toggle('active', b.id === btnId);
    });
}

function copyInviteCode(code) {
    if (!code || code === 'AUCUN') {
        showToast('⚠️ Code indisponible', "Ce serveur n'a pas de code d'invitation.", '', null, 'warning');
        return;
    }
    if (!navigator.clipboard) return;
    navigator.clipboard.writeText(String(code)).then(function () {
        showToast('Lien copié !', "Code d'invitation copié.", '', null);
    }).catch(function () { /* clipboard refused: nothing to show */ });
}

// ---------- Sign-out ----------

function logout() {
    _clearStoredSession();
    if (socket) {
        try { socket.close(); } catch (e) { /* already closed */ }
    }
    location.reload();
}

// ---------- Push notifications ----------

function requestNotifPermission() {
    if (!('Notification' in window)) return;
    if (Notification.permission === 'granted') {
        subscribeToPush();
        return;
    }
    if (Notification.permission === 'denied') return;
    try {
        Promise.resolve(Notification.requestPermission()).then(function (answer) {
            if (answer === 'granted') subscribeToPush();
        }).catch(function () { /* the user can still use the client without push */ });
    } catch (e) { /* old engines without a promise form */ }
}

function _base64UrlToBytes(text) {
    const b64 = String(text).replace(/-/g, '+').replace(/_/g, '/');
    const padded = b64 + '='.repeat((4 - b64.length % 4) % 4);
    const raw = atob(padded);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes;
}

async function subscribeToPush() {
    try {
        if (!('serviceWorker' in navigator) || !('PushManager' in window)) return;
        const registration = await navigator.serviceWorker.ready;
        const res = await fetch('/api/push/vapid-key');
        const data = await res.json();
        if (!data || !data.publicKey) return;
        const key = _base64UrlToBytes(data.publicKey);
        if (localStorage.getItem('push_reset_v2') !== 'done') {
            const existing = await registration.pushManager.getSubscription();
            if (existing) await existing.unsubscribe();
            localStorage.setItem('push_reset_v2', 'done');
        }
        const sub = await registration.pushManager.subscribe({ userVisibleOnly: true, applicationServerKey: key });
        const json = sub.toJSON();
        await fetch('/api/push/subscribe', {
            method: 'POST',
            headers: _authHeaders({ 'Content-Type': 'application/json' }),
            body: JSON.stringify({ endpoint: json.endpoint, p256dh: json.keys && json.keys.p256dh, auth: json.keys && json.keys.auth })
        });
    } catch (e) {
        /* push is optional: the next session start tries again */
    }
}
