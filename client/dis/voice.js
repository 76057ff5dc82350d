// Quorvane client — voice rooms, calls, media controls, voice notes, link previews.

// ═══════════════════════════ Voice notes ═══════════════════════════
// Recorded while the composer's microphone button is held, then uploaded and
// sent like any other file.

let _voiceNoteRecorder = null;
let _voiceNoteButton = null;

async function startRecording(button) {
    if (_voiceNoteRecorder && _voiceNoteRecorder.state === 'recording') return;
    let stream;
    try {
        stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    } catch (err) {
        showToast('❌ Micro indisponible', 'Vérifiez vos permissions micro.', '', null, 'error');
        return;
    }
    const chunks = [];
    let recorder;
    try {
        recorder = new MediaRecorder(stream);
    } catch (err) {
        stream.getTracks().forEach(t => t.stop());
        showToast('❌ Micro indisponible', 'Vérifiez vos permissions micro.', '', null, 'error');
        return;
    }
    recorder.ondataavailable = e => { if (e.data && e.data.size > 0) chunks.push(e.data); };
    recorder.onstop = async () => {
        const blob = new Blob(chunks, { type: 'audio/webm' });
        const file = new File([blob], 'voice_message.weba', { type: 'audio/webm' });
        try {
            await uploadAndSendFile(file);
        } finally {
            stream.getTracks().forEach(t => t.stop());
        }
    };
    _voiceNoteRecorder = recorder;
    _voiceNoteButton = button || null;
    recorder.start();
    if (_voiceNoteButton) _voiceNoteButton.classList.add('recording-pulse');
    // A release that came while the microphone was being granted ends the note.
    if (_voiceNoteButton && _voiceNoteButton.dataset.held !== '1') stopRecording();
}

function stopRecording() {
    if (_voiceNoteButton) _voiceNoteButton.classList.remove('recording-pulse');
    if (_voiceNoteRecorder && _voiceNoteRecorder.state === 'recording') _voiceNoteRecorder.stop();
    _voiceNoteRecorder = null;
    _voiceNoteButton = null;
}

function _bindVoiceNoteButton(button) {
    const press = e => {
        if (e.type === 'touchstart') e.preventDefault();
        button.dataset.held = '1';
        startRecording(button);
    };
    const release = () => {
        if (button.dataset.held !== '1') return;
        button.dataset.held = '';
        stopRecording();
    };
    button.addEventListener('mousedown', press);
    button.addEventListener('touchstart', press, { passive: false });
    button.addEventListener('mouseup', release);
    button.addEventListener('mouseleave', release);
    button.addEventListener('touchend', release);
}

document.querySelectorAll('.btn-voice-msg').forEach(_bindVoiceNoteButton);
// ═════════════════════════ end of voice notes ═════════════════════════
