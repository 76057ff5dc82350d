// REST of the reference service: registration rules, login, file tokens,
// uploads and stored files, changelog rights, account deletion.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, api, registerAndLogin, uniqueName, PASSWORD, Client } from './harness.mjs';

let srv;
before(async () => { srv = await startServer({ args: ['--admin', 'chief_admin'] }); });
after(async () => { await srv.stop(); });

test('registration applies the client rules and keeps names and addresses unique', async () => {
  const name = uniqueName('reg');
  const cases = [
    [{ email: 'x@example.test', username: 'ab', password: PASSWORD }, 400, /Entre 3 et 32/],
    [{ email: 'x@example.test', username: 'has-hyphen', password: PASSWORD }, 400, /Entre 3 et 32/],
    [{ email: 'x@example.test', username: name, password: 'Abcdefgh1' }, 400, /Min. 8/],
    [{ email: 'x@example.test', username: name, password: '' }, 400, /Remplis/],
    [{ email: 'not-an-address', username: name, password: PASSWORD }, 400, /e-mail/],
    [{ email: `${name}@example.test`, username: name, password: 'Abcdefgh1_' }, 201, /Compte créé/],
    [{ email: `other_${name}@example.test`, username: name.toUpperCase(), password: PASSWORD }, 409, /pseudo/],
    [{ email: `${name}@EXAMPLE.test`, username: `${name}_2`, password: PASSWORD }, 409, /e-mail/],
  ];
  for (const [body, status, text] of cases) {
    const r = await api(srv.base, 'POST', '/api/register', { body });
    assert.equal(r.status, status, `${JSON.stringify(body)} -> ${r.text}`);
    assert.match(r.text, text);
  }
  const bad = await api(srv.base, 'POST', '/api/register', { body: '{not json' });
  assert.equal(bad.status, 400);
});

test('login returns a token; wrong passwords are refused with a text', async () => {
  const name = uniqueName('login');
  await api(srv.base, 'POST', '/api/register', { body: { email: `${name}@example.test`, username: `  ${name} `, password: ` ${PASSWORD} ` } });
  const ok = await api(srv.base, 'POST', '/api/login', { body: { username: name, password: PASSWORD } });
  assert.equal(ok.status, 200);
  assert.match(ok.json.token, /^[0-9a-f]{64}$/);
  const other = await api(srv.base, 'POST', '/api/login', { body: { username: name, password: PASSWORD } });
  assert.notEqual(other.json.token, ok.json.token);
  for (const body of [{ username: name, password: 'Wrong1!pass' }, { username: 'nobody_here', password: PASSWORD }]) {
    const r = await api(srv.base, 'POST', '/api/login', { body });
    assert.equal(r.status, 401);
    assert.equal(r.text, 'Pseudo ou mot de passe incorrect.');
  }
});

test('file tokens gate stored files; uploads keep their extension and the size limit', async () => {
  const u = await registerAndLogin(srv.base);
  assert.equal((await api(srv.base, 'GET', '/api/file-token')).status, 401);
  assert.equal((await api(srv.base, 'GET', '/api/file-token', { token: 'f'.repeat(64) })).status, 401);
  const ft = (await api(srv.base, 'GET', '/api/file-token', { token: u.token })).json.file_token;
  assert.match(ft, /^[0-9a-f]{64}$/);

  const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
  const form = new FormData();
  form.append('file', new Blob([png], { type: 'image/png' }), 'photo.PNG');
  assert.equal((await api(srv.base, 'POST', '/api/upload', { body: form })).status, 401);
  const up = await api(srv.base, 'POST', '/api/upload', { body: form, token: u.token });
  assert.equal(up.status, 200);
  assert.match(up.text, /^\/api\/files\/[0-9a-f]{32}\.png$/);

  const noToken = await fetch(srv.base + up.text);
  assert.equal(noToken.status, 401);
  const got = await fetch(`${srv.base}${up.text}?token=${ft}`);
  assert.equal(got.status, 200);
  assert.equal(got.headers.get('content-type'), 'image/png');
  assert.deepEqual(new Uint8Array(await got.arrayBuffer()), png);

  // A document that could run script on this origin is only ever a download.
  const html = new FormData();
  html.append('file', new Blob(['<script>alert(1)</script>'], { type: 'text/html' }), 'page.html');
  const hu = await api(srv.base, 'POST', '/api/upload', { body: html, token: u.token });
  const hget = await fetch(`${srv.base}${hu.text}?token=${ft}`);
  assert.equal(hget.headers.get('content-type'), 'application/octet-stream');
  assert.equal(hget.headers.get('content-disposition'), 'attachment');

  for (const path of ['/api/files/../quorvane.db', '/api/files/%2e%2e%2fquorvane.db', `/api/files/${'a'.repeat(32)}.png`]) {
    const r = await fetch(`${srv.base}${path}?token=${ft}`);
    assert.equal(r.status, 404, path);
  }

  const big = new FormData();
  big.append('file', new Blob([new Uint8Array(10 * 1024 * 1024 + 1)]), 'big.bin');
  const r = await api(srv.base, 'POST', '/api/upload', { body: big, token: u.token });
  assert.equal(r.status, 413);
});

test('changelog is public to read and written only by administrators', async () => {
  const admin = await registerAndLogin(srv.base, 'chief_admin');
  const user = await registerAndLogin(srv.base);
  const entry = { version: 'v1.0.0', title: 'Première', body: 'ligne 1\nligne 2' };
  assert.equal((await api(srv.base, 'POST', '/api/changelog', { body: entry })).status, 401);
  assert.equal((await api(srv.base, 'POST', '/api/changelog', { body: entry, token: user.token })).status, 403);
  const created = await api(srv.base, 'POST', '/api/changelog', { body: entry, token: admin.token });
  assert.equal(created.status, 201);
  const id = created.json.id;
  assert.equal((await api(srv.base, 'POST', '/api/changelog', { body: { ...entry, title: ' ' }, token: admin.token })).status, 400);
  let list = await api(srv.base, 'GET', '/api/changelog');
  assert.deepEqual(list.json.entries.map((e) => [e.id, e.version, e.title, e.body]), [[id, 'v1.0.0', 'Première', 'ligne 1\nligne 2']]);
  assert.match(list.json.entries[0].created_at, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  assert.equal((await api(srv.base, 'PUT', `/api/changelog/${id}`, { body: { ...entry, title: 'Modifiée' }, token: user.token })).status, 403);
  assert.equal((await api(srv.base, 'PUT', `/api/changelog/${id}`, { body: { ...entry, title: 'Modifiée' }, token: admin.token })).status, 200);
  list = await api(srv.base, 'GET', '/api/changelog');
  assert.equal(list.json.entries[0].title, 'Modifiée');
  assert.equal((await api(srv.base, 'DELETE', `/api/changelog/${id}`, { token: user.token })).status, 403);
  assert.equal((await api(srv.base, 'DELETE', `/api/changelog/${id}`, { token: admin.token })).status, 200);
  assert.equal((await api(srv.base, 'DELETE', `/api/changelog/${id}`, { token: admin.token })).status, 404);
  assert.deepEqual((await api(srv.base, 'GET', '/api/changelog')).json.entries, []);
});

test('account deletion erases the account, its sessions and its files, and signs out its sockets', async () => {
  const u = await registerAndLogin(srv.base);
  const friend = await registerAndLogin(srv.base);
  const form = new FormData();
  form.append('file', new Blob(['hello']), 'note.txt');
  const up = await api(srv.base, 'POST', '/api/upload', { body: form, token: u.token });
  const ft = (await api(srv.base, 'GET', '/api/file-token', { token: friend.token })).json.file_token;
  assert.equal((await fetch(`${srv.base}${up.text}?token=${ft}`)).status, 200);

  const socket = await Client.connect(srv.base, u);
  const signedOut = socket.next('error', (m) => m.content === 'auth_failed');
  const del = await api(srv.base, 'DELETE', '/api/account', { token: u.token });
  assert.equal(del.status, 200);
  await signedOut;
  await socket.closed;

  assert.equal((await api(srv.base, 'GET', '/api/file-token', { token: u.token })).status, 401);
  assert.equal((await api(srv.base, 'POST', '/api/login', { body: { username: u.username, password: PASSWORD } })).status, 401);
  assert.equal((await fetch(`${srv.base}${up.text}?token=${ft}`)).status, 404);
  // The name is free again.
  await registerAndLogin(srv.base, u.username);
});

test('client documents are served at the root with the shell fallback rules', async () => {
  const root = await fetch(srv.base + '/');
  assert.equal(root.status, 200);
  assert.match(root.headers.get('content-type'), /^text\/html/);
  const index = await root.text();
  for (const path of ['/app', '/settings/deep', '/index.html']) {
    const r = await fetch(srv.base + path);
    assert.equal(await r.text(), index, path);
  }
  const js = await fetch(srv.base + '/websocket.js?v=6');
  assert.match(js.headers.get('content-type'), /^text\/javascript/);
  const br = await fetch(srv.base + '/index.html', { headers: { 'Accept-Encoding': 'br' } });
  assert.equal(br.headers.get('content-encoding'), 'br');
  assert.equal(await br.text(), index);
  assert.equal((await fetch(srv.base + '/../../etc/passwd')).status, 200);  // falls back to the document, never the file
  assert.equal(await (await fetch(srv.base + '/..%2f..%2fetc%2fpasswd')).text(), index);
});
