// The client document's fixed structure: the head, the top-level elements in
// order, the views and modal cards, and the fifteen scripts in load order.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openClient } from './fixture.mjs';

let browser;
let app;
before(async () => {
  browser = await launchBrowser();
  app = await openClient(browser, {});
});
after(async () => {
  await app.close();
  await browser.close();
});

test('head: language, theme, metadata, style sheet and emoji component', async () => {
  const head = await app.page.evaluate(() => {
    const meta = (sel) => { const el = document.querySelector(sel); return el && el.getAttribute('content'); };
    const picker = document.querySelector('script[type="module"]');
    return {
      lang: document.documentElement.lang,
      firstChild: document.head.firstElementChild.outerHTML,
      viewport: meta('meta[name="viewport"]'),
      icon: document.querySelector('link[rel="icon"]').getAttribute('href'),
      manifest: document.querySelector('link[rel="manifest"]').getAttribute('href'),
      themeColor: meta('meta[name="theme-color"]'),
      title: document.title,
      robots: meta('meta[name="robots"]'),
      ogType: meta('meta[property="og:type"]'),
      card: meta('meta[name="twitter:card"]'),
      verification: meta('meta[name="google-site-verification"]'),
      sheets: [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.getAttribute('href')),
      picker: picker && [picker.src, picker.integrity.slice(0, 7), picker.crossOrigin],
      pickerDefined: !!customElements.get('emoji-picker'),
    };
  });
  assert.equal(head.lang, 'fr');
  assert.equal(head.firstChild, '<meta charset="UTF-8">');
  assert.equal(head.viewport, 'width=device-width, initial-scale=1.0, viewport-fit=cover');
  assert.deepEqual([head.icon, head.manifest, head.themeColor], ['/logo.png', '/manifest.json', '#1a1c1f']);
  assert.equal(head.title, 'Quorvane — Communication Souveraine Européenne');
  assert.deepEqual([head.robots, head.ogType, head.card], ['index, follow', 'website', 'summary_large_image']);
  assert.match(head.verification, /^[A-Za-z0-9_-]{43}$/);
  assert.equal(head.sheets.length, 2);
  assert.match(head.sheets[0], /family=Inter:wght@300;400;500;600;700;800&family=DM\+Sans:opsz,wght@9\.\.40,400;9\.\.40,500;9\.\.40,600;9\.\.40,700&family=JetBrains\+Mono:wght@400;500&display=swap$/);
  assert.equal(head.sheets[1], 'style.css?v=5');
  assert.deepEqual(head.picker, ['https://cdn.jsdelivr.net/npm/emoji-picker-element@1.29.1/index.js', 'sha384-', 'anonymous']);
  assert.equal(head.pickerDefined, true, 'the component loads and passes its integrity check');
});

test('body: top-level elements, screens and the fifteen scripts in order', async () => {
  const body = await app.page.evaluate(() => ({
    top: [...document.body.children].map((e) => (e.tagName === 'SCRIPT' ? `script:${e.getAttribute('src')}` : e.id)),
    loginActive: document.getElementById('login-screen').classList.contains('active'),
  }));
  assert.deepEqual(body.top, [
    'toast-container', 'modal-overlay', 'login-screen', 'loading-screen', 'profiles-screen', 'app-layout',
    'script:state.js?v=6', 'script:ui.js?v=6', 'script:auth.js?v=6', 'script:messages.js?v=6', 'script:profile.js?v=6',
    'script:navigation.js?v=6', 'script:friends.js?v=6', 'script:voice.js?v=6', 'script:nexus.js?v=6', 'script:stories.js?v=6',
    'script:posts.js?v=6', 'script:mobile.js?v=6', 'script:websocket.js?v=6', 'script:dezavodido.js', 'script:nexus-power.js',
    'modal-nexus-settings',
  ]);
  assert.equal(body.loginActive, true);
});

test('application layout: fixed parts, then the views in order', async () => {
  const layout = await app.page.evaluate(() => {
    const ids = [...document.getElementById('app-layout').children].map((e) => e.id).filter(Boolean);
    return ids;
  });
  const expected = ['quick-profile-menu', 'nexus-bar', 'mobile-nav', 'servers-drawer', 'share-sheet-overlay', 'share-sheet',
    'home-view', 'nexus-view', 'discover-view', 'emoji-picker-container', 'gif-picker', 'hub-view', 'profile-view',
    'admin-view', 'roadmap-view', 'settings-view'];
  assert.deepEqual(layout.filter((id) => expected.includes(id)), expected);
  const inner = await app.page.evaluate(() => ['home-friends-hub', 'home-chat-area', 'mp-call-area', 'mp-chat-box', 'main-chat', 'chat-box',
    'voice-chat-area', 'story-viewer', 'btn-home-hub', 'btn-hub', 'dynamic-nexus-list', 'btn-discover', 'theme-btn', 'btn-admin']
    .filter((id) => !document.getElementById(id)));
  assert.deepEqual(inner, []);
});

test('modal cards inside the backdrop, with their headings', async () => {
  const cards = await app.page.evaluate(() => [...document.querySelectorAll('#modal-overlay > [id^="modal-"]')]
    .map((c) => [c.id, (c.querySelector('h1, h2, h3') || {}).textContent || '']));
  const expected = [
    ['modal-create-nexus', 'Créer un serveur'], ['modal-join-nexus', 'Rejoindre un Nexus'], ['modal-create-channel', 'Nouveau Salon'],
    ['modal-category-settings', 'Paramètres de la catégorie'], ['modal-create-group', 'Créer un groupe'], ['modal-add-to-group', 'Ajouter au groupe'],
    ['modal-confirm-group-leave', 'Confirmer'], ['modal-confirm', null], ['modal-prompt', null],
    ['modal-confirm-nexus-leave', 'Quitter le serveur'], ['modal-create-post', 'Créer un post'], ['modal-create-story', 'Nouvelle story'],
  ];
  assert.deepEqual(cards.map(([id]) => id), expected.map(([id]) => id));
  for (const [id, heading] of expected) {
    if (heading !== null) assert.equal(cards.find(([c]) => c === id)[1].trim(), heading, id);
  }
  assert.deepEqual(await app.page.evaluate(() => ['modal-confirm-title', 'modal-confirm-message', 'modal-confirm-ok', 'modal-prompt-title', 'modal-prompt-message', 'modal-prompt-input']
    .filter((id) => !document.getElementById(id))), []);
});

test('global state starts as declared', async () => {
  const state = await app.page.evaluate(() => ({
    socket, currentUser, currentNexus, currentChannel, currentFileToken, chatOffset, isLoadingHistory, gifProvider,
    sets: [unreadNexuses instanceof Set, selectedGroupFriends instanceof Set, collapsedNexusCategories instanceof Set],
    lists: [friendsList, groupsList, messageRequestsList],
    rtc: rtcConfig,
    reconnects: window.wsReconnectAttempts,
    sendWS: window.sendWS === sendWS,
  }));
  assert.deepEqual(state, {
    socket: null,
    currentUser: { username: '', display_name: '', status: 'online', avatar: '', banner: '', bio: '', custom_note: '', created_at: '' },
    currentNexus: 'Accueil',
    currentChannel: 'discussion',
    currentFileToken: '',
    chatOffset: 0,
    isLoadingHistory: false,
    gifProvider: 'giphy',
    sets: [true, true, true],
    lists: [[], [], []],
    rtc: { iceServers: [{ urls: 'stun:stun.cloudflare.com:3478' }], iceCandidatePoolSize: 10, bundlePolicy: 'max-bundle', rtcpMuxPolicy: 'require' },
    reconnects: 0,
    sendWS: true,
  });
  assert.deepEqual(app.errors, []);
});
