// Nexuses against the real service: creation and entry, joining by name and
// by code, channel rights, roles and ranks, structure and reordering,
// moderation, ownership, deletion, and the refusals of every command.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, api, registerAndLogin, uniqueName, Client } from './harness.mjs';

const ALL = 1048575;
const EVERYONE_DEFAULT = 64 | 128 | 256 | 512 | 2048 | 4096 | 131072 | 262144;

let srv;
before(async () => { srv = await startServer(); });
after(async () => { await srv.stop(); });

async function users(n) {
  const out = [];
  for (let i = 0; i < n; i += 1) out.push(await Client.connect(srv.base, await registerAndLogin(srv.base)));
  return out;
}

async function createNexus(c, fields = {}) {
  const name = fields.name || uniqueName('Nx');
  const joined = await c.request({ type: 'cmd_create_nexus', name, is_public: true, category: 'general', description: '', icon_url: '', ...fields }, 'nexus_joined');
  assert.equal(joined.name, name);
  return name;
}

// Waits until every message the service queued for c so far has arrived:
// the answer to a probe comes after them on the same socket.
const settle = (c) => c.refused({ type: 'no_such_command_probe' });

// Enters a nexus like switchNexus/switchChannel do, returning init_nexus
// (and not an earlier refresh still on its way).
async function enter(c, nexus, channel = '') {
  await settle(c);
  return c.switchRoom(nexus, channel, 'init_nexus');
}

async function join(c, nameOrCode) {
  return c.request({ type: 'cmd_join_nexus', name: nameOrCode }, 'nexus_joined');
}

const channelNamed = (init, name) => init.channels.find((ch) => ch.name === name);

test('creating a nexus lays it out and entering it sends its state, presence and home entry', async () => {
  const [a] = await users(1);
  const name = await createNexus(a, { description: 'Un jardin', category: 'study' });
  const init = await enter(a, name);
  assert.equal(init.nexus_name, name);
  assert.equal(init.channel_name, 'général');
  assert.equal(init.permissions, ALL);
  assert.equal(init.role, 'Owner');
  assert.equal(init.is_public, true);
  assert.match(init.invite_code, /^[A-Za-z0-9]{10}$/);
  assert.deepEqual(init.messages, []);
  assert.deepEqual(init.voice_users, []);
  assert.deepEqual(init.categories.map((c) => c.channels.map((ch) => [ch.name, ch.type])), [[['général', 'text']], [['vocal', 'voice']]]);
  const s = init.settings;
  assert.equal(s.server.owner_username, a.user.username);
  assert.equal(s.server.description, 'Un jardin');
  assert.deepEqual(s.roles.map((r) => [r.name, r.is_system, r.member_count]), [['Owner', true, 1], ['@everyone', true, 1]]);
  assert.equal(s.roles[1].permissions, EVERYONE_DEFAULT);
  assert.deepEqual(s.members.map((m) => [m.username, m.is_owner, m.top_role_name]), [[a.user.username, true, 'Owner']]);

  const presence = await a.next('presence', () => true, { since: 0 });
  assert.deepEqual(presence.users.map((u) => [u.username, u.status, u.is_owner]), [[a.user.username, 'online', true]]);

  const home = await a.switchRoom('Accueil', null, 'init_home');
  assert.deepEqual(home.nexuses.map((n) => [n.name, n.category, n.owner_username]), [[name, 'study', a.user.username]]);
  await a.close();
});

test('nexus names, themes and icons are checked; names are unique whatever their case', async () => {
  const [a] = await users(1);
  const taken = await createNexus(a);
  const cases = [
    [{ name: '   ' }, 'Champ « name » vide.'],
    [{ name: 'MP' }, 'Ce nom de Nexus est réservé.'],
    [{ name: 'x'.repeat(33) }, 'Le nom du Nexus ne doit pas dépasser 32 caractères.'],
    [{ name: taken.toUpperCase() }, 'Un Nexus porte déjà ce nom.'],
    [{ name: uniqueName('Nx'), icon_url: 'javascript:alert(1)' }, "Adresse d'icône invalide."],
    [{ name: uniqueName('Nx'), category: '<b>' }, 'Catégorie de Nexus inconnue.'],
    [{ name: 42 }, 'Champ « name » invalide.'],
  ];
  for (const [fields, message] of cases) {
    const err = await a.refused({ type: 'cmd_create_nexus', is_public: true, ...fields });
    assert.equal(err.message, message, JSON.stringify(fields));
  }
  await a.close();
});

test('joining: public names, private codes, counted invitations, bans; outsiders cannot enter', async () => {
  const [a, b, c] = await users(3);
  const pub = await createNexus(a);
  const priv = await createNexus(a, { is_public: false });
  assert.equal((await c.refused({ type: 'switch_room', nexus: pub, channel: '' })).message, "Tu n'es pas membre de ce Nexus.");
  assert.equal((await c.refused({ type: 'switch_room', nexus: 'Nexus_qui_n_existe_pas', channel: '' })).message, 'Nexus introuvable.');

  await join(b, pub);
  assert.equal((await b.refused({ type: 'cmd_join_nexus', name: priv })).message, "Ce Nexus est privé : il faut un code d'invitation.");
  assert.equal((await b.refused({ type: 'cmd_join_nexus', name: 'NOPE' })).message, 'Aucun Nexus public ni code d\'invitation valide ne correspond.');

  const init = await enter(a, priv);
  assert.equal((await join(b, init.invite_code)).name, priv);

  const settings = await a.request({ type: 'cmd_create_invite', max_uses: 1, expires_hours: 0 }, 'nexus_settings_data');
  assert.equal(settings.data.invites.length, 1);
  const once = settings.data.invites[0];
  assert.deepEqual([once.creator, once.uses, once.max_uses], [a.user.username, 0, 1]);
  await join(c, once.code);
  const d = await Client.connect(srv.base, await registerAndLogin(srv.base));
  assert.match((await d.refused({ type: 'cmd_join_nexus', name: once.code })).message, /Aucun Nexus/);

  // A ban removes the member and keeps them out, even with a valid code.
  await enter(c, priv);
  await c.request({ type: 'ban_member', target: c.user.username, nexus: priv }, 'error');
  const mark = c.messages.length;
  a.send({ type: 'ban_member', target: c.user.username, nexus: priv });
  assert.match((await c.next('error', () => true, { since: mark })).message, /banni du Nexus/);
  await c.next('nexus_left', () => true, { since: mark });
  await c.next('force_reload', () => true, { since: mark });
  assert.equal((await c.refused({ type: 'cmd_join_nexus', name: init.invite_code })).message, 'Tu as été banni de ce Nexus.');
  assert.equal((await c.refused({ type: 'switch_room', nexus: priv, channel: '' })).message, "Tu n'es pas membre de ce Nexus.");
  for (const x of [a, b, c, d]) await x.close();
});

test('channel traffic: room-only delivery, notifications elsewhere, read-only and locked channels, message rights', async () => {
  const [a, b, c] = await users(3);
  const name = await createNexus(a);
  await join(b, name);
  await join(c, name);
  await enter(a, name);
  await enter(b, name);
  await c.switchRoom('Accueil', null, 'init_home');

  const since = c.messages.length;
  a.send({ type: 'chat', content: 'Bonjour le jardin' });
  const got = await b.next('chat', (m) => m.content === 'Bonjour le jardin');
  await a.next('chat', (m) => m.msg_id === got.msg_id);
  const note = await c.next('notification', () => true, { since });
  assert.deepEqual([note.notif_type, note.nexus, note.sender, note.content], ['nexus_msg', name, a.user.username, 'Bonjour le jardin']);
  assert.ok(await c.nothingOf('chat', since));

  // B may not delete A's message; A may delete B's (owner holds everything).
  assert.equal((await b.refused({ type: 'cmd_delete_message', msg_id: got.msg_id, msg_type: 'nexus' })).message,
    "Tu n'as pas la permission de supprimer les messages des autres.");
  b.send({ type: 'chat', content: 'à effacer' });
  const bMsg = await a.next('chat', (m) => m.content === 'à effacer');
  await a.request({ type: 'cmd_delete_message', msg_id: bMsg.msg_id, msg_type: 'nexus' }, 'message_deleted');

  // Read-only: members cannot post, channel managers can.
  await a.request({ type: 'cmd_create_channel', name: 'Annonces Officielles', ch_type: 'text', category_id: null, topic: 'Infos', required_role_id: null, is_read_only: true }, 'init_nexus');
  const inRo = await enter(b, name, 'annonces-officielles');
  assert.equal(inRo.channel_name, 'annonces-officielles');
  assert.equal(inRo.topic, 'Infos');
  assert.equal((await b.refused({ type: 'chat', content: 'puis-je ?' })).message, 'Ce salon est en lecture seule.');
  await enter(a, name, 'annonces-officielles');
  a.send({ type: 'chat', content: 'Annonce' });
  await b.next('chat', (m) => m.content === 'Annonce');

  // A channel locked to a role is invisible without it; asking for it lands elsewhere.
  const roles = await a.request({ type: 'cmd_create_role', name: 'VIP', color: '#aa00aa', permissions: 0 }, 'nexus_settings_data');
  const vip = roles.data.roles.find((r) => r.name === 'VIP');
  await a.request({ type: 'cmd_create_channel', name: 'salon-vip', ch_type: 'text', category_id: null, topic: '', required_role_id: vip.id, is_read_only: false }, 'init_nexus');
  const noVip = await enter(b, name, 'salon-vip');
  // The first readable text channel: uncategorised ones come first.
  assert.equal(noVip.channel_name, 'annonces-officielles');
  assert.equal(channelNamed(noVip, 'salon-vip'), undefined);
  await a.request({ type: 'cmd_assign_member_role', target_username: b.user.username, role_id: vip.id }, 'nexus_settings_data');
  const withVip = await enter(b, name, 'salon-vip');
  assert.equal(withVip.channel_name, 'salon-vip');

  // Withdrawing add_reactions from "@everyone" stops B's reactions.
  await enter(a, name, 'général');
  const everyone = roles.data.roles.find((r) => r.name === '@everyone');
  await a.request({ type: 'cmd_update_role', role_id: everyone.id, name: '@everyone', color: '#99aab5', permissions: EVERYONE_DEFAULT & ~4096 }, 'nexus_settings_data');
  await enter(b, name);
  assert.equal((await b.refused({ type: 'cmd_react_message', msg_id: got.msg_id, msg_type: 'nexus', emoji: '👍' })).message,
    "Tu n'as pas la permission de réagir dans ce salon.");
  await a.request({ type: 'cmd_react_message', msg_id: got.msg_id, msg_type: 'nexus', emoji: '👍' }, 'message_reaction');

  // History survives re-entry.
  const again = await enter(a, name, 'général');
  assert.deepEqual(again.messages.map((m) => m.content), ['Bonjour le jardin']);
  for (const x of [a, b, c]) await x.close();
});

test('roles and ranks: creation, grants limited to held bits, assignment below one\'s rank, kicks', async () => {
  const [a, b, c] = await users(3);
  const name = await createNexus(a);
  await join(b, name);
  await join(c, name);
  await enter(a, name);
  await enter(b, name);
  await enter(c, name);

  assert.equal((await b.refused({ type: 'cmd_create_role', name: 'Pirate', color: '#000000', permissions: 1 })).message,
    'Tu n\'as pas la permission de faire cela dans ce Nexus.');
  const modMask = 4 | 32768 | 4096;
  let s = await a.request({ type: 'cmd_create_role', name: 'Modo', color: '#00FF00', permissions: modMask }, 'nexus_settings_data');
  const modo = s.data.roles.find((r) => r.name === 'Modo');
  assert.equal(modo.color, '#00ff00');
  const helper = (await a.request({ type: 'cmd_create_role', name: 'Aide', color: '#0000ff', permissions: 0 }, 'nexus_settings_data')).data.roles.find((r) => r.name === 'Aide');
  assert.ok(helper.position > modo.position);
  s = await a.request({ type: 'cmd_create_role', name: 'Novice', color: '#eeeeee', permissions: 0 }, 'nexus_settings_data');
  const novice = s.data.roles.find((r) => r.name === 'Novice');
  // Reorder so that Modo outranks Novice only: Novice was created last, so
  // give Modo the higher role instead by using Aide as B's role.
  await a.request({ type: 'cmd_update_role', role_id: helper.id, name: 'Aide', color: '#0000ff', permissions: modMask }, 'nexus_settings_data');
  const refreshed = b.next('init_nexus', (m) => m.permissions !== EVERYONE_DEFAULT);
  await a.request({ type: 'cmd_assign_member_role', target_username: b.user.username, role_id: helper.id }, 'nexus_settings_data');
  assert.equal((await refreshed).permissions, EVERYONE_DEFAULT | modMask);

  const refusals = [
    [{ type: 'cmd_create_role', name: 'Roi', color: '#123456', permissions: 1 }, 'Tu ne peux pas accorder des permissions que tu n\'as pas.'],
    [{ type: 'cmd_create_role', name: 'owner', color: '#123456', permissions: 0 }, 'Ce nom de rôle est réservé.'],
    [{ type: 'cmd_create_role', name: 'Bleu', color: 'blue', permissions: 0 }, 'Couleur invalide (format #RRGGBB attendu).'],
    [{ type: 'cmd_create_role', name: 'Trop', color: '#123456', permissions: 2 ** 21 }, 'Permissions invalides.'],
    [{ type: 'cmd_update_role', role_id: helper.id, name: 'Aide+', color: '#0000ff', permissions: modMask }, 'Ton rôle n\'est pas assez élevé pour cela.'],
    [{ type: 'cmd_delete_role', role_id: novice.id }, 'Ton rôle n\'est pas assez élevé pour cela.'],
    [{ type: 'cmd_assign_member_role', target_username: c.user.username, role_id: helper.id }, 'Ton rôle n\'est pas assez élevé pour cela.'],
    [{ type: 'cmd_assign_member_role', target_username: c.user.username, role_id: 99999999 }, 'Rôle introuvable.'],
    [{ type: 'cmd_assign_member_role', target_username: 'personne_ici', role_id: modo.id }, 'Membre introuvable.'],
    [{ type: 'cmd_kick_nexus_member', target_username: a.user.username }, 'Ton rôle n\'est pas assez élevé pour cela.'],
    [{ type: 'cmd_kick_nexus_member', target_username: b.user.username }, 'Tu ne peux pas t\'exclure toi-même.'],
    [{ type: 'ban_member', target: c.user.username, nexus: name }, 'Tu n\'as pas la permission de faire cela dans ce Nexus.'],
    [{ type: 'cmd_transfer_nexus_owner', target_username: b.user.username }, 'Seul le propriétaire peut transférer ce Nexus.'],
    [{ type: 'cmd_create_invite', max_uses: 0, expires_hours: 0 }, 'Tu n\'as pas la permission de faire cela dans ce Nexus.'],
    [{ type: 'cmd_update_nexus_overview', name, icon_url: '', description: 'x', is_public: false }, 'Tu n\'as pas la permission de faire cela dans ce Nexus.'],
  ];
  for (const [cmd, message] of refusals) {
    assert.equal((await b.refused(cmd)).message, message, JSON.stringify(cmd));
  }
  const owner = s.data.roles.find((r) => r.name === 'Owner');
  assert.equal((await a.refused({ type: 'cmd_delete_role', role_id: owner.id })).message, 'Ce rôle système ne peut pas être supprimé.');

  // B (Aide, above Modo and Novice) gives Modo to C, then kicks C.
  await b.request({ type: 'cmd_assign_member_role', target_username: c.user.username, role_id: modo.id }, 'nexus_settings_data');
  const cLeft = c.next('nexus_left');
  const cWhy = c.next('error');
  await b.request({ type: 'cmd_kick_nexus_member', target_username: c.user.username }, 'nexus_settings_data');
  await cLeft;
  assert.match((await cWhy).message, /exclu du Nexus/);
  const home = await c.switchRoom('Accueil', null, 'init_home');
  assert.deepEqual(home.nexuses, []);

  // Deleting a role takes it from its members.
  await a.request({ type: 'cmd_delete_role', role_id: helper.id }, 'nexus_settings_data');
  const bAfter = await enter(b, name);
  assert.equal(bAfter.permissions, EVERYONE_DEFAULT);
  for (const x of [a, b, c]) await x.close();
});

test('structure commands and reordering refresh everyone inside; members without rights are refused', async () => {
  const [a, b] = await users(2);
  const name = await createNexus(a);
  await join(b, name);
  let init = await enter(a, name);
  await enter(b, name);
  const nexusId = init.settings.server.id;
  const [textCat, voiceCat] = init.categories.map((c) => c.id);

  let bSees = b.next('init_nexus');
  init = await a.request({ type: 'cmd_create_category', name: ' Jeux ' }, 'init_nexus');
  assert.equal((await bSees).categories.at(-1).name, 'Jeux');
  const jeux = init.categories.at(-1).id;
  init = await a.request({ type: 'cmd_create_channel', name: 'Tour De Table', ch_type: 'voice', category_id: jeux, topic: '', required_role_id: null, is_read_only: false }, 'init_nexus');
  assert.deepEqual(init.categories.at(-1).channels.map((c) => [c.name, c.type]), [['tour-de-table', 'voice']]);
  init = await a.request({ type: 'cmd_create_channel', name: 'papotage', ch_type: 'text', category_id: textCat, topic: '', required_role_id: null, is_read_only: false }, 'init_nexus');

  const general = channelNamed(init, 'général');
  init = await a.request({ type: 'channel_reorder', nexus_id: nexusId, channel_id: general.id, new_category_id: textCat, new_position: 1 }, 'init_nexus');
  assert.deepEqual(init.categories[0].channels.map((c) => c.name), ['papotage', 'général']);
  init = await a.request({ type: 'channel_reorder', nexus_id: name, channel_id: general.id, new_category_id: null, new_position: 0 }, 'init_nexus');
  assert.equal(init.categories[0].id, null);
  assert.deepEqual(init.categories[0].channels.map((c) => c.name), ['général']);
  init = await a.request({ type: 'category_reorder', nexus_id: nexusId, category_id: jeux, new_position: 0 }, 'init_nexus');
  assert.deepEqual(init.categories.filter((c) => c.id !== null).map((c) => c.id), [jeux, textCat, voiceCat]);
  init = await a.request({ type: 'cmd_update_category', category_id: jeux, name: 'Loisirs' }, 'init_nexus');
  assert.equal(init.categories.find((c) => c.id === jeux).name, 'Loisirs');

  const refusals = [
    [{ type: 'cmd_create_channel', name: 'papotage', ch_type: 'text', category_id: null }, 'Un salon porte déjà ce nom dans ce Nexus.', a],
    [{ type: 'cmd_create_channel', name: 'x', ch_type: 'forum', category_id: null }, 'Type de salon inconnu.', a],
    [{ type: 'cmd_create_channel', name: 'y', ch_type: 'text', category_id: 99999999 }, 'Catégorie introuvable.', a],
    [{ type: 'cmd_create_channel', name: 'y', ch_type: 'text', category_id: 'abc' }, 'Champ « category_id » invalide.', a],
    [{ type: 'cmd_create_channel', name: 'z', ch_type: 'text', category_id: null }, 'Tu n\'as pas la permission de faire cela dans ce Nexus.', b],
    [{ type: 'cmd_delete_channel', name: 'papotage' }, 'Tu n\'as pas la permission de faire cela dans ce Nexus.', b],
    [{ type: 'cmd_delete_channel', name: 'inexistant' }, 'Salon introuvable.', a],
    [{ type: 'cmd_create_category', name: 'B' }, 'Tu n\'as pas la permission de faire cela dans ce Nexus.', b],
    [{ type: 'cmd_delete_category', category_id: jeux }, 'Tu n\'as pas la permission de faire cela dans ce Nexus.', b],
    [{ type: 'delete_channel', channel_id: general.id, nexus_id: nexusId }, 'Tu n\'as pas la permission de faire cela dans ce Nexus.', b],
    [{ type: 'channel_reorder', nexus_id: nexusId, channel_id: general.id, new_category_id: null, new_position: 0 }, 'Tu n\'as pas la permission de faire cela dans ce Nexus.', b],
    [{ type: 'category_reorder', nexus_id: nexusId, category_id: jeux, new_position: 1 }, 'Tu n\'as pas la permission de faire cela dans ce Nexus.', b],
    [{ type: 'category_reorder', nexus_id: 99999999, category_id: jeux, new_position: 1 }, 'Nexus introuvable.', a],
    [{ type: 'channel_reorder', nexus_id: nexusId, channel_id: 99999999, new_category_id: null, new_position: 0 }, 'Salon introuvable.', a],
    [{ type: 'cmd_update_category', category_id: jeux, name: '' }, 'Champ « name » vide.', a],
  ];
  for (const [cmd, message, who] of refusals) {
    assert.equal((await who.refused(cmd)).message, message, JSON.stringify(cmd));
  }

  // B sits in papotage; deleting it moves B to another readable channel.
  await enter(b, name, 'papotage');
  b.send({ type: 'chat', content: 'dans papotage' });
  const old = await b.next('chat', (m) => m.content === 'dans papotage');
  bSees = b.next('init_nexus', (m) => m.channel_name !== 'papotage');
  await a.request({ type: 'cmd_delete_channel', name: 'papotage' }, 'init_nexus');
  assert.equal((await bSees).channel_name, 'général');
  init = await a.request({ type: 'delete_channel', channel_id: channelNamed(init, 'tour-de-table').id, nexus_id: nexusId }, 'init_nexus');
  assert.equal(channelNamed(init, 'tour-de-table'), undefined);
  init = await a.request({ type: 'cmd_delete_category', category_id: textCat }, 'init_nexus');
  assert.equal(init.categories.find((c) => c.id === textCat), undefined);
  // The deleted channel's messages went with it.
  assert.equal((await b.refused({ type: 'cmd_delete_message', msg_id: old.msg_id, msg_type: 'nexus' })).message, 'Message introuvable.');
  await a.request({ type: 'cmd_create_channel', name: 'papotage', ch_type: 'text', category_id: null }, 'init_nexus');
  assert.deepEqual((await enter(a, name, 'papotage')).messages, []);
  for (const x of [a, b]) await x.close();
});

test('commands outside a nexus are refused; overview, transfer, leave and deletion', async () => {
  const [a, b] = await users(2);
  await a.switchRoom('Accueil', null, 'init_home');
  for (const type of ['cmd_leave_nexus', 'cmd_delete_nexus', 'cmd_create_category', 'cmd_create_invite']) {
    assert.equal((await a.refused({ type, name: 'x' })).message, "Ouvre d'abord un Nexus.", type);
  }
  const name = await createNexus(a);
  await join(b, name);
  await enter(a, name);
  await enter(b, name);
  assert.equal((await b.refused({ type: 'cmd_get_nexus_settings', nexus: 'Nexus_inconnu' })).message, 'Nexus introuvable.');
  const bSettings = await b.request({ type: 'cmd_get_nexus_settings', nexus: name }, 'nexus_settings_data');
  assert.deepEqual(bSettings.data.invites, []);  // invitations only for their managers

  // Renaming makes everyone inside enter the nexus under its new name.
  const renamed = uniqueName('Renomme');
  const bJoined = b.next('nexus_joined');
  await a.request({ type: 'cmd_update_nexus_overview', name: renamed, icon_url: '/api/files/x.png', description: 'Nouveau', is_public: false }, 'nexus_settings_data');
  assert.equal((await bJoined).name, renamed);
  const bInit = await enter(b, renamed);
  assert.equal(bInit.is_public, false);
  assert.equal(bInit.settings.server.icon_url, '/api/files/x.png');

  assert.equal((await a.refused({ type: 'cmd_leave_nexus' })).message, 'Le propriétaire ne peut pas quitter son Nexus : transfère-le ou supprime-le.');
  await a.request({ type: 'cmd_transfer_nexus_owner', target_username: b.user.username }, 'nexus_settings_data');
  const bOwner = await enter(b, renamed);
  assert.equal(bOwner.role, 'Owner');
  assert.equal(bOwner.settings.server.owner_username, b.user.username);
  assert.equal((await a.refused({ type: 'cmd_delete_nexus' })).message, 'Seul le propriétaire peut supprimer ce Nexus.');
  const mark = a.messages.length;
  await a.request({ type: 'cmd_leave_nexus' }, 'nexus_left');
  await a.next('force_reload', () => true, { since: mark });
  assert.deepEqual((await a.switchRoom('Accueil', null, 'init_home')).nexuses, []);

  b.send({ type: 'chat', content: 'dernier message' });
  const last = await b.next('chat');
  await join(a, bInit.invite_code);
  await enter(a, renamed);
  const aDeleted = a.next('nexus_deleted');
  await b.request({ type: 'cmd_delete_nexus' }, 'nexus_deleted');
  await aDeleted;
  assert.deepEqual((await a.switchRoom('Accueil', null, 'init_home')).nexuses, []);
  assert.equal((await a.refused({ type: 'switch_room', nexus: renamed, channel: '' })).message, 'Nexus introuvable.');
  assert.equal((await a.refused({ type: 'cmd_edit_message', msg_id: last.msg_id, msg_type: 'nexus', content: 'x' })).message, 'Message introuvable.');
  // The name is free again.
  await createNexus(a, { name: renamed });
  assert.deepEqual((await enter(a, renamed)).messages, []);
  for (const x of [a, b]) await x.close();
});

test('presence follows members across connections; a deleted owner hands the nexus on', async () => {
  const [a, first] = await users(2);
  let b = first;
  const name = await createNexus(a);
  await join(b, name);
  await enter(a, name);
  await enter(b, name);
  const user = b.user;
  const offline = a.next('presence', (m) => m.users.some((u) => u.username === user.username && u.status === 'offline'));
  await b.close();
  await offline;
  const back = a.next('presence', (m) => m.users.some((u) => u.username === user.username && u.status === 'online'));
  b = await Client.connect(srv.base, user);
  await back;

  const del = await api(srv.base, 'DELETE', '/api/account', { token: a.user.token });
  assert.equal(del.status, 200);
  const init = await enter(b, name);
  assert.equal(init.settings.server.owner_username, b.user.username);
  assert.equal(init.permissions, ALL);
  assert.deepEqual(init.settings.members.map((m) => m.username), [b.user.username]);
  await b.close();
});

test('discovery lists public nexuses by tab and search, with member and online counts', async () => {
  const [a, b] = await users(2);
  const tag = uniqueName('Zq');
  const study = await createNexus(a, { name: `${tag} Étude`, category: 'study', description: 'Révisions du soir' });
  const games = await createNexus(a, { name: `${tag} Jeux`, category: 'gaming' });
  await createNexus(a, { name: `${tag} Caché`, category: 'gaming', is_public: false });
  await join(b, games);

  const get = (query) => api(srv.base, 'GET', `/api/nexuses/discover${query}`, { token: a.user.token });
  assert.equal((await api(srv.base, 'GET', '/api/nexuses/discover')).status, 401);

  const all = await get(`?q=${encodeURIComponent(tag)}`);
  assert.equal(all.status, 200);
  assert.deepEqual(all.json.map((n) => [n.name, n.member_count, n.online_count]), [[games, 2, 2], [study, 1, 1]]);
  assert.equal(all.json[1].description, 'Révisions du soir');

  const cases = [
    [`?category=gaming&q=${encodeURIComponent(tag)}`, [games]],
    [`?category=education&q=${encodeURIComponent(tag)}`, [study]],  // the "study" theme sits under Éducation
    [`?category=musique&q=${encodeURIComponent(tag)}`, []],
    [`?category=unknown&q=${encodeURIComponent(tag)}`, []],
    [`?q=${encodeURIComponent('RÉVISIONS'.toLowerCase())}`, [study]],  // descriptions are searched too
  ];
  for (const [query, names] of cases) {
    const r = await get(query);
    assert.equal(r.status, 200, query);
    assert.deepEqual(r.json.map((n) => n.name), names, query);
  }
  await a.close();
  await b.close();
});

test('malformed nexus commands are refused in French and change nothing', async () => {
  const [a] = await users(1);
  const name = await createNexus(a);
  const before = await enter(a, name);
  const id = before.settings.server.id;
  const cases = [
    [{ type: 'cmd_create_nexus' }, 'Champ « name » manquant.'],
    [{ type: 'cmd_join_nexus', name: ['x'] }, 'Champ « name » invalide.'],
    [{ type: 'cmd_create_channel', name: 'ok', ch_type: 7 }, 'Champ « ch_type » invalide.'],
    [{ type: 'cmd_create_channel', name: 'ok', ch_type: 'text', required_role_id: 99999999 }, 'Rôle introuvable.'],
    [{ type: 'cmd_update_category', category_id: -3, name: 'x' }, 'Champ « category_id » invalide.'],
    [{ type: 'cmd_delete_category', category_id: 99999999 }, 'Catégorie introuvable.'],
    [{ type: 'cmd_create_role', name: 'R', color: '#123456', permissions: 'all' }, 'Champ « permissions » invalide.'],
    [{ type: 'cmd_update_role', role_id: 99999999, name: 'R', color: '#123456', permissions: 0 }, 'Rôle introuvable.'],
    [{ type: 'cmd_create_invite', max_uses: -1, expires_hours: 0 }, 'Champ « max_uses » invalide.'],
    [{ type: 'cmd_create_invite', max_uses: 0, expires_hours: 10 ** 9 }, 'Champ « expires_hours » invalide.'],
    [{ type: 'cmd_transfer_nexus_owner' }, 'Champ « target_username » manquant.'],
    [{ type: 'kick_member', target: 'x', nexus: { id } }, 'Champ « nexus » invalide.'],
    [{ type: 'ban_member', target: 'x' }, 'Nexus introuvable.'],
    [{ type: 'channel_reorder', nexus_id: id, channel_id: before.channels[0].id, new_category_id: null, new_position: 'top' }, 'Champ « new_position » invalide.'],
    [{ type: 'category_reorder', nexus_id: id, category_id: before.categories[0].id }, 'Champ « new_position » manquant.'],
    [{ type: 'delete_channel', nexus_id: id }, 'Champ « channel_id » manquant.'],
    [{ type: 'cmd_update_nexus_overview', name: 'Accueil', icon_url: '', description: '', is_public: true }, 'Ce nom de Nexus est réservé.'],
  ];
  for (const [cmd, message] of cases) {
    assert.equal((await a.refused(cmd)).message, message, JSON.stringify(cmd));
  }
  const after = await enter(a, name);
  assert.deepEqual(after.settings.categories, before.settings.categories);
  assert.deepEqual(after.settings.roles, before.settings.roles);
  assert.equal(after.nexus_name, name);
  await a.close();
});

test('files need attach_files and "@everyone"/"@here" need mention_everyone: refused texts are neither stored, broadcast nor announced', async () => {
  const [owner, holder, admin, plain, watcher, away] = await users(6);
  const name = await createNexus(owner);
  for (const x of [holder, admin, plain, watcher, away]) await join(x, name);
  await enter(owner, name);
  let s = await owner.request({ type: 'cmd_get_nexus_settings', nexus: name }, 'nexus_settings_data');
  const everyone = s.data.roles.find((r) => r.name === '@everyone');
  await owner.request({ type: 'cmd_update_role', role_id: everyone.id, name: '@everyone', color: '#99aab5', permissions: EVERYONE_DEFAULT & ~2048 }, 'nexus_settings_data');
  s = await owner.request({ type: 'cmd_create_role', name: 'Annonceur', color: '#ffaa00', permissions: 2048 | 8192 }, 'nexus_settings_data');
  const crier = s.data.roles.find((r) => r.name === 'Annonceur');
  s = await owner.request({ type: 'cmd_create_role', name: 'Admin', color: '#ff0000', permissions: 1 }, 'nexus_settings_data');
  const boss = s.data.roles.find((r) => r.name === 'Admin');
  await owner.request({ type: 'cmd_assign_member_role', target_username: holder.user.username, role_id: crier.id }, 'nexus_settings_data');
  await owner.request({ type: 'cmd_assign_member_role', target_username: admin.user.username, role_id: boss.id }, 'nexus_settings_data');
  for (const x of [holder, admin, plain, watcher]) await enter(x, name);
  await away.switchRoom('Accueil', null, 'init_home');

  // A real upload, sent as the client's file button sends it.
  const form = new FormData();
  form.append('file', new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])], { type: 'image/png' }), 'photo.png');
  const up = await api(srv.base, 'POST', '/api/upload', { body: form, token: plain.user.token });
  assert.equal(up.status, 200);
  const file = up.text;

  const NO_FILE = "Tu n'as pas la permission de joindre des fichiers dans ce salon.";
  const NO_MENTION = "Tu n'as pas la permission de mentionner @everyone ou @here dans ce salon.";
  const cases = [
    [plain, 'texte simple', null],
    [plain, file, NO_FILE],
    [plain, `regardez ${file.toUpperCase()}`, NO_FILE],
    [plain, '@everyone réunion ce soir', NO_MENTION],
    [plain, 'quelqu\'un ? @here', NO_MENTION],
    [plain, '@everyones et https://exemple.test/@here', null],
    [holder, 'texte du porte-voix', null],
    [holder, file, null],
    [holder, '@everyone réunion ce soir', null],
    [admin, `@here ${file}`, null],
    [owner, `@everyone ${file}`, null],
  ];
  const stored = [];
  for (const [who, content, refusal] of cases) {
    const label = `${who.user.username}: ${content}`;
    const [sinceWatcher, sinceAway] = [watcher.messages.length, away.messages.length];
    if (refusal) {
      assert.equal((await who.refused({ type: 'chat', content })).message, refusal, label);
      assert.ok(await watcher.nothingOf('chat', sinceWatcher), label);
      assert.ok(await away.nothingOf('notification', sinceAway), label);
    } else {
      const echo = await who.request({ type: 'chat', content }, 'chat');
      assert.equal(echo.content, content, label);
      assert.equal((await watcher.next('chat', () => true, { since: sinceWatcher })).msg_id, echo.msg_id, label);
      const note = await away.next('notification', () => true, { since: sinceAway });
      assert.deepEqual([note.notif_type, note.nexus, note.content], ['nexus_msg', name, content], label);
      stored.push([echo.msg_id, content]);
    }
  }

  // Edits are held to the same rule: a plain text cannot become a file.
  const [plainMsg] = stored[0];
  assert.equal((await plain.refused({ type: 'cmd_edit_message', msg_id: plainMsg, msg_type: 'nexus', content: file })).message, NO_FILE);
  assert.equal((await plain.refused({ type: 'cmd_edit_message', msg_id: plainMsg, msg_type: 'nexus', content: '@here' })).message, NO_MENTION);
  const holderRow = stored.find(([, content]) => content === 'texte du porte-voix');
  const edited = await holder.request({ type: 'cmd_edit_message', msg_id: holderRow[0], msg_type: 'nexus', content: `@here ${file}` }, 'message_edited');
  assert.equal(edited.content, `@here ${file}`);
  holderRow[1] = edited.content;

  const history = await enter(watcher, name);
  assert.deepEqual(history.messages.map((m) => [m.id, m.content]), stored);
  for (const x of [owner, holder, admin, plain, watcher, away]) await x.close();
});
