// Screenshots of the conversation views for a visual check (not a test):
//   node tests/client/conversations-screenshots.mjs [output folder]
// Default output: /tmp/quorvane-shots/conversations

import { mkdir } from 'node:fs/promises';
import { launchBrowser } from './fixture.mjs';
import { openHome, enterMP, enterGroup, friend, msg } from './conversations-helpers.mjs';

const OUT = process.argv[2] || '/tmp/quorvane-shots/conversations';
await mkdir(OUT, { recursive: true });

// A 1×1 PNG and a tiny SVG stand in for uploaded media.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
const PHOTO = `<svg xmlns="http://www.w3.org/2000/svg" width="480" height="300"><defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#2b7a78"/><stop offset="1" stop-color="#f2a541"/></linearGradient></defs><rect width="480" height="300" fill="url(#g)"/><circle cx="370" cy="80" r="40" fill="#fff8"/><path d="M0 250 L140 150 L260 230 L360 170 L480 250 L480 300 L0 300Z" fill="#17252a"/></svg>`;

const FRIENDS = [
  friend('bob', { display_name: 'Bob Durand', custom_note: '🎧 Daft Punk', last_activity: '2026-03-04T10:00:00' }),
  friend('carol', { display_name: 'Carol', current_status: 'dnd', custom_note: 'En réunion', last_activity: '2026-03-03T10:00:00' }),
  friend('dan', { display_name: 'Dan', current_status: 'idle', last_activity: '2026-03-02T10:00:00' }),
  friend('erin', { display_name: 'Erin', current_status: 'offline', last_activity: '2026-03-01T10:00:00' }),
  friend('felix', { display_name: 'Félix', status: 'pending', direction: 'incoming' }),
  friend('gaby', { display_name: 'Gaby', status: 'pending', direction: 'outgoing' }),
];
const GROUPS = [{ id: 7, name: 'Projet Orion', last_activity: '2026-03-04T09:00:00' }, { id: 8, name: 'Famille 🏡' }];
const REQUESTS = { received: [{ req_id: 1, username: 'hugo', display_name: 'Hugo', avatar: '', content: 'Salut ! On était ensemble au hackathon de Lyon, tu te souviens ?' }], sent: [{ req_id: 2, username: 'ines', display_name: 'Inès', avatar: '', content: 'Bonjour Inès 👋' }] };

const DM = [
  msg(1, 'bob', 'Salut @alice ! Tu as vu le nouveau guide ? https://docs.example.org/guide', { display_name: 'Bob Durand', created_at: '2026-03-04T09:12:00' }),
  msg(2, 'alice', 'Oui, je le lis ce soir.\nMerci 🙏', { display_name: 'Alice', created_at: '2026-03-04T09:13:00', reactions: [{ emoji: '👍', count: 2, users: ['alice', 'bob'] }, { emoji: '🔥', count: 1, users: ['bob'] }] }),
  msg(3, 'bob', 'Photo de la sortie /api/files/photos/sortie.png', { display_name: 'Bob Durand', created_at: '2026-03-04T09:15:00' }),
  msg(4, 'alice', 'Le compte rendu : /api/files/docs/compte-rendu.pdf', { display_name: 'Alice', created_at: '2026-03-04T09:16:00', reply_to_msg_id: 3, reply_author: 'Bob Durand', reply_preview: 'Photo de la sortie' }),
  msg(5, 'bob', '/api/files/voice/voice_message.weba', { display_name: 'Bob Durand', created_at: '2026-03-04T09:18:00' }),
  msg(6, 'bob', 'La vidéo de démo /api/files/videos/demo.mp4', { display_name: 'Bob Durand', created_at: '2026-03-04T09:20:00' }),
  msg(7, 'alice', 'Regarde ça [shared_post:12]', { display_name: 'Alice', created_at: '2026-03-04T09:21:00' }),
  msg(8, 'bob', 'https://www.youtube.com/watch?v=dQw4w9WgXcQ', { display_name: 'Bob Durand', created_at: '2026-03-04T09:22:00' }),
  msg(9, 'bob', 'Et le script : /api/files/code/analyse.py @everyone', { display_name: 'Bob Durand', created_at: '2026-03-04T09:25:00' }),
];

const rest = {
  'GET /api/files/*': async (req) => (req.path.startsWith('/api/files/photos/')
    ? { status: 200, contentType: 'image/svg+xml', body: PHOTO }
    : { status: 200, contentType: 'image/png', body: PNG }),
};

async function shoot(app, name) {
  await app.page.evaluate(() => document.fonts.ready);
  await app.page.screenshot({ path: `${OUT}/${name}.png` });
  console.log(`${OUT}/${name}.png`);
}

const browser = await launchBrowser();
try {
  for (const theme of ['dark', 'light']) {
    for (const [vw, vh] of [[1280, 800], [390, 844]]) {
      const tag = `${theme}-${vw}`;
      const app = await openHome(browser, { theme, viewport: { width: vw, height: vh }, rest, home: { friends: FRIENDS, groups: GROUPS, requests: REQUESTS } });
      const { page } = app;
      app.ws.push({ type: 'my_profile', display_name: 'Alice Martin', avatar: '', banner: '', bio: 'Développeuse à Lyon. Randonnée, café et logiciels libres.', custom_note: '☕ Pause café', created_at: '2024-05-02T10:00:00', followers_count: 128, following_count: 87, is_admin: false });
      await page.evaluate(() => { unreadMPs.carol = 3; unreadMPs.group_7 = 2; updateMPListSidebar(); updateBadges(); switchNexus('Accueil'); });
      await shoot(app, `home-friends-online-${tag}`);
      for (const tab of ['all', 'pending']) {
        await page.click(`#tab-${tab}`);
        await shoot(app, `home-friends-${tab}-${tag}`);
      }
      await page.click('#tab-add');
      await page.fill('#add-friend-input', 'ma');
      app.ws.push({ type: 'search_users_result', offset: 0, users: [{ username: 'marie', display_name: 'Marie Curie', avatar: '' }, { username: 'mathis', display_name: '', avatar: '' }, { username: 'manon_l', display_name: 'Manon', avatar: '' }] });
      await page.waitForSelector('#search-results-list .search-result-row');
      await shoot(app, `home-friends-add-${tag}`);
      await page.click('#tab-notifications');
      app.ws.push({ type: 'notifications_list', notifications: [
        { id: 1, type: 'mutual_follow', sender: 'bob', display_name: 'Bob Durand', avatar: '', content: 'vous suit en retour', read: false, created_at: '2026-03-04T08:05:00' },
        { id: 2, type: 'follow_request', sender: 'zoe', display_name: 'Zoé', avatar: '', content: 'souhaite vous suivre', read: false, created_at: '2026-03-03T18:40:00' },
        { id: 3, type: 'like', sender: 'dan', display_name: 'Dan', avatar: '', content: 'a aimé votre publication', read: true, created_at: '2026-03-01T12:00:00' },
      ] });
      await page.waitForSelector('#notif-3');
      await shoot(app, `home-notifications-${tag}`);
      await page.evaluate(() => switchMpTab('requests'));
      await shoot(app, `home-requests-${tag}`);
      await page.evaluate(() => switchMpTab('discussions'));

      await page.evaluate(() => { window._postCache = { 12: { id: 12, username: 'zoe', display_name: 'Zoé', content: 'Lever de soleil sur le Vercors /api/files/photos/sortie.png' } }; });
      await enterMP(app, 'bob', DM);
      await page.evaluate(() => { const b = document.getElementById('mp-chat-box'); b.scrollTop = 0; });
      await page.waitForSelector('[data-msg-id="3"] img');
      await page.hover('[data-msg-id="2"]');
      await shoot(app, `dm-top-${tag}`);
      await page.evaluate(() => { const b = document.getElementById('mp-chat-box'); b.scrollTop = b.scrollHeight; });
      await page.hover('[data-msg-id="9"]');
      await page.click('[data-msg-id="9"] [data-action="reply"]');
      await page.fill('#mp-chat-input', 'Je regarde ça tout de suite');
      await shoot(app, `dm-bottom-${tag}`);
      await page.click('#reply-banner .reply-banner-close');
      await page.fill('#mp-chat-input', '');

      await enterGroup(app, { id: 7, name: 'Projet Orion' }, {
        owner: true,
        members: [{ username: 'alice', display_name: 'Alice Martin', avatar: '' }, { username: 'bob', display_name: 'Bob Durand', avatar: '' }, { username: 'carol', display_name: 'Carol', avatar: '' }],
        messages: [msg(20, 'carol', 'On fait le point demain à 10h ?', { display_name: 'Carol' }), msg(21, 'alice', 'Parfait pour moi 👍', { display_name: 'Alice Martin' })],
      });
      await page.click('#mp-channel-title button[title="Afficher/Masquer les membres"]');
      await shoot(app, `group-members-${tag}`);
      await page.evaluate(() => promptCreateGroup());
      await page.click('#group-friend-picker .picker-item >> nth=0');
      await page.click('#group-friend-picker .picker-item >> nth=2');
      await page.fill('#new-group-name', 'Sortie ski');
      await shoot(app, `group-create-${tag}`);
      await page.evaluate(() => closeModal());

      app.ws.push({ type: 'user_profile', username: 'alice', display_name: 'Alice Martin', avatar: '', banner: '/api/files/photos/sortie.png', bio: 'Développeuse à Lyon.\nRandonnée, café et logiciels libres.', custom_note: '☕ Pause café', created_at: '2024-05-02T10:00:00', followers_count: 128, following_count: 87, friends_count: 4 });
      await page.waitForFunction(() => document.getElementById('view-username').textContent === '@alice');
      await shoot(app, `profile-own-${tag}`);
      await page.click('text=Éditer le profil');
      await page.waitForSelector('#edit-profile-form', { state: 'visible' });
      await page.evaluate(() => document.getElementById('edit-profile-form').scrollIntoView());
      await shoot(app, `profile-editor-${tag}`);
      app.ws.push({ type: 'user_profile', username: 'bob', display_name: 'Bob Durand', avatar: '', banner: '', bio: '', custom_note: '🎧 Daft Punk', created_at: '2025-01-12T10:00:00', followers_count: 54, following_count: 61, friends_count: 12, follow_status: 'accepted', is_mutual: true, is_close_friend: true });
      await page.waitForFunction(() => document.getElementById('view-username').textContent === '@bob');
      await page.evaluate(() => document.querySelector('#profile-view').scrollTo(0, 0));
      await shoot(app, `profile-other-${tag}`);
      await page.evaluate(() => closeProfile());
      await page.evaluate(() => switchNexus('Accueil'));
      await page.click('.user-bar-me').catch(() => page.evaluate(() => toggleQuickMenu()));
      await shoot(app, `quick-menu-${tag}`);
      await app.close();
    }
  }
} finally {
  await browser.close();
}
