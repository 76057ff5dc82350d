// The real-time socket driven as several users: authentication, rooms,
// chat with history, edits, deletions and reactions, presence, friends,
// direct conversations with message requests, groups, profiles and
// notifications, and the refusals that leave everything intact.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { startServer, registerAndLogin, Client } from './harness.mjs';

let srv;
before(async () => { srv = await startServer({ args: ['--max-frame-kb', '16'] }); });
after(async () => { await srv.stop(); });

async function users(n) {
  const out = [];
  for (let i = 0; i < n; i += 1) out.push(await registerAndLogin(srv.base));
  return out;
}

async function befriend(ca, cb) {
  const got = cb.next('sync_friends', (m) => m.friends.some((f) => f.username === ca.user.username && f.status === 'pending'));
  ca.send({ type: 'cmd_add_friend', username: cb.user.username });
  await got;
  const done = ca.next('sync_friends', (m) => m.friends.some((f) => f.username === cb.user.username && f.status === 'accepted'));
  cb.send({ type: 'cmd_accept_friend', username: ca.user.username });
  await done;
}

test('the socket belongs to the user of its token, not of its address', async () => {
  const [a, b] = await users(2);
  const ws = new WebSocket(`${srv.base.replace('http', 'ws')}/ws?username=${b.username}&status=online`);
  await new Promise((r) => ws.once('open', r));
  const frames = [];
  ws.on('message', (d) => frames.push(JSON.parse(d.toString())));
  ws.send(JSON.stringify({ type: 'switch_room', nexus: 'Accueil', channel: null }));
  ws.send(JSON.stringify({ type: 'auth', token: 'f'.repeat(64) }));
  ws.send(JSON.stringify({ type: 'auth', token: a.token }));
  ws.send(JSON.stringify({ type: 'cmd_get_profile', username: a.username }));
  await new Promise((r) => { const t = setInterval(() => { if (frames.some((f) => f.type === 'user_profile')) { clearInterval(t); r(); } }, 20); });
  assert.deepEqual(frames.slice(0, 2), [
    { type: 'error', message: 'Non authentifié.' },
    { type: 'error', content: 'auth_failed' },
  ]);
  assert.equal(frames[2].type, 'my_profile');
  ws.close();

  // A second auth with another user's token cannot rebind the socket.
  const ca = await Client.connect(srv.base, a);
  const err = await ca.request({ type: 'auth', token: b.token }, 'error');
  assert.equal(err.message, 'Action non autorisée.');
  const sent = ca.next('chat');
  const cb = await Client.connect(srv.base, b);
  await befriend(ca, cb);
  await ca.switchRoom('MP', b.username, 'init_mp');
  ca.send({ type: 'chat', content: 'qui suis-je ?' });
  assert.equal((await sent).author, a.username);
  await Promise.all([ca.close(), cb.close()]);
});

test('malformed and refused commands get a French error and leave the connection usable', async () => {
  const [a] = await users(1);
  const ca = await Client.connect(srv.base, a);
  await ca.switchRoom('Accueil', null, 'init_home');
  const cases = [
    ['{not json', 'Message invalide.'],
    ['[1,2]', 'Message invalide.'],
    [{ content: 'no type' }, 'Message invalide.'],
    [{ type: 'cmd_does_not_exist' }, 'Commande inconnue.'],
    [{ type: 'chat' }, 'Champ « content » manquant.'],
    [{ type: 'chat', content: 42 }, 'Champ « content » invalide.'],
    [{ type: 'chat', content: 'à la maison' }, 'Aucune conversation ouverte.'],
    [{ type: 'switch_room', nexus: 'MP', channel: 'nobody_at_all' }, 'Utilisateur introuvable.'],
    [{ type: 'switch_room', nexus: 'GROUP', channel: '999999' }, 'Groupe introuvable.'],
    [{ type: 'switch_room', nexus: 'GROUP', channel: 'abc' }, 'Champ « channel » invalide.'],
    [{ type: 'cmd_edit_message', msg_id: 999999, msg_type: 'mp', content: 'x' }, 'Message introuvable.'],
    [{ type: 'cmd_delete_message', msg_id: 'abc', msg_type: 'mp' }, 'Champ « msg_id » invalide.'],
    [{ type: 'cmd_react_message', msg_id: 1, msg_type: 'weird', emoji: '👍' }, 'Champ « msg_type » invalide.'],
    [{ type: 'cmd_add_friend', username: a.username }, 'Tu ne peux pas t\'ajouter toi-même.'],
    [{ type: 'cmd_accept_friend', username: 'nobody_at_all' }, 'Utilisateur introuvable.'],
    [{ type: 'cmd_search_users', query: '   ', offset: 0 }, 'Champ « query » vide.'],
    [{ type: 'cmd_create_group', name: 'G', friends: [] }, 'Sélectionne au moins un ami.'],
    [{ type: 'cmd_leave_group', group_id: '12345' }, 'Groupe introuvable.'],
    [{ type: 'cmd_mark_notification_read', id: 999999 }, 'Notification introuvable.'],
    [{ type: 'cmd_update_profile', display_name: 'x'.repeat(33) }, 'Ton surnom ne peut pas dépasser 32 caractères !'],
    [{ type: 'cmd_update_profile', display_name: 'ok', avatar: 'javascript:alert(1)' }, 'Adresse d\'image invalide.'],
    [{ type: 'status', status: 'sleeping' }, 'Statut invalide.'],
    [{ type: 'chat', content: 'x'.repeat(17 * 1024) }, 'Message trop volumineux.'],
  ];
  for (const [cmd, message] of cases) {
    const err = await ca.refused(cmd);
    assert.equal(err.message, message, JSON.stringify(cmd).slice(0, 80));
  }
  // Still open and still answering.
  const home = await ca.switchRoom('Accueil', null, 'init_home');
  assert.deepEqual(home.friends, []);
  await ca.close();
});

test('direct messages: live delivery to the room only, history pages, edits, deletions and reactions', async () => {
  const [a, b, c] = await users(3);
  const [ca, cb, cc] = await Promise.all([Client.connect(srv.base, a), Client.connect(srv.base, b), Client.connect(srv.base, c)]);
  await befriend(ca, cb);
  await befriend(ca, cc);
  const initA = await ca.switchRoom('MP', b.username, 'init_mp');
  assert.deepEqual([initA.target, initA.display_target, initA.messages, initA.voice_users], [b.username, b.username, [], []]);

  // b is elsewhere: a notification, no chat.
  await cb.switchRoom('Accueil', null, 'init_home');
  const sinceB = cb.messages.length;
  const notif = cb.next('notification');
  const echo = ca.next('chat');
  ca.send({ type: 'chat', content: '  bonjour  ' });
  const first = await echo;
  assert.equal(first.content, 'bonjour');
  assert.equal(first.author, a.username);
  assert.ok(Number.isInteger(first.msg_id));
  assert.deepEqual([first.reply_to_msg_id, first.reply_author, first.reply_preview], [null, null, null]);
  assert.deepEqual(await notif, { type: 'notification', notif_type: 'mp', sender: a.username, display_name: '', avatar: '', content: 'bonjour' });
  assert.ok(await cb.nothingOf('chat', sinceB));

  // In the room: live chat, no notification; c (another conversation) gets nothing.
  await cb.switchRoom('MP', a.username, 'init_mp');
  const sinceC = cc.messages.length;
  const sinceB2 = cb.messages.length;
  const live = cb.next('chat', (m) => m.content === 'réponse');
  ca.send({ type: 'chat', content: 'réponse', reply_to_msg_id: first.msg_id });
  const reply = await live;
  assert.deepEqual([reply.reply_to_msg_id, reply.reply_author, reply.reply_preview], [first.msg_id, a.username, 'bonjour']);
  assert.ok(await cb.nothingOf('notification', sinceB2));
  assert.ok(await cc.nothingOf('chat', sinceC));
  assert.ok(await cc.nothingOf('notification', sinceC));

  // 60 more messages: init_mp carries the newest page, older pages follow by offset.
  for (let i = 0; i < 60; i += 1) ca.send({ type: 'chat', content: `m${i}` });
  await ca.next('chat', (m) => m.content === 'm59');
  const init = await cb.switchRoom('MP', a.username, 'init_mp');
  assert.equal(init.messages.length, 50);
  assert.equal(init.messages.at(-1).content, 'm59');
  assert.equal(init.messages[0].content, 'm10');
  const page = await cb.request({ type: 'load_more_history', nexus: 'MP', channel: a.username, offset: 50 }, 'chat_history_batch');
  assert.deepEqual(page.messages.map((m) => m.content), ['bonjour', 'réponse', ...Array.from({ length: 10 }, (_, i) => `m${i}`)]);
  const end = await cb.request({ type: 'load_more_history', nexus: 'MP', channel: a.username, offset: 62 }, 'chat_history_batch');
  assert.deepEqual(end.messages, []);

  // Edits only by the author; both ends see them.
  assert.equal((await cb.refused({ type: 'cmd_edit_message', msg_id: first.msg_id, msg_type: 'mp', content: 'pirate' })).message,
    'Tu ne peux modifier que tes propres messages.');
  assert.equal((await cc.refused({ type: 'cmd_edit_message', msg_id: first.msg_id, msg_type: 'mp', content: 'pirate' })).message,
    'Action non autorisée.');
  const edited = cb.next('message_edited');
  ca.send({ type: 'cmd_edit_message', msg_id: first.msg_id, msg_type: 'mp', content: 'bonjour !' });
  assert.deepEqual(await edited, { type: 'message_edited', msg_id: first.msg_id, content: 'bonjour !' });
  // A wrong kind does not reach the message.
  assert.equal((await ca.refused({ type: 'cmd_edit_message', msg_id: first.msg_id, msg_type: 'group', content: 'x' })).message, 'Message introuvable.');

  // Reactions: a second identical reaction withdraws it.
  const r1 = ca.next('message_reaction');
  cb.send({ type: 'cmd_react_message', msg_id: first.msg_id, msg_type: 'mp', emoji: '👍' });
  assert.deepEqual((await r1).reactions, [{ emoji: '👍', count: 1, users: [b.username] }]);
  const r2 = ca.next('message_reaction', (m) => m.reactions.length === 2);
  ca.send({ type: 'cmd_react_message', msg_id: first.msg_id, msg_type: 'mp', emoji: '👍' });
  ca.send({ type: 'cmd_react_message', msg_id: first.msg_id, msg_type: 'mp', emoji: '🎉' });
  assert.deepEqual((await r2).reactions, [{ emoji: '👍', count: 2, users: [b.username, a.username] }, { emoji: '🎉', count: 1, users: [a.username] }]);
  const r3 = ca.next('message_reaction', (m) => m.reactions[0]?.count === 1 && m.reactions.length === 2);
  cb.send({ type: 'cmd_react_message', msg_id: first.msg_id, msg_type: 'mp', emoji: '👍' });
  await r3;
  const withReactions = await ca.switchRoom('MP', b.username, 'init_mp');
  const stored = (await ca.request({ type: 'load_more_history', nexus: 'MP', channel: b.username, offset: 50 }, 'chat_history_batch')).messages[0];
  assert.equal(stored.content, 'bonjour !');
  assert.deepEqual(stored.reactions, [{ emoji: '👍', count: 1, users: [a.username] }, { emoji: '🎉', count: 1, users: [a.username] }]);
  assert.equal(withReactions.messages.length, 50);

  // Deletion: others' direct messages cannot be deleted; own ones can.
  assert.equal((await cb.refused({ type: 'cmd_delete_message', msg_id: first.msg_id, msg_type: 'mp' })).message, 'Action non autorisée.');
  const deleted = cb.next('message_deleted');
  ca.send({ type: 'cmd_delete_message', msg_id: first.msg_id, msg_type: 'mp' });
  assert.deepEqual(await deleted, { type: 'message_deleted', msg_id: first.msg_id });
  const after = await cb.request({ type: 'load_more_history', nexus: 'MP', channel: a.username, offset: 50 }, 'chat_history_batch');
  assert.equal(after.messages[0].content, 'réponse');
  assert.equal(after.messages[0].reply_to_msg_id, first.msg_id);
  assert.equal(after.messages[0].reply_preview, null);
  await Promise.all([ca.close(), cb.close(), cc.close()]);
});

test('friends: requests, presence across connections, removal and blocks', async () => {
  const [a, b] = await users(2);
  const ca = await Client.connect(srv.base, a);
  const cb1 = await Client.connect(srv.base, b);
  const req = cb1.next('notification', (m) => m.notif_type === 'friend_request');
  ca.send({ type: 'cmd_add_friend', username: b.username, initial_message: 'Salut, on se connaît ?' });
  assert.equal((await req).content, 'Salut, on se connaît ?');
  assert.equal((await ca.refused({ type: 'cmd_add_friend', username: b.username })).message, 'Demande d\'ami déjà envoyée.');
  let homeB = await cb1.switchRoom('Accueil', null, 'init_home');
  assert.deepEqual(homeB.friends.map((f) => [f.username, f.status, f.direction, f.current_status]), [[a.username, 'pending', 'incoming', 'online']]);
  const homeA = await ca.switchRoom('Accueil', null, 'init_home');
  assert.deepEqual(homeA.friends.map((f) => [f.username, f.status, f.direction]), [[b.username, 'pending', 'outgoing']]);
  await cb1.request({ type: 'cmd_accept_friend', username: a.username }, 'sync_friends');

  // b's presence: online with two connections until both have gone.
  const cb2 = await Client.connect(srv.base, b);
  const statusOf = (m) => m.friends.find((f) => f.username === b.username)?.current_status;
  const dnd = ca.next('sync_friends', (m) => statusOf(m) === 'dnd');
  cb2.send({ type: 'status', status: 'dnd' });
  await dnd;
  const since = ca.messages.length;
  await cb1.close();
  const stillDnd = await ca.switchRoom('Accueil', null, 'init_home');
  assert.equal(stillDnd.friends[0].current_status, 'dnd');
  assert.ok(!ca.messages.slice(since).some((m) => m.type === 'sync_friends' && statusOf(m) === 'offline'));
  const offline = ca.next('sync_friends', (m) => statusOf(m) === 'offline');
  await cb2.close();
  await offline;

  // Invisible users look offline.
  const cb3 = await Client.connect(srv.base, b, { status: 'offline' });
  homeB = await ca.switchRoom('Accueil', null, 'init_home');
  assert.equal(homeB.friends[0].current_status, 'offline');

  // Search pages by 10 and includes oneself.
  const prefix = `srch${process.pid % 1000}`;
  for (let i = 0; i < 12; i += 1) await registerAndLogin(srv.base, `${prefix}_${i}`);
  const search = await ca.request({ type: 'cmd_search_users', query: a.username, offset: 0 }, 'search_users_result');
  assert.deepEqual(search.users.map((u) => u.username), [a.username]);
  assert.equal(search.offset, 0);
  const pct = await ca.request({ type: 'cmd_search_users', query: '%', offset: 0 }, 'search_users_result');
  assert.deepEqual(pct.users, []);
  const all = await ca.request({ type: 'cmd_search_users', query: prefix, offset: 0 }, 'search_users_result');
  assert.equal(all.users.length, 10);
  const next = await ca.request({ type: 'cmd_search_users', query: prefix, offset: 10 }, 'search_users_result');
  assert.equal(next.offset, 10);
  assert.deepEqual(next.users.map((u) => u.username), [`${prefix}_8`, `${prefix}_9`]);

  // Block: friendship gone, no messages, no profile, not in search.
  const gone = ca.next('sync_friends', (m) => m.friends.length === 0);
  cb3.send({ type: 'cmd_block_user', username: a.username });
  await gone;
  assert.equal((await ca.refused({ type: 'switch_room', nexus: 'MP', channel: b.username })).message, 'Utilisateur introuvable.');
  assert.equal((await ca.refused({ type: 'cmd_get_profile', username: b.username })).message, 'Utilisateur introuvable.');
  assert.equal((await ca.refused({ type: 'cmd_add_friend', username: b.username })).message, 'Utilisateur introuvable.');
  const hidden = await ca.request({ type: 'cmd_search_users', query: b.username, offset: 0 }, 'search_users_result');
  assert.deepEqual(hidden.users, []);
  await Promise.all([ca.close(), cb3.close()]);
});

test('message requests between non-friends: accept makes friends, reject erases, block blocks', async () => {
  const [a, b, c, d] = await users(4);
  const [ca, cb, cc, cd] = await Promise.all([a, b, c, d].map((u) => Client.connect(srv.base, u)));
  await ca.switchRoom('MP', b.username, 'init_mp');
  const incoming = cb.next('sync_sidebar', (m) => m.message_requests?.received.length === 1);
  ca.send({ type: 'chat', content: 'premier message' });
  const reqB = (await incoming).message_requests.received[0];
  assert.deepEqual([reqB.username, reqB.content], [a.username, 'premier message']);
  assert.ok(Number.isInteger(reqB.req_id));
  const homeA = await ca.switchRoom('Accueil', null, 'init_home');
  assert.deepEqual(homeA.message_requests.sent.map((r) => r.username), [b.username]);
  // Only the addressee answers a request.
  assert.equal((await ca.refused({ type: 'cmd_accept_message_request', req_id: reqB.req_id })).message, 'Demande de message introuvable.');
  const friends = ca.next('sync_friends', (m) => m.friends.some((f) => f.username === b.username && f.status === 'accepted'));
  cb.send({ type: 'cmd_accept_message_request', req_id: reqB.req_id });
  await friends;
  const conv = await cb.switchRoom('MP', a.username, 'init_mp');
  assert.deepEqual(conv.messages.map((m) => m.content), ['premier message']);

  await cc.switchRoom('MP', d.username, 'init_mp');
  const reqD = cd.next('sync_sidebar', (m) => m.message_requests?.received.length === 1);
  cc.send({ type: 'chat', content: 'spam' });
  const rid = (await reqD).message_requests.received[0].req_id;
  const cleared = cd.nextSync((m) => m.message_requests?.received.length === 0);
  cd.send({ type: 'cmd_reject_message_request', req_id: rid });
  await cleared;
  assert.deepEqual((await cd.switchRoom('MP', c.username, 'init_mp')).messages, []);

  await cc.switchRoom('MP', d.username, 'init_mp');
  const again = cd.next('sync_sidebar', (m) => m.message_requests?.received.length === 1);
  cc.send({ type: 'chat', content: 'encore' });
  const rid2 = (await again).message_requests.received[0].req_id;
  const blocked = cd.nextSync((m) => m.message_requests?.received.length === 0);
  cd.send({ type: 'cmd_block_message_request', req_id: rid2 });
  await blocked;
  assert.equal((await cc.refused({ type: 'chat', content: 'toujours là ?' })).message, 'Impossible d\'écrire à cet utilisateur.');
  await Promise.all([ca, cb, cc, cd].map((x) => x.close()));
});

test('groups: creation with friends only, live chat and notifications, members, leaving and deletion by the owner', async () => {
  const [a, b, c, d] = await users(4);
  const [ca, cb, cc, cd] = await Promise.all([a, b, c, d].map((u) => Client.connect(srv.base, u)));
  await befriend(ca, cb);
  await befriend(ca, cc);
  assert.equal((await ca.refused({ type: 'cmd_create_group', name: 'Club', friends: [b.username, d.username] })).message, `${d.username} n'est pas ton ami.`);
  const sideB = cb.next('sync_sidebar', (m) => m.groups?.length === 1);
  const created = await ca.request({ type: 'cmd_create_group', name: '  Club  ', friends: [b.username] }, 'group_created');
  const gid = created.group_id;
  assert.deepEqual((await sideB).groups.map((g) => [g.id, g.name]), [[gid, 'Club']]);
  const initA = await ca.switchRoom('GROUP', String(gid), 'init_group');
  assert.deepEqual([initA.target, initA.display_target, initA.owner_id === initA.my_id], [gid, 'Club', true]);
  assert.deepEqual(initA.members.map((m) => m.username).sort(), [a.username, b.username].sort());
  assert.equal((await cc.refused({ type: 'switch_room', nexus: 'GROUP', channel: String(gid) })).message, 'Groupe introuvable.');

  const joined = cc.next('sync_sidebar', (m) => m.groups?.length === 1);
  ca.send({ type: 'cmd_add_to_group', group_id: String(gid), target: c.username });
  await joined;
  assert.equal((await cb.refused({ type: 'cmd_add_to_group', group_id: String(gid), target: c.username })).message, `${c.username} n'est pas ton ami.`);

  const initB = await cb.switchRoom('GROUP', String(gid), 'init_group');
  assert.notEqual(initB.owner_id, initB.my_id);
  const n = cc.next('notification', (m) => m.notif_type === 'group_msg');
  const live = cb.next('chat', (m) => m.content === 'salut le groupe');
  ca.send({ type: 'chat', content: 'salut le groupe' });
  await live;
  assert.deepEqual(await n, { type: 'notification', notif_type: 'group_msg', sender: String(gid), display_name: 'Club', avatar: '', content: 'salut le groupe' });

  // Only the owner deletes others' messages.
  const mine = await cb.request({ type: 'chat', content: 'de b' }, 'chat');
  assert.equal((await cc.refused({ type: 'cmd_delete_message', msg_id: mine.msg_id, msg_type: 'group' })).message, 'Action non autorisée.');
  const del = cb.next('message_deleted');
  ca.send({ type: 'cmd_delete_message', msg_id: mine.msg_id, msg_type: 'group' });
  await del;

  const leftB = cb.next('sync_sidebar', (m) => m.groups?.length === 0);
  cb.send({ type: 'cmd_leave_group', group_id: String(gid) });
  await leftB;
  assert.equal((await cb.refused({ type: 'chat', content: 'encore là ?' })).message, 'Groupe introuvable.');
  const goneC = cc.next('sync_sidebar', (m) => m.groups?.length === 0);
  ca.send({ type: 'cmd_leave_group', group_id: String(gid) });
  await goneC;
  assert.equal((await ca.refused({ type: 'switch_room', nexus: 'GROUP', channel: String(gid) })).message, 'Groupe introuvable.');
  await Promise.all([ca, cb, cc, cd].map((x) => x.close()));
});

test('profiles, follows, close friends and stored notifications', async () => {
  const [a, b] = await users(2);
  const [ca, cb] = await Promise.all([Client.connect(srv.base, a), Client.connect(srv.base, b)]);
  const mine = await ca.request({ type: 'cmd_update_profile', display_name: ' Alice ', avatar: '/api/files/abc.png', banner: '', bio: 'Bio\nligne 2',
    custom_note: '🎮 joue', is_private: false, account_type: 'school' }, 'my_profile');
  assert.deepEqual([mine.display_name, mine.avatar, mine.bio, mine.custom_note, mine.is_private], ['Alice', '/api/files/abc.png', 'Bio\nligne 2', '🎮 joue', false]);

  let p = await cb.request({ type: 'cmd_get_profile', username: a.username }, 'user_profile');
  assert.deepEqual([p.display_name, p.followers_count, p.follow_status, p.is_mutual, p.is_close_friend], ['Alice', 0, undefined, false, false]);
  p = await cb.request({ type: 'cmd_toggle_follow', username: a.username }, 'user_profile');
  assert.deepEqual([p.followers_count, p.follow_status], [1, 'accepted']);
  p = await ca.request({ type: 'cmd_toggle_follow', username: b.username }, 'user_profile');
  assert.equal(p.is_mutual, true);
  p = await cb.request({ type: 'cmd_toggle_follow', username: a.username }, 'user_profile');
  assert.deepEqual([p.followers_count, p.follow_status], [0, undefined]);

  // A private account's followers wait until it follows them back.
  await cb.request({ type: 'cmd_update_profile', display_name: '', is_private: true }, 'my_profile');
  await ca.request({ type: 'cmd_toggle_follow', username: b.username }, 'user_profile');
  p = await ca.request({ type: 'cmd_toggle_follow', username: b.username }, 'user_profile');
  assert.equal(p.follow_status, 'pending');
  const list = await cb.request({ type: 'cmd_get_notifications' }, 'notifications_list');
  assert.deepEqual(list.notifications.map((n) => [n.type, n.sender, n.read]).slice(0, 2), [['follow_request', a.username, false], ['mutual_follow', a.username, false]]);
  assert.equal(list.notifications[0].display_name, 'Alice');
  p = await cb.request({ type: 'cmd_toggle_follow', username: a.username }, 'user_profile');
  p = await ca.request({ type: 'cmd_get_profile', username: b.username }, 'user_profile');
  assert.equal(p.follow_status, 'accepted');

  // Notifications: only one's own are marked; clearing empties the list.
  const id = list.notifications[0].id;
  assert.equal((await ca.refused({ type: 'cmd_mark_notification_read', id })).message, 'Notification introuvable.');
  cb.send({ type: 'cmd_mark_notification_read', id });
  const relisted = await cb.request({ type: 'cmd_get_notifications' }, 'notifications_list');
  assert.equal(relisted.notifications.find((n) => n.id === id).read, true);
  const cleared = await cb.request({ type: 'cmd_clear_notifications' }, 'notifications_list');
  assert.deepEqual(cleared.notifications, []);

  // Close friends only among friends.
  assert.equal((await ca.refused({ type: 'cmd_toggle_close_friend', username: b.username })).message, 'Seuls tes amis peuvent être des proches.');
  await befriend(ca, cb);
  assert.deepEqual(await ca.request({ type: 'cmd_toggle_close_friend', username: b.username }, 'close_friend_toggled'), { type: 'close_friend_toggled', username: b.username });
  p = await ca.request({ type: 'cmd_get_profile', username: b.username }, 'user_profile');
  assert.deepEqual([p.is_close_friend, p.friends_count], [true, 1]);
  assert.deepEqual(await ca.request({ type: 'cmd_get_profile_posts', username: b.username }, 'profile_posts'), { type: 'profile_posts', posts: [] });
  await Promise.all([ca.close(), cb.close()]);
});
