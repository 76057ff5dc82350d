// Acknowledged messages survive SIGKILL, in direct conversations and nexus
// channels alike; login attempts are rate-limited.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, api, registerAndLogin, Client, PASSWORD } from './harness.mjs';

// The settings record without what changes with presence alone.
function structure(init) {
  const { members, ...rest } = init.settings;
  return { ...rest, members: members.map(({ status, ...m }) => m) };
}

// Each room kind: how two users get into one room, and how a user comes back
// to it after the restart, with what must have survived besides messages.
const rooms = [
  {
    kind: 'direct conversation',
    async setup(ca, cb) {
      await ca.request({ type: 'cmd_add_friend', username: cb.user.username }, 'sync_friends');
      await cb.request({ type: 'cmd_accept_friend', username: ca.user.username }, 'sync_friends');
      await ca.switchRoom('MP', cb.user.username, 'init_mp');
      await cb.switchRoom('MP', ca.user.username, 'init_mp');
      return {
        reenter: (c) => c.switchRoom('MP', cb.user.username, 'init_mp'),
        intact: () => {},
      };
    },
  },
  {
    kind: 'nexus channel',
    async setup(ca, cb) {
      const name = `Durable_${process.pid % 10000}`;
      await ca.request({ type: 'cmd_create_nexus', name, is_public: true, category: 'general', description: 'Tenir bon', icon_url: '' }, 'nexus_joined');
      await cb.request({ type: 'cmd_join_nexus', name }, 'nexus_joined');
      await ca.switchRoom(name, '', 'init_nexus');
      const s = await ca.request({ type: 'cmd_create_role', name: 'Gardien', color: '#336699', permissions: 4096 | 8192 }, 'nexus_settings_data');
      const role = s.data.roles.find((r) => r.name === 'Gardien');
      await ca.request({ type: 'cmd_assign_member_role', target_username: cb.user.username, role_id: role.id }, 'nexus_settings_data');
      await ca.request({ type: 'cmd_create_category', name: 'Archives' }, 'init_nexus');
      const init = await ca.request({ type: 'cmd_create_channel', name: 'registre', ch_type: 'text', category_id: null, topic: 'Tout reste', required_role_id: role.id, is_read_only: true }, 'init_nexus');
      const archives = init.categories.find((c) => c.name === 'Archives');
      await ca.request({ type: 'cmd_create_channel', name: 'vieux-salon', ch_type: 'text', category_id: archives.id, topic: '' }, 'init_nexus');
      // The probe's answer follows every refresh the structure commands queued,
      // so the next init_nexus is the answer to this switch.
      await ca.refused({ type: 'no_such_command_probe' });
      const before = structure(await ca.switchRoom(name, 'général', 'init_nexus'));
      assert.equal(before.roles.find((r) => r.name === 'Gardien').member_count, 1);
      assert.deepEqual(before.channels.map((c) => c.name).sort(), ['général', 'registre', 'vieux-salon', 'vocal']);
      await cb.switchRoom(name, 'général', 'init_nexus');
      return {
        reenter: (c) => c.switchRoom(name, 'général', 'init_nexus'),
        intact: (init) => {
          assert.equal(init.channel_name, 'général');
          assert.deepEqual(structure(init), before);
        },
      };
    },
  },
];

for (const room of rooms) {
  test(`every message acknowledged in a ${room.kind} before a SIGKILL is there after the restart`, async () => {
    const srv = await startServer();
    const [a, b] = [await registerAndLogin(srv.base), await registerAndLogin(srv.base)];
    const [ca, cb] = [await Client.connect(srv.base, a), await Client.connect(srv.base, b)];
    const { reenter, intact } = await room.setup(ca, cb);

    // Both users send as fast as the socket takes it; the echo to the author
    // is the acknowledgement.
    const acked = new Set();
    for (const c of [ca, cb]) c.ws.on('message', (d) => {
      const m = JSON.parse(d.toString());
      if (m.type === 'chat' && m.author === c.user.username) acked.add(m.content);
    });
    let sent = 0;
    const pump = setInterval(() => {
      for (const c of [ca, cb]) for (let i = 0; i < 5; i += 1) {
        if (c.ws.readyState === 1) c.ws.send(JSON.stringify({ type: 'chat', content: `${c.user.username}#${sent++}` }));
      }
    }, 2);
    await new Promise((resolve) => { const t = setInterval(() => { if (acked.size >= 200) { clearInterval(t); resolve(); } }, 5); });
    srv.proc.kill('SIGKILL');
    const { signal } = await srv.exited;
    clearInterval(pump);
    assert.equal(signal, 'SIGKILL');
    await Promise.all([ca.closed, cb.closed]);
    assert.ok(sent > acked.size, 'the kill happened mid-traffic');

    const again = await startServer({ dataDir: srv.dir });
    try {
      const c = await Client.connect(again.base, a);
      const stored = new Set();
      let page = await reenter(c);
      intact(page);
      let offset = 0;
      while (page.messages.length > 0) {
        for (const m of page.messages) stored.add(m.content);
        offset += page.messages.length;
        page = await c.request({ type: 'load_more_history', offset }, 'chat_history_batch');
      }
      const lost = [...acked].filter((x) => !stored.has(x));
      assert.deepEqual(lost, []);
      // Still writable.
      const echo = await c.request({ type: 'chat', content: 'après la reprise' }, 'chat');
      assert.equal(echo.content, 'après la reprise');
      await c.close();
    } finally {
      await again.stop();
    }
  });
}

test('login attempts are limited per client address and per account name', async () => {
  const srv = await startServer();
  try {
    const u = await registerAndLogin(srv.base);
    const wrong = { username: u.username, password: 'Wrong1!pass' };
    for (let i = 0; i < 10; i += 1) assert.equal((await api(srv.base, 'POST', '/api/login', { body: wrong })).status, 401);
    const locked = await api(srv.base, 'POST', '/api/login', { body: { username: u.username, password: PASSWORD } });
    assert.equal(locked.status, 429);
    assert.match(locked.text, /Trop de tentatives/);
    // Other accounts are unaffected.
    await registerAndLogin(srv.base);
  } finally {
    await srv.stop();
  }
  const strict = await startServer({ args: ['--login-rate', '3'] });
  try {
    const body = { username: 'whoever', password: PASSWORD };
    const statuses = [];
    for (let i = 0; i < 5; i += 1) statuses.push((await api(strict.base, 'POST', '/api/login', { body })).status);
    assert.deepEqual(statuses, [401, 401, 401, 429, 429]);
  } finally {
    await strict.stop();
  }
});
