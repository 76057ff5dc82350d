// Quorvane client — login and registration.

const USERNAME_PATTERN = /^[a-zA-Z0-9_]{3,32}$/;
const PASSWORD_PATTERN = /^(?=.*[a-z])(?=.*[A-Z])(?=.*\d)(?=.*[\W_]).{8,}$/;

function toggleAuth(mode) {
    const login = document.getElementById('form-login');
    const register = document.getElementById('form-register');
    const showLogin = mode === 'login';
    if (login) login.style.display = showLogin ? '' : 'none';
    if (register) register.style.display = showLogin ? 'none' : '';
}

function _fieldValue(id) {
    const el = document.getElementById(id);
    return el ? el.value.trim() : '';
}

function _unreachable() {
    showToast('❌ Serveur inaccessible', 'Impossible de joindre le serveur.', '', null, 'error');
}

async function attemptRegister() {
    const email = _fieldValue('reg-email');
    const username = _fieldValue('reg-username');
    const password = _fieldValue('reg-pwd');

    if (!email || !username || !password) {
        showToast('⚠️ Champs manquants', 'Remplis tous les champs !', '', null, 'warning');
        return;
    }
    if (!USERNAME_PATTERN.test(username)) {
        showToast('⚠️ Pseudo invalide', 'Entre 3 et 32 caractères (lettres, chiffres, _).', '', null, 'warning');
        return;
    }
    if (!PASSWORD_PATTERN.test(password)) {
        showToast('⚠️ Mot de passe trop faible', 'Min. 8 caract., 1 majuscule, 1 chiffre, 1 spécial.', '', null, 'warning');
        return;
    }

    let res;
    let text;
    try {
        res = await fetch('/api/register', {
            method: 'POST',
            headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify({ email: email, username: username, password: password })
        });
        text = await res.text();
    } catch (e) {
        _unreachable();
        return;
    }
    if (res.ok) {
        showToast('✅ Inscription réussie', text, '', null, 'success');
        toggleAuth('login');
    } else {
        showToast('❌ Erreur inscription', text, '', null, 'error');
    }
}

async function attemptLogin() {
    const username = _fieldValue('login-id');
    const password = _fieldValue('login-pwd');
    if (!username || !password) {
        showToast('⚠️ Champs manquants', 'Remplis tous les champs !', '', null, 'warning');
        return;
    }

    let res;
    let data;
    try {
        res = await fetch('/api/login', {
            method: 'POST',
            headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify({ username: username, password: password })
        });
        if (!res.ok) {
            const text = await res.text();
            showToast('❌ Connexion refusée', text, '', null, 'error');
            return;
        }
        data = await res.json();
    } catch (e) {
        _unreachable();
        return;
    }
    if (!data || typeof data.token !== 'string' || !data.token) {
        _unreachable();
        return;
    }

    currentUser.username = username;
    currentUser.token = data.token;
    saveSession();
    startSession();
}
