// Acknowledged messages survive SIGKILL; login attempts are rate-limited.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, api, registerAndLogin, Client, PASSWORD } from './harness.mjs';

test('every message acknowledged before a SIGKILL is there after the restart', async () => {
  const srv = await startServer();
  const [a, b] = [await registerAndLogin(srv.base), await registerAndLogin(srv.base)];
  const [ca, cb] = [await Client.connect(srv.base, a), await Client.connect(srv.base, b)];
  const g = await ca.request({ type: 'cmd_add_friend', username: b.username }, 'sync_friends');
  assert.ok(g);
  await cb.request({ type: 'cmd_accept_friend', username: a.username }, 'sync_friends');
  await ca.switchRoom('MP', b.username, 'init_mp');
  await cb.switchRoom('MP', a.username, 'init_mp');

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
    let page = await c.switchRoom('MP', b.username, 'init_mp');
    let offset = 0;
    while (page.messages.length > 0) {
      for (const m of page.messages) stored.add(m.content);
      offset += page.messages.length;
      page = await c.request({ type: 'load_more_history', nexus: 'MP', channel: b.username, offset }, 'chat_history_batch');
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
