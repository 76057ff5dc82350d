// Quorvane client — feed, posts, discovery, administration, composer, sharing, uploads.

// ═════════════════════ Chat uploads (shared) ═════════════════════
// Used by the timelines' file buttons, pasting, voice notes, the profile
// editor, stories and the post composer.

const CHAT_UPLOAD_MAX_BYTES = 10 * 1024 * 1024;
const CHAT_PASTE_MAX_BYTES = 5 * 1024 * 1024;

async function uploadMediaFile(file) {
    showToast('Envoi en cours...', 'Votre fichier est en route vers le serveur 🚀', (currentUser && currentUser.avatar) || '', null);
    try {
        const form = new FormData();
        form.append('file', file, file.name);
        const res = await fetch('/api/upload', {
            method: 'POST',
            headers: { Authorization: 'Bearer ' + ((currentUser && currentUser.token) || '') },
            body: form,
        });
        if (!res.ok) throw new Error("Erreur d'envoi");
        return await res.text();
    } catch (err) {
        showToast('❌ Erreur upload', (err && err.message) || "Erreur d'envoi", '', null, 'error');
        return null;
    }
}

async function uploadAndSendFile(file) {
    const address = await uploadMediaFile(file);
    if (address) sendChatMessage(address);
    return address;
}

async function handleFileUpload(event) {
    const input = event && event.target;
    if (!input || !input.files) return;
    const files = Array.from(input.files);
    // Emptied at once so that choosing the same file again fires a change.
    input.value = '';
    for (let i = 0; i < files.length; i++) {
        const file = files[i];
        if (file.size > CHAT_UPLOAD_MAX_BYTES) {
            showToast('⚠️ Fichier trop volumineux', file.name + ' dépasse la limite de 10 Mo.', '', null, 'warning');
            continue;
        }
        await uploadAndSendFile(file);
        if (i < files.length - 1) await new Promise(resolve => setTimeout(resolve, 500));
    }
}

function _chatUserIsInRoom() {
    if (currentNexus === 'MP' || currentNexus === 'GROUP') return true;
    const views = ['Accueil', 'Admin', 'Settings', 'Roadmap'];
    return !!currentNexus && !views.includes(currentNexus) && !!currentChannel;
}

function _chatPostComposerOpen() {
    const modal = document.getElementById('modal-create-post');
    return !!modal && modal.style.display !== 'none' && getComputedStyle(modal).display !== 'none';
}

function handleChatPaste(event) {
    const items = event.clipboardData ? Array.from(event.clipboardData.files || []) : [];
    if (!items.length) return;
    if (event.target && event.target.tagName === 'INPUT' && event.target.type === 'file') return;
    for (const file of items) {
        if (file.size > CHAT_PASTE_MAX_BYTES) {
            showToast('⚠️ Fichier trop volumineux', 'Le fichier collé dépasse la limite de 5 Mo.', '', null, 'warning');
            continue;
        }
        if (_chatPostComposerOpen()) {
            event.preventDefault();
            if (typeof handlePostMediaUpload === 'function') handlePostMediaUpload({ target: { files: [file], value: '' } });
        } else if (_chatUserIsInRoom()) {
            event.preventDefault();
            uploadAndSendFile(file);
        } else {
            showToast('Info', 'Ouvrez une discussion pour coller ce fichier.', '', null);
        }
    }
}

document.addEventListener('paste', handleChatPaste);
// ═══════════════════ end of chat uploads (shared) ═══════════════════
