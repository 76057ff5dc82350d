// The message body renderer and the message row, as a table of contents and
// the blocks each must produce.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, HOSTILE, assertNoPwn } from './fixture.mjs';
import { openHome } from './conversations-helpers.mjs';

let browser;
let app;

before(async () => {
  browser = await launchBrowser();
  app = await openHome(browser);
});
after(async () => {
  await app?.close();
  await browser?.close();
});

// Renders one content into a detached node and describes what came out.
async function describe(content, { token = 'ft-test', nexus = 'MP', roles = null } = {}) {
  return app.page.evaluate(({ content, token, nexus, roles }) => {
    currentFileToken = token;
    currentNexus = nexus;
    currentNexusSettings = roles ? { roles } : null;
    const box = document.createElement('div');
    box.innerHTML = renderMessageContent(content);
    document.body.append(box);
    const text = box.querySelector('.msg-text');
    const out = {
      text: text ? text.innerText : '',
      images: [...box.querySelectorAll('.msg-image img')].map((i) => i.getAttribute('src')),
      videos: [...box.querySelectorAll('.msg-video')].map((v) => v.getAttribute('data-video-src')),
      downloads: [...box.querySelectorAll('.msg-download')].map((a) => a.getAttribute('href')),
      audio: [...box.querySelectorAll('.ap')].map((a) => a.getAttribute('data-src')),
      audioLinks: [...box.querySelectorAll('.msg-audio-link')].map((a) => [a.textContent, a.getAttribute('href')]),
      files: [...box.querySelectorAll('.msg-file-card')].map((a) => [
        a.querySelector('.msg-file-icon').textContent, a.querySelector('.msg-file-name').textContent, a.getAttribute('href')]),
      links: [...box.querySelectorAll('a.chat-link')].map((a) => [a.getAttribute('href'), a.getAttribute('data-url'), a.textContent, a.target]),
      youtube: [...box.querySelectorAll('.msg-youtube')].map((f) => f.getAttribute('data-youtube-id')),
      mentions: [...box.querySelectorAll('.mention')].map((m) => [m.className.replace('mention ', ''), m.textContent, m.getAttribute('style') || '']),
      order: [...box.children].map((c) => c.className.split(' ').pop()),
    };
    box.remove();
    return out;
  }, { content, token, nexus, roles });
}

const NONE = { images: [], videos: [], downloads: [], audio: [], audioLinks: [], files: [], links: [], youtube: [], mentions: [] };

const CASES = [
  { name: 'plain text keeps its line breaks', content: 'bonjour\nà tous', want: { text: 'bonjour\nà tous' } },
  { name: 'only an image shows no text', content: '/api/files/a1/photo.PNG',
    want: { text: '', images: ['/api/files/a1/photo.PNG?token=ft-test'], downloads: ['/api/files/a1/photo.PNG?token=ft-test'] } },
  { name: 'external gif is an image without token', content: 'regarde https://media.example.org/x.gif',
    want: { text: 'regarde', images: ['https://media.example.org/x.gif'], downloads: ['https://media.example.org/x.gif'] } },
  { name: 'text then video', content: 'la vidéo /api/files/clip.webm',
    want: { text: 'la vidéo', videos: ['/api/files/clip.webm?token=ft-test'], downloads: ['/api/files/clip.webm?token=ft-test'], order: ['msg-text', 'msg-video'] } },
  { name: 'mov is a video', content: '/api/files/v.mov', want: { videos: ['/api/files/v.mov?token=ft-test'], downloads: ['/api/files/v.mov?token=ft-test'] } },
  { name: 'audio link and player', content: 'écoute /api/files/voice_message.weba',
    want: { text: 'écoute [Audio]', audioLinks: [['[Audio]', '/api/files/voice_message.weba?token=ft-test']], audio: ['/api/files/voice_message.weba?token=ft-test'] } },
  { name: 'mp3 from the web', content: 'https://sons.example/a.mp3',
    want: { text: '[Audio]', audioLinks: [['[Audio]', 'https://sons.example/a.mp3']], audio: ['https://sons.example/a.mp3'] } },
  { name: 'without a file token the address is unchanged', content: '/api/files/p.jpg', token: '',
    want: { images: ['/api/files/p.jpg'], downloads: ['/api/files/p.jpg'] } },
  { name: 'pdf file card: token in the link, not in the name', content: '/api/files/u7/Rapport.PDF',
    want: { files: [['📕', 'rapport.pdf', '/api/files/u7/Rapport.PDF?token=ft-test']] } },
  ...[
    ['notes.txt', '📄'], ['readme.md', '📄'], ['data.csv', '📊'], ['t.xlsx', '📊'], ['s.pptx', '📊'], ['lettre.docx', '📝'],
    ['Main.java', '☕'], ['app.py', '🐍'], ['lib.rs', '⚙️'], ['x.cpp', '⚙️'], ['m.c', '⚙️'], ['i.ts', '📘'], ['p.cs', '📘'],
    ['s.go', '🔵'], ['g.rb', '💎'], ['son.flac', '🎵'], ['archive.zip', '📄'],
  ].map(([file, icon]) => ({ name: `file icon of ${file}`, content: `/api/files/${file}`,
    want: { files: [[icon, file.toLowerCase(), `/api/files/${file}?token=ft-test`]] } })),
  { name: 'web link opens in a new window with its preview hook', content: 'voir https://exemple.fr/page?a=1&b=2',
    want: { text: 'voir https://exemple.fr/page?a=1&b=2', links: [['https://exemple.fr/page?a=1&b=2', 'https://exemple.fr/page?a=1&b=2', 'https://exemple.fr/page?a=1&b=2', '_blank']] } },
  { name: 'an address containing @name stays one link', content: 'https://social.example/@bob/123',
    want: { text: 'https://social.example/@bob/123', links: [['https://social.example/@bob/123', 'https://social.example/@bob/123', 'https://social.example/@bob/123', '_blank']] } },
  { name: 'youtube watch address: player first, link kept', content: 'https://www.youtube.com/watch?v=dQw4w9WgXcQ',
    want: { text: 'https://www.youtube.com/watch?v=dQw4w9WgXcQ', youtube: ['dQw4w9WgXcQ'],
      links: [['https://www.youtube.com/watch?v=dQw4w9WgXcQ', 'https://www.youtube.com/watch?v=dQw4w9WgXcQ', 'https://www.youtube.com/watch?v=dQw4w9WgXcQ', '_blank']], order: ['msg-text', 'msg-youtube'] } },
  { name: 'youtube short link', content: 'https://youtu.be/abcDEF_-123',
    want: { youtube: ['abcDEF_-123'], links: [['https://youtu.be/abcDEF_-123', 'https://youtu.be/abcDEF_-123', 'https://youtu.be/abcDEF_-123', '_blank']] } },
  { name: 'youtube embed path without scheme', content: 'youtube.com/embed/ZZZZZZZZZZZ', want: { text: 'youtube.com/embed/ZZZZZZZZZZZ', youtube: ['ZZZZZZZZZZZ'] } },
  { name: '@everyone and @here are amber marks', content: '@everyone et @here',
    want: { text: '@everyone et @here', mentions: [['mention-everyone', '@everyone', ''], ['mention-everyone', '@here', '']] } },
  { name: 'own name in other letter case is a self mention', content: 'salut @ALICE et @bob',
    want: { mentions: [['mention-self', '@ALICE', ''], ['mention-user', '@bob', '']] } },
  { name: 'role mention inside a nexus takes the role colour', content: '@Modos venez', nexus: 'Gamers', roles: [{ id: 3, name: 'modos', color: '#e91e63' }],
    want: { mentions: [['mention-role', '@Modos', 'color:#e91e63;background:#e91e6322']] } },
  { name: 'role names do not apply outside a nexus', content: '@modos', nexus: 'GROUP', roles: [{ id: 3, name: 'modos', color: '#e91e63' }],
    want: { mentions: [['mention-user', '@modos', '']] } },
  { name: 'a role colour that is not a hex colour is dropped', content: '@modos', nexus: 'Gamers', roles: [{ id: 3, name: 'modos', color: 'red;background:url(x)' }],
    want: { mentions: [['mention-role', '@modos', '']] } },
  { name: 'several media keep their order', content: '/api/files/a.png /api/files/b.mp4 /api/files/c.pdf',
    want: { images: ['/api/files/a.png?token=ft-test'], videos: ['/api/files/b.mp4?token=ft-test'], files: [['📕', 'c.pdf', '/api/files/c.pdf?token=ft-test']],
      downloads: ['/api/files/a.png?token=ft-test', '/api/files/b.mp4?token=ft-test'], order: ['msg-image', 'msg-video', 'msg-file-card'] } },
];

for (const c of CASES) {
  test(`renderer: ${c.name}`, async () => {
    const got = await describe(c.content, c);
    const want = { ...NONE, ...c.want };
    for (const key of Object.keys(want)) assert.deepEqual(got[key], want[key], `${key} of ${JSON.stringify(c.content)}`);
  });
}

test('renderer: empty content gives nothing', async () => {
  const out = await app.page.evaluate(() => [renderMessageContent(''), renderMessageContent('   '), renderMessageContent(null)]);
  assert.deepEqual(out, ['', '', '']);
});

test('message row: share marker card, reply quotation, own actions and the delete right', async () => {
  const rows = await app.page.evaluate(() => {
    currentNexus = 'MP';
    window._postCache = { 42: { id: 42, username: 'zoe', display_name: 'Zoé', content: 'Mon voyage /api/files/p1.jpg /api/files/p2.mp4 ' + 'x'.repeat(120) } };
    const box = document.getElementById('mp-chat-box');
    box.innerHTML =
      buildMessageHTML('bob', 'Bob', '', 'regarde [shared_post:42] ça', '2026-03-01T09:05:00', 7, [], 3, 'carol', 'p'.repeat(90)) +
      buildMessageHTML('bob', '', '', '[shared_post:9]', null, 8, null, null, null, null) +
      buildMessageHTML('alice', 'Alice', '', 'moi', null, 9, [{ emoji: '🔥', count: 1, users: ['bob'] }]) +
      buildMessageHTML('bob', 'Bob', '', 'sans id', null, undefined);
    const rows = [...box.querySelectorAll('.message')];
    const bare = rows.map((r) => r.querySelectorAll('.msg-action').length);
    rows.forEach((r) => r.dispatchEvent(new MouseEvent('mouseover', { bubbles: true })));
    return rows.map((r, i) => ({
      bare: bare[i],
      id: r.getAttribute('data-msg-id'),
      own: r.classList.contains('msg-own'),
      name: r.querySelector('.msg-author').textContent,
      time: r.querySelector('.msg-time').textContent,
      body: r.querySelector('.msg-body').innerText,
      quote: r.querySelector('.msg-reply-quote')?.innerText ?? null,
      card: r.querySelector('.shared-post-card') ? {
        post: r.querySelector('.shared-post-card').getAttribute('data-post-id'),
        label: r.querySelector('.shared-post-label').textContent,
        author: r.querySelector('.shared-post-author')?.textContent ?? null,
        text: r.querySelector('.shared-post-text').textContent,
        media: [...r.querySelectorAll('.shared-post-slide img, .shared-post-slide video')].map((m) => m.getAttribute('src')),
        counter: r.querySelector('.carousel-counter')?.textContent ?? null,
      } : null,
      actions: [...r.querySelectorAll('.msg-action')].map((b) => b.title),
      pills: [...r.querySelectorAll('.reaction-pill')].map((p) => [p.innerText.replace(/\s+/g, ''), p.classList.contains('by-me')]),
      bar: !!r.querySelector('.reactions-bar'),
    }));
  });
  assert.equal(rows[0].id, '7');
  assert.deepEqual(rows.map((r) => r.bare), [0, 0, 0, 0], 'action buttons wait for the pointer');
  assert.equal(rows[0].body.replace(/\s+/g, ' '), 'regarde ça');
  assert.equal(rows[0].quote, '↩ carol ' + 'p'.repeat(80) + '…');
  assert.equal(rows[0].time, '09:05');
  assert.deepEqual(rows[0].card, {
    post: '42', label: 'Publication partagée', author: 'Zoé', text: ('Mon voyage   ' + 'x'.repeat(120)).slice(0, 100),
    media: ['/api/files/p1.jpg?token=ft-test', '/api/files/p2.mp4?token=ft-test'], counter: '1 / 2',
  });
  assert.deepEqual(rows[0].actions, ['Répondre', 'Réagir', 'Copier']);
  assert.equal(rows[1].name, 'bob', 'the username stands in for an empty display name');
  assert.deepEqual(rows[1].card, { post: '9', label: 'Publication partagée', author: null, text: 'Voir la publication →', media: [], counter: null });
  assert.equal(rows[1].body, '');
  assert.equal(rows[2].own, true);
  assert.deepEqual(rows[2].actions, ['Modifier', 'Supprimer', 'Répondre', 'Réagir', 'Copier']);
  assert.deepEqual(rows[2].pills, [['🔥1', false]]);
  assert.equal(rows[3].id, null);
  assert.deepEqual(rows[3].actions, ['Copier']);
  assert.equal(rows[3].bar, false);

  const deleteRight = await app.page.evaluate(() => {
    const canDelete = (nexus, perms) => {
      currentNexus = nexus;
      currentNexusSettings = { my_permissions: perms, roles: [] };
      const box = document.getElementById('mp-chat-box');
      box.innerHTML = buildMessageHTML('bob', 'Bob', '', 'x', null, 5);
      box.firstElementChild.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
      return !!box.querySelector('[data-action="delete"]');
    };
    return {
      nexusWithRight: canDelete('Gamers', 1024),
      nexusAdmin: canDelete('Gamers', 1),
      nexusWithout: canDelete('Gamers', 0),
      group: canDelete('GROUP', 1),
      dm: canDelete('MP', 1),
    };
  });
  assert.equal(deleteRight.nexusWithRight, true);
  assert.equal(deleteRight.nexusAdmin, true, 'administrators hold every right');
  assert.equal(deleteRight.nexusWithout, false);
  assert.equal(deleteRight.group, false);
  assert.equal(deleteRight.dm, false);
});

test('hostile contents display literally and run nothing', async () => {
  const { page } = app;
  const out = await page.evaluate((texts) => {
    currentNexus = 'MP';
    const box = document.getElementById('mp-chat-box');
    box.innerHTML = texts.map((t, i) => buildMessageHTML('eve', t, t, t, null, 100 + i, [{ emoji: t, count: 1, users: [] }], 1, t, t)).join('');
    return [...box.querySelectorAll('.message')].map((r) => ({
      name: r.querySelector('.msg-author').textContent,
      body: r.querySelector('.msg-body').innerText,
      quote: r.querySelector('.msg-reply-quote strong').textContent,
      pill: r.querySelector('.reaction-emoji').textContent,
      hrefs: [...r.querySelectorAll('a[href]')].map((a) => a.getAttribute('href')),
      scripts: r.querySelectorAll('script, iframe[srcdoc], svg, img[onerror]').length,
    }));
  }, HOSTILE.map((h) => h.text));
  out.forEach((row, i) => {
    const text = HOSTILE[i].text;
    assert.equal(row.name, text, HOSTILE[i].name);
    assert.equal(row.body, text.trim(), HOSTILE[i].name);
    assert.equal(row.quote, text, HOSTILE[i].name);
    assert.equal(row.pill, text, HOSTILE[i].name);
    assert.equal(row.scripts, 0, HOSTILE[i].name);
    for (const href of row.hrefs) assert.match(href, /^(https?:\/\/|\/api\/files\/)/, HOSTILE[i].name);
  });
  await page.evaluate(() => document.querySelectorAll('#mp-chat-box *').forEach((el) => {
    for (const type of ['mouseover', 'mouseenter', 'focus', 'click']) el.dispatchEvent(new Event(type));
  }));
  await assertNoPwn(page);
  // Mentions and link bodies with quotes stay inside their attributes.
  const tricky = await describe('@x"onmouseover=1 https://a.example/"onmouseover="window.__pwned=true" javascript:alert(1)');
  assert.equal(tricky.links.length, 1);
  assert.equal(tricky.links[0][0], 'https://a.example/"onmouseover="window.__pwned=true"');
  assert.equal(tricky.text, '@x"onmouseover=1 https://a.example/"onmouseover="window.__pwned=true" javascript:alert(1)');
  await assertNoPwn(page);
});
