// Quorvane client — chat timeline, reactions, emoji, GIFs, mentions.

// ───────────────────────── Chat timeline ─────────────────────────

const _CHAT_FILE_ICONS = {
    pdf: '📕', txt: '📄', md: '📄',
    csv: '📊', xls: '📊', xlsx: '📊', ppt: '📊', pptx: '📊',
    doc: '📝', docx: '📝', java: '☕', py: '🐍',
    rs: '⚙️', c: '⚙️', cpp: '⚙️', ts: '📘', cs: '📘',
    go: '🔵', rb: '💎', flac: '🎵',
};
const _CHAT_IMAGE_EXT = /\.(gif|png|jpg|jpeg|webp)$/;
const _CHAT_AUDIO_EXT = /\.(mp3|wav|ogg|m4a|weba)$/;
const _CHAT_VIDEO_EXT = /\.(mp4|webm|mov)$/;
const _CHAT_ADDRESS_RE = /(https?:\/\/[^\s<]+|\/api\/files\/[^\s<]+)/gi;
const _CHAT_YOUTUBE_RE = /(?:youtube\.com\/(?:(?:v|e|embed)\/|[^\/\s]+\/[^\/\s]+\/|\S*?[?&]v=)|youtu\.be\/)([A-Za-z0-9_-]{11})/i;
const _CHAT_MENTION_RE = /@(?:(everyone|here)\b|([A-Za-z0-9_\-.]{1,32})\b)/g;
const _CHAT_SHARE_RE = /\[shared_post:(\d+)\]/;
const _CHAT_HOME_ROOMS = ['Accueil', 'MP', 'GROUP'];

function _getMsgType() {
    if (currentNexus === 'MP') return 'mp';
    if (currentNexus === 'GROUP') return 'group';
    return 'nexus';
}

function _chatBoxIdOnScreen() {
    return (currentNexus === 'MP' || currentNexus === 'GROUP') ? 'mp-chat-box' : 'chat-box';
}

function _chatSocketOpen() {
    return typeof socket !== 'undefined' && !!socket && socket.readyState === WebSocket.OPEN;
}

function _chatEsc(text) {
    return escapeHtml(text == null ? '' : String(text));
}

// Escaped text is reused as attribute values and handed to builders that
// escape on their own; they need the original characters back.
function _chatUnescape(text) {
    return String(text).replace(/&quot;/g, '"').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');
}

// Media under /api/files/ is only readable with the short-lived file token.
function _chatWithFileToken(address) {
    return mediaUrl(String(address || ''));
}

// Role colours come from the service and land in a style attribute: only a
// plain hex colour may pass.
function _chatSafeColor(color) {
    const c = String(color || '').trim();
    if (/^#[0-9a-fA-F]{6}$/.test(c)) return c;
    if (/^#[0-9a-fA-F]{3}$/.test(c)) return '#' + c[1] + c[1] + c[2] + c[2] + c[3] + c[3];
    return null;
}

function _chatCurrentRoles() {
    if (_CHAT_HOME_ROOMS.includes(currentNexus)) return [];
    const s = typeof currentNexusSettings !== 'undefined' ? currentNexusSettings : null;
    return (s && Array.isArray(s.roles)) ? s.roles : [];
}

function _chatMentionsHTML(escapedText, roles, selfName) {
    if (escapedText.indexOf('@') < 0) return escapedText;
    return escapedText.replace(_CHAT_MENTION_RE, (whole, special, name) => {
        if (special) return '<span class="mention mention-everyone">' + whole + '</span>';
        const lower = name.toLowerCase();
        const role = roles.find(r => r && typeof r.name === 'string' && r.name.toLowerCase() === lower);
        if (role) {
            const color = _chatSafeColor(role.color);
            const style = color ? ' style="color:' + color + ';background:' + color + '22"' : '';
            return '<span class="mention mention-role"' + style + '>' + whole + '</span>';
        }
        const cls = lower === selfName ? 'mention mention-self' : 'mention mention-user';
        return '<span class="' + cls + '" data-action="profile" data-username="' + name + '">' + whole + '</span>';
    });
}

function _chatDownloadButton(secure) {
    return '<a class="msg-download" href="' + secure + '" target="_blank" rel="noopener noreferrer" download title="Télécharger" aria-label="Télécharger">📥</a>';
}

function renderMessageContent(content) {
    if (content == null || content === '') return '';
    const raw = String(content).trim();
    if (!raw) return '';
    const escaped = _chatEsc(raw);
    const extras = [];

    const yt = /youtu/i.test(raw) ? raw.match(_CHAT_YOUTUBE_RE) : null;
    if (yt) {
        extras.push('<div class="msg-embed msg-youtube" data-youtube-id="' + yt[1] + '"><span class="msg-youtube-play" aria-hidden="true">▶</span></div>');
    }

    const roles = _chatCurrentRoles();
    const selfName = String((currentUser && currentUser.username) || '').toLowerCase();
    const token = currentFileToken ? _chatEsc(encodeURIComponent(currentFileToken)) : '';
    let html = '';
    let last = 0;
    _CHAT_ADDRESS_RE.lastIndex = 0;
    let m;
    while ((m = _CHAT_ADDRESS_RE.exec(escaped)) !== null) {
        html += _chatMentionsHTML(escaped.slice(last, m.index), roles, selfName);
        last = m.index + m[0].length;
        const address = m[0];
        const isStored = address.toLowerCase().startsWith('/api/files/');
        const secure = (isStored && token) ? address + '?token=' + token : address;
        const path = secure.split('?')[0].toLowerCase();
        if (_CHAT_IMAGE_EXT.test(path)) {
            extras.push('<div class="msg-media msg-image"><img src="' + secure + '" alt="Image" loading="lazy">' + _chatDownloadButton(secure) + '</div>');
        } else if (_CHAT_AUDIO_EXT.test(path)) {
            html += '<a class="msg-audio-link" href="' + secure + '" target="_blank" rel="noopener noreferrer">[Audio]</a>';
            extras.push(typeof buildAudioPlayer === 'function'
                ? buildAudioPlayer(_chatUnescape(address))
                : '<audio class="msg-audio" controls preload="none" src="' + secure + '"></audio>');
        } else if (_CHAT_VIDEO_EXT.test(path)) {
            extras.push('<div class="msg-media msg-video" data-video-src="' + secure + '"><div class="msg-video-holder"><span class="msg-video-play" aria-hidden="true">▶</span></div>' + _chatDownloadButton(secure) + '</div>');
        } else if (isStored) {
            const name = path.slice(path.lastIndexOf('/') + 1);
            const dot = path.lastIndexOf('.');
            const ext = dot >= 0 ? path.slice(dot + 1) : '';
            const icon = Object.prototype.hasOwnProperty.call(_CHAT_FILE_ICONS, ext) ? _CHAT_FILE_ICONS[ext] : '📄';
            extras.push('<a class="msg-file-card" href="' + secure + '" target="_blank" rel="noopener noreferrer" download>' +
                '<span class="msg-file-icon">' + icon + '</span><span class="msg-file-name">' + name + '</span>' +
                '<span class="msg-file-dl" aria-hidden="true">📥</span></a>');
        } else {
            html += '<a class="chat-link" href="' + address + '" data-url="' + address + '" target="_blank" rel="noopener noreferrer">' + address + '</a>';
        }
    }
    html += _chatMentionsHTML(escaped.slice(last), roles, selfName);
    html = html.trim().replace(/\r?\n/g, '<br>');
    return (html ? '<div class="msg-text">' + html + '</div>' : '') + extras.join('');
}

// Same output as formatTime; one shared formatter keeps long timelines fast.
const _CHAT_TIME_FORMAT = new Intl.DateTimeFormat('fr-FR', { hour: '2-digit', minute: '2-digit' });
function _chatTime(timestamp) {
    let date = timestamp ? new Date(timestamp) : new Date();
    if (isNaN(date.getTime())) date = new Date();
    return _CHAT_TIME_FORMAT.format(date);
}

// Players are costly to create (a frame or a media pipeline each): a row gets
// its player once it comes near the visible part of the timeline.
function _chatMountMedia(holder) {
    const youtube = holder.getAttribute('data-youtube-id');
    const video = holder.getAttribute('data-video-src');
    holder.removeAttribute('data-youtube-id');
    holder.removeAttribute('data-video-src');
    if (youtube) {
        const frame = document.createElement('iframe');
        frame.src = 'https://www.youtube.com/embed/' + encodeURIComponent(youtube);
        frame.title = 'YouTube';
        frame.allow = 'accelerometer; autoplay; clipboard-write; encrypted-media; gyroscope; picture-in-picture';
        frame.allowFullscreen = true;
        frame.referrerPolicy = 'strict-origin-when-cross-origin';
        holder.textContent = '';
        holder.append(frame);
    } else if (video) {
        const player = document.createElement('video');
        player.controls = true;
        player.preload = 'metadata';
        player.src = video;
        const placeholder = holder.querySelector('.msg-video-holder');
        if (placeholder) placeholder.replaceWith(player);
        else holder.prepend(player);
    }
}

const _CHAT_PENDING_MEDIA = '[data-youtube-id], [data-video-src]';

const _chatMediaObserver = typeof IntersectionObserver === 'function'
    ? new IntersectionObserver(entries => entries.forEach(e => {
        if (!e.isIntersecting) return;
        _chatMediaObserver.unobserve(e.target);
        _chatMountMedia(e.target);
    }), { rootMargin: '300px 0px' })
    : null;

function _chatWatchMedia(root) {
    if (!root || !root.querySelectorAll) return;
    root.querySelectorAll(_CHAT_PENDING_MEDIA).forEach(holder => {
        if (_chatMediaObserver) _chatMediaObserver.observe(holder);
        else _chatMountMedia(holder);
    });
}

function _chatSharedPostCard(postId) {
    const cache = window._postCache || null;
    const post = cache ? cache[postId] : null;
    let media = '';
    let author = '';
    let text = '';
    if (post) {
        const items = String(post.content || '').split(/\s+/)
            .filter(w => w.startsWith('/api/files/') && /\.(jpeg|jpg|gif|png|webp|mp4|webm|ogg|mov)$/.test(w.toLowerCase()));
        const slides = items.map(addr => {
            const src = _chatEsc(_chatWithFileToken(addr));
            return /\.(mp4|webm|ogg|mov)$/.test(addr.toLowerCase())
                ? '<div class="shared-post-slide shared-post-video"><video src="' + src + '" muted preload="metadata"></video><span class="shared-post-play">▶</span></div>'
                : '<div class="shared-post-slide"><img src="' + src + '" alt="Media" loading="lazy"></div>';
        });
        if (slides.length === 1) {
            media = '<div class="shared-post-media">' + slides[0] + '</div>';
        } else if (slides.length > 1) {
            media = '<div class="shared-post-media shared-post-carousel" data-index="0" data-count="' + slides.length + '">' +
                '<div class="shared-post-track">' + slides.join('') + '</div>' +
                '<button type="button" class="carousel-prev" data-action="carousel" data-step="-1" aria-label="Précédent">‹</button>' +
                '<button type="button" class="carousel-next" data-action="carousel" data-step="1" aria-label="Suivant">›</button>' +
                '<div class="carousel-dots">' + slides.map((_, i) => '<span class="carousel-dot' + (i === 0 ? ' active' : '') + '"></span>').join('') + '</div>' +
                '<div class="carousel-counter">1 / ' + slides.length + '</div></div>';
        }
        author = post.display_name || post.username || '';
        text = String(post.content || '').replace(/\/api\/files\/\S+/g, '').trim().slice(0, 100);
    }
    return '<div class="shared-post-card" data-action="open-shared-post" data-post-id="' + postId + '">' +
        '<div class="shared-post-label">Publication partagée</div>' + media +
        (author ? '<div class="shared-post-author">' + _chatEsc(author) + '</div>' : '') +
        '<div class="shared-post-text">' + (text ? _chatEsc(text) : 'Voir la publication →') + '</div></div>';
}

function _chatCanDeleteAny(msgId, isOwn) {
    if (msgId == null || isOwn) return false;
    if (_CHAT_HOME_ROOMS.includes(currentNexus)) return false;
    return typeof hasNexusPermission === 'function' && !!hasNexusPermission('delete_any_messages');
}

function renderReactions(reactions, msgId) {
    if (!Array.isArray(reactions) || !reactions.length) return '';
    const me = currentUser && currentUser.username;
    return reactions.map(r => {
        const mine = Array.isArray(r.users) && r.users.includes(me);
        const emoji = _chatEsc(r.emoji);
        return '<button type="button" class="reaction-pill' + (mine ? ' by-me' : '') + '" data-action="react" data-emoji="' + emoji + '">' +
            '<span class="reaction-emoji">' + emoji + '</span><span class="reaction-count">' + _chatEsc(Number(r.count) || 0) + '</span></button>';
    }).join('');
}

function buildMessageHTML(author, displayName, avatar, content, timestamp, msgId, reactions, replyToMsgId, replyAuthor, replyPreview) {
    const authorName = String(author || '');
    const isOwn = !!currentUser && authorName === currentUser.username;
    const hasId = msgId !== undefined && msgId !== null && msgId !== '';
    const id = hasId ? _chatEsc(msgId) : '';
    let body = String(content == null ? '' : content);
    let shared = '';
    const share = body.match(_CHAT_SHARE_RE);
    if (share) {
        body = body.replace(_CHAT_SHARE_RE, '').trim();
        shared = _chatSharedPostCard(share[1]);
    }
    const eAuthor = _chatEsc(authorName);
    let reply = '';
    if (replyToMsgId !== undefined && replyToMsgId !== null && replyAuthor) {
        const p = String(replyPreview || '');
        const shown = p.length > 80 ? p.slice(0, 80) + '…' : p;
        reply = '<div class="msg-reply-quote" data-action="scroll-to" data-target-id="' + _chatEsc(replyToMsgId) + '">↩ <strong>' +
            _chatEsc(replyAuthor) + '</strong> <span class="msg-reply-preview">' + _chatEsc(shown) + '</span></div>';
    }
    return '<div class="message' + (isOwn ? ' msg-own' : '') + '"' + (hasId ? ' data-msg-id="' + id + '"' : '') +
        ' data-author="' + eAuthor + '" data-content="' + _chatEsc(content == null ? '' : content) + '">' +
        '<div class="msg-avatar" data-action="profile">' + getAvatarHTML(avatar, authorName) + '</div>' +
        '<div class="msg-main"><div class="msg-header"><span class="msg-author" data-action="profile">' +
        _chatEsc(displayName || authorName) + '</span><span class="msg-time">' + _chatEsc(_chatTime(timestamp)) + '</span></div>' +
        reply + '<div class="msg-body">' + renderMessageContent(body) + '</div>' + shared +
        (hasId ? '<div class="reactions-bar">' + renderReactions(reactions, msgId) + '</div>' : '') +
        '</div><div class="msg-actions"></div></div>';
}

// A row's action buttons are made when the pointer first reaches it, so a
// long timeline carries far less markup; the bar only shows on hover anyway.
function _chatActionsHTML(row) {
    const msgId = row.getAttribute('data-msg-id');
    const hasId = msgId !== null;
    const isOwn = row.classList.contains('msg-own');
    let actions = '';
    if (hasId && isOwn) actions += '<button type="button" class="msg-action" data-action="edit" title="Modifier" aria-label="Modifier">✏️</button>';
    if (hasId && (isOwn || _chatCanDeleteAny(msgId, isOwn))) actions += '<button type="button" class="msg-action msg-action-danger" data-action="delete" title="Supprimer" aria-label="Supprimer">🗑️</button>';
    if (hasId) {
        actions += '<button type="button" class="msg-action" data-action="reply" title="Répondre" aria-label="Répondre">↩</button>';
        actions += '<button type="button" class="msg-action msg-react-btn" data-action="react-picker" title="Réagir" aria-label="Réagir">🙂</button>';
    }
    actions += '<button type="button" class="msg-action" data-action="copy" title="Copier" aria-label="Copier">📋</button>';
    return actions;
}

function _chatEnsureActions(event) {
    const row = event.target.closest && event.target.closest('.message');
    if (!row) return;
    const bar = row.querySelector(':scope > .msg-actions');
    if (bar && !bar.firstChild) bar.innerHTML = _chatActionsHTML(row);
}

function _chatRowHTML(m) {
    return buildMessageHTML(m.author, m.display_name, m.avatar, m.content, m.created_at,
        m.id !== undefined ? m.id : m.msg_id, m.reactions, m.reply_to_msg_id, m.reply_author, m.reply_preview);
}

// Draws a room's whole timeline when its initial state arrives (direct
// conversation, group or nexus channel).
function renderChatTimeline(boxId, messages, scrollDelayMs) {
    const box = document.getElementById(boxId);
    const list = Array.isArray(messages) ? messages : [];
    if (box) {
        let html = '';
        for (let i = 0; i < list.length; i++) html += _chatRowHTML(list[i]);
        box.innerHTML = html;
        _chatWatchMedia(box);
        if (scrollDelayMs) setTimeout(() => forceScrollToBottom(boxId), scrollDelayMs);
        else forceScrollToBottom(boxId);
    }
    chatOffset = list.length;
    isLoadingHistory = false;
}

function forceScrollToBottom(boxId) {
    const box = document.getElementById(boxId);
    if (!box) return;
    requestAnimationFrame(() => { box.scrollTop = box.scrollHeight; });
    box.querySelectorAll('img').forEach(img => {
        if (!img.complete) img.addEventListener('load', () => { box.scrollTop = box.scrollHeight; }, { once: true });
    });
}

function _chatFindRow(msgId) {
    const box = document.getElementById(_chatBoxIdOnScreen());
    if (!box || msgId === undefined || msgId === null) return null;
    return box.querySelector('.message[data-msg-id="' + CSS.escape(String(msgId)) + '"]');
}

// ── receiving ──

function handleChatMessage(data) {
    const box = document.getElementById(_chatBoxIdOnScreen());
    if (box) {
        box.insertAdjacentHTML('beforeend', buildMessageHTML(data.author, data.display_name, data.avatar, data.content,
            data.created_at, data.msg_id, null, data.reply_to_msg_id, data.reply_author, data.reply_preview));
        _chatWatchMedia(box.lastElementChild);
        setTimeout(() => { box.scrollTop = box.scrollHeight; }, 50);
    }
    if (typeof _maybeForwardToVoicePanel === 'function') _maybeForwardToVoicePanel(data);
    chatOffset += 1;
}

function handleChatHistoryBatch(data) {
    let boxId = null;
    if (currentNexus === 'MP' || currentNexus === 'GROUP') boxId = 'mp-chat-box';
    else if (currentNexus !== 'Accueil') boxId = 'chat-box';
    const box = boxId ? document.getElementById(boxId) : null;
    const list = Array.isArray(data.messages) ? data.messages : [];
    if (!box || !list.length) {
        isLoadingHistory = false;
        return;
    }
    const before = box.scrollHeight;
    let html = '';
    for (let i = 0; i < list.length; i++) html += _chatRowHTML(list[i]);
    box.insertAdjacentHTML('afterbegin', html);
    for (let i = 0; i < list.length && i < box.children.length; i++) _chatWatchMedia(box.children[i]);
    box.scrollTop = box.scrollHeight - before;
    chatOffset += list.length;
    isLoadingHistory = false;
}

function handleMessageEdited(data) {
    const row = _chatFindRow(data.msg_id);
    if (!row) return;
    const body = row.querySelector('.msg-body');
    if (!body) return;
    body.innerHTML = renderMessageContent(data.content);
    row.setAttribute('data-content', data.content == null ? '' : String(data.content));
    const area = row.querySelector('.msg-edit-area');
    if (area) area.remove();
    body.style.display = '';
    if (!row.querySelector('.msg-edited')) {
        const mark = document.createElement('span');
        mark.className = 'msg-edited';
        mark.textContent = '(modifié)';
        body.after(mark);
    }
}

function handleMessageDeleted(data) {
    const row = _chatFindRow(data.msg_id);
    if (!row) return;
    row.classList.add('msg-deleting');
    setTimeout(() => row.remove(), 200);
}

function handleMessageReaction(data) {
    const row = _chatFindRow(data.msg_id);
    const bar = row && row.querySelector('.reactions-bar');
    if (bar) bar.innerHTML = renderReactions(data.reactions, data.msg_id);
}

// ── paging ──

function handleChatScroll(event) {
    const box = event && event.currentTarget ? event.currentTarget : event && event.target;
    if (!box || box.scrollTop !== 0) return;
    if (isLoadingHistory || chatOffset < 10 || !_chatSocketOpen()) return;
    isLoadingHistory = true;
    sendWS({ type: 'load_more_history', nexus: currentNexus, channel: currentChannel, offset: chatOffset });
}

// ── sending ──

function sendChatMessage(text) {
    const content = String(text == null ? '' : text).trim();
    if (!content || !_chatSocketOpen()) return false;
    const frame = { type: 'chat', content };
    if (_replyTo && _replyTo.msgId !== undefined && _replyTo.msgId !== null) frame.reply_to_msg_id = Number(_replyTo.msgId);
    sendWS(frame);
    if (currentNexus === 'MP' && currentChannel) {
        lastMessagesCache['dm_' + currentChannel] = { content, time: Date.now(), mine: true };
    } else if (currentNexus === 'GROUP' && currentChannel) {
        lastMessagesCache['group_' + currentChannel] = { content, time: Date.now() };
    }
    if (currentNexus === 'MP' || currentNexus === 'GROUP') {
        if (typeof updateMPListSidebar === 'function') updateMPListSidebar();
        if (document.getElementById('mobile-dm-panel') && typeof renderMobileDMList === 'function') renderMobileDMList();
    }
    cancelReply();
    return true;
}

function forceSendMessage(fieldId) {
    const field = document.getElementById(fieldId);
    if (!field || !field.value.trim()) return false;
    if (!sendChatMessage(field.value)) return false;
    field.value = '';
    field.style.height = '';
    if (typeof closeEmojiPicker === 'function') closeEmojiPicker();
    if (typeof closeGifPicker === 'function') closeGifPicker();
    return true;
}

function autoResizeChatInput(field) {
    const el = field && field.target ? field.target : field;
    if (!el || !el.style) return;
    el.style.height = 'auto';
    el.style.height = Math.min(el.scrollHeight, 140) + 'px';
}

// Enter sends, Shift+Enter breaks the line; the mention list of the nexus
// composer takes Enter for itself while it is open.
function handleComposerKeydown(event) {
    const field = event.target;
    if (!field || (field.id !== 'chat-input' && field.id !== 'mp-chat-input')) return;
    if (event.key !== 'Enter' || event.shiftKey || event.isComposing) return;
    if (field.id === 'chat-input') {
        const list = document.getElementById('mention-autocomplete');
        if (list && list.style.display !== 'none' && list.offsetParent !== null) return;
    }
    event.preventDefault();
    forceSendMessage(field.id);
}

// ── editing ──

// The text part as shown, line breaks included. Read from the nodes rather
// than innerText, which is empty for rows whose rendering is skipped.
function _chatVisibleText(row) {
    const text = row.querySelector('.msg-body .msg-text');
    if (!text) return '';
    const copy = text.cloneNode(true);
    copy.querySelectorAll('br').forEach(br => br.replaceWith('\n'));
    return copy.textContent.split('\n').map(line => line.replace(/[ \t\f\r]+/g, ' ').trim()).join('\n').trim();
}

function startEditMessage(msgId) {
    const row = _chatFindRow(msgId);
    if (!row || row.querySelector('.msg-edit-area')) return;
    const body = row.querySelector('.msg-body');
    if (!body) return;
    const area = document.createElement('div');
    area.className = 'msg-edit-area';
    const field = document.createElement('textarea');
    field.className = 'msg-edit-input';
    field.rows = 2;
    field.value = _chatVisibleText(row);
    const hint = document.createElement('div');
    hint.className = 'msg-edit-hint';
    hint.textContent = 'Entrée pour sauvegarder · Échap pour annuler';
    const save = document.createElement('button');
    save.type = 'button';
    save.className = 'btn-primary msg-edit-save';
    save.textContent = 'Enregistrer';
    save.addEventListener('click', () => saveEditMessage(msgId));
    const cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.className = 'btn-secondary msg-edit-cancel';
    cancel.textContent = 'Annuler';
    cancel.addEventListener('click', () => cancelEditMessage(msgId));
    field.addEventListener('keydown', e => {
        if (e.key === 'Enter' && !e.shiftKey) { e.preventDefault(); e.stopPropagation(); saveEditMessage(msgId); }
        else if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); cancelEditMessage(msgId); }
    });
    const buttons = document.createElement('div');
    buttons.className = 'msg-edit-buttons';
    buttons.append(save, cancel);
    area.append(field, hint, buttons);
    body.style.display = 'none';
    body.after(area);
    field.focus();
    field.setSelectionRange(field.value.length, field.value.length);
}

function saveEditMessage(msgId) {
    const row = _chatFindRow(msgId);
    const field = row && row.querySelector('.msg-edit-input');
    if (!field) return;
    const content = field.value.trim();
    if (!content) return;
    sendWS({ type: 'cmd_edit_message', msg_id: Number(msgId), msg_type: _getMsgType(), content });
    cancelEditMessage(msgId);
}

function cancelEditMessage(msgId) {
    const row = _chatFindRow(msgId);
    if (!row) return;
    const area = row.querySelector('.msg-edit-area');
    if (area) area.remove();
    const body = row.querySelector('.msg-body');
    if (body) body.style.display = '';
}

// ── deleting ──

function deleteMessage(msgId) {
    showConfirm('Supprimer le message', 'Supprimer ce message définitivement ?', () => {
        sendWS({ type: 'cmd_delete_message', msg_id: Number(msgId), msg_type: _getMsgType() });
    }, true);
}

// ── replying ──

function startReply(msgId) {
    const row = _chatFindRow(msgId);
    if (!row) return;
    const preview = _chatVisibleText(row).replace(/\s+/g, ' ').trim().slice(0, 80);
    const author = row.getAttribute('data-author') || '';
    _replyTo = { msgId: Number(msgId), author, preview };

    const inputId = (currentNexus === 'MP' || currentNexus === 'GROUP') ? 'mp-chat-input' : 'chat-input';
    const input = document.getElementById(inputId);
    const old = document.getElementById('reply-banner');
    if (old) old.remove();
    const banner = document.createElement('div');
    banner.id = 'reply-banner';
    banner.className = 'reply-banner';
    const label = document.createElement('span');
    label.className = 'reply-banner-text';
    const who = document.createElement('strong');
    who.textContent = author;
    label.append('↩ Répondre à ', who, ': ' + (preview.length > 60 ? preview.slice(0, 60) + '…' : preview));
    const close = document.createElement('button');
    close.type = 'button';
    close.className = 'reply-banner-close';
    close.title = 'Annuler la réponse';
    close.setAttribute('aria-label', 'Annuler la réponse');
    close.textContent = '✕';
    close.addEventListener('click', cancelReply);
    banner.append(label, close);
    const composerRow = input ? (input.closest('.chat-input-row') || input.parentElement) : null;
    if (composerRow && composerRow.parentElement) composerRow.parentElement.insertBefore(banner, composerRow);
    if (input) input.focus();
}

function cancelReply() {
    _replyTo = null;
    const banner = document.getElementById('reply-banner');
    if (banner) banner.remove();
}

function scrollToMessage(msgId) {
    const row = _chatFindRow(msgId);
    if (!row) return;
    row.scrollIntoView({ behavior: 'smooth', block: 'center' });
    row.classList.add('msg-highlight');
    setTimeout(() => row.classList.remove('msg-highlight'), 2000);
}

// ── reacting, copying ──

function reactToMessage(msgId, emoji) {
    if (typeof saveRecentReactionEmoji === 'function') saveRecentReactionEmoji(emoji);
    sendWS({ type: 'cmd_react_message', msg_id: Number(msgId), msg_type: _getMsgType(), emoji });
    const picker = document.getElementById('quick-reaction-picker');
    if (picker) picker.remove();
}

function copyMessageContent(row) {
    const content = row.getAttribute('data-content') || '';
    const done = () => showToast('Copié', 'Message copié !', '', null);
    if (navigator.clipboard && navigator.clipboard.writeText) {
        navigator.clipboard.writeText(content).then(done, () => {});
    }
}

function _chatCarouselStep(carousel, step) {
    const count = Number(carousel.getAttribute('data-count')) || 1;
    const index = ((Number(carousel.getAttribute('data-index')) || 0) + step + count) % count;
    carousel.setAttribute('data-index', String(index));
    const track = carousel.querySelector('.shared-post-track');
    if (track) track.style.transform = 'translateX(' + (-100 * index) + '%)';
    carousel.querySelectorAll('.carousel-dot').forEach((d, i) => d.classList.toggle('active', i === index));
    const counter = carousel.querySelector('.carousel-counter');
    if (counter) counter.textContent = (index + 1) + ' / ' + count;
}

// One listener for every row of both timelines: rows carry their ids in
// data- attributes, so no user value ever sits inside a handler string.
function _chatTimelineClick(event) {
    const target = event.target.closest('[data-action]');
    if (!target) return;
    const row = target.closest('.message');
    const msgId = row ? row.getAttribute('data-msg-id') : null;
    switch (target.getAttribute('data-action')) {
        case 'profile':
            if (typeof requestUserProfile === 'function') {
                requestUserProfile(target.getAttribute('data-username') || (row && row.getAttribute('data-author')));
            }
            break;
        case 'edit': if (msgId) startEditMessage(msgId); break;
        case 'delete': if (msgId) deleteMessage(msgId); break;
        case 'reply': if (msgId) startReply(msgId); break;
        case 'react-picker':
            if (msgId && typeof toggleReactionPicker === 'function') toggleReactionPicker(event, msgId);
            break;
        case 'react': if (msgId) reactToMessage(msgId, target.getAttribute('data-emoji')); break;
        case 'copy': if (row) copyMessageContent(row); break;
        case 'scroll-to': scrollToMessage(target.getAttribute('data-target-id')); break;
        case 'carousel':
            event.stopPropagation();
            _chatCarouselStep(target.closest('.shared-post-carousel'), Number(target.getAttribute('data-step')));
            return;
        case 'open-shared-post':
            if (typeof openSharedPost === 'function') openSharedPost(Number(target.getAttribute('data-post-id')));
            break;
        default: return;
    }
}

['chat-box', 'mp-chat-box'].forEach(id => {
    const box = document.getElementById(id);
    if (!box) return;
    box.addEventListener('click', _chatTimelineClick);
    box.addEventListener('mouseover', _chatEnsureActions);
    box.addEventListener('touchstart', _chatEnsureActions, { passive: true });
});

document.addEventListener('input', event => {
    const t = event.target;
    if (t && (t.id === 'chat-input' || t.id === 'mp-chat-input')) autoResizeChatInput(t);
});

document.addEventListener('keydown', handleComposerKeydown);

// Bodies drawn outside the timelines (the voice room's text panel) mount
// their player on a click.
document.addEventListener('click', event => {
    const holder = event.target.closest && event.target.closest(_CHAT_PENDING_MEDIA);
    if (holder && !event.target.closest('.msg-download')) _chatMountMedia(holder);
});
