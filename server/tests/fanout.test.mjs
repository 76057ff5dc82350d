// Broadcast to a room wide enough that the service batches its writes
// (frames gathered per socket, wide passes spaced out): every member gets
// every message once, in the order the service stored them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, registerAndLogin, Client } from './harness.mjs';

let srv;
before(async () => { srv = await startServer(); });
after(async () => { await srv.stop(); });

test('a burst from several senders reaches all 80 members of a channel complete and in stored order', async () => {
  const MEMBERS = 80;
  const SENDERS = 4;
  const EACH = 25;
  const users = [];
  for (let i = 0; i < MEMBERS; i += 1) users.push(await registerAndLogin(srv.base));
  const clients = [];
  for (const u of users) clients.push(await Client.connect(srv.base, u));
  const name = `Fanout${process.pid}`;
  await clients[0].request({ type: 'cmd_create_nexus', name, is_public: true, category: 'general', description: '', icon_url: '' }, 'nexus_joined');
  for (const c of clients.slice(1)) await c.request({ type: 'cmd_join_nexus', name }, 'nexus_joined');
  for (const c of clients) await c.switchRoom(name, '', 'init_nexus');

  const since = clients.map((c) => c.messages.length);
  for (let k = 0; k < EACH; k += 1) {
    for (let s = 0; s < SENDERS; s += 1) clients[s].send({ type: 'chat', content: `s${s}-${k}` });
  }
  const total = SENDERS * EACH;
  await Promise.all(clients.map((c, i) => c.next('chat', () => c.messages.slice(since[i]).filter((m) => m.type === 'chat').length >= total,
    { since: since[i], timeout: 20000 })));
  // Let anything extra (a duplicate) arrive before counting.
  await clients[0].nothingOf('never', clients[0].messages.length);

  const reference = clients[0].messages.slice(since[0]).filter((m) => m.type === 'chat').map((m) => m.msg_id);
  assert.equal(reference.length, total);
  assert.deepEqual([...reference].sort((a, b) => a - b), reference, 'delivered in stored order');
  clients.forEach((c, i) => {
    const chats = c.messages.slice(since[i]).filter((m) => m.type === 'chat');
    assert.deepEqual(chats.map((m) => m.msg_id), reference, `member ${i} got the same sequence`);
    for (let s = 0; s < SENDERS; s += 1) {
      const mine = chats.filter((m) => m.content.startsWith(`s${s}-`)).map((m) => m.content);
      assert.deepEqual(mine, Array.from({ length: EACH }, (_, k) => `s${s}-${k}`));
    }
  });
  await Promise.all(clients.map((c) => c.close()));
});
