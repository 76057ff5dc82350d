// The socket's framing, driven byte by byte over a raw TCP connection:
// fragments, control frames between fragments, frames split or packed
// across writes, the length encodings, and the protocol faults that end a
// connection with the right close code.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { randomBytes } from 'node:crypto';
import { startServer } from './harness.mjs';

let srv;
before(async () => { srv = await startServer({ args: ['--max-frame-kb', '16'] }); });
after(async () => { await srv.stop(); });

// A client frame. `len` overrides the declared length (for lies).
function frame(op, payload = '', { fin = true, mask = true, rsv = 0, len } = {}) {
  const body = Buffer.from(payload);
  const n = len ?? body.length;
  let head;
  if (n < 126) head = Buffer.from([0, n]);
  else if (n < 65536) head = Buffer.from([0, 126, n >> 8, n & 0xff]);
  else {
    head = Buffer.alloc(10);
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(n), 2);
  }
  head[0] = (fin ? 0x80 : 0) | rsv | op;
  if (!mask) return Buffer.concat([head, body]);
  head[1] |= 0x80;
  const key = randomBytes(4);
  const masked = Buffer.from(body.map((b, i) => b ^ key[i & 3]));
  return Buffer.concat([head, key, masked]);
}

// Opens a raw socket and resolves once it is upgraded; collects the
// server's frames as { op, data } and whether the server closed the TCP
// connection. `early` bytes go out in the same write as the upgrade request.
async function connect({ early = Buffer.alloc(0) } = {}) {
  const socket = net.connect({ host: '127.0.0.1', port: srv.port });
  await new Promise((r) => socket.once('connect', r));
  socket.write(Buffer.concat([Buffer.from(`GET /ws?username=x&status=online HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n` +
    `Connection: Upgrade\r\nSec-WebSocket-Key: ${randomBytes(16).toString('base64')}\r\nSec-WebSocket-Version: 13\r\n\r\n`), early]));
  const c = { socket, frames: [], ended: false, waiters: [] };
  let buf = Buffer.alloc(0);
  let upgraded = false;
  const wake = () => { for (const w of [...c.waiters]) w(); };
  socket.on('data', (chunk) => {
    buf = Buffer.concat([buf, chunk]);
    if (!upgraded) {
      const end = buf.indexOf('\r\n\r\n');
      if (end < 0) return;
      assert.match(buf.subarray(0, end).toString(), /^HTTP\/1\.1 101/);
      upgraded = true;
      buf = buf.subarray(end + 4);
    }
    for (;;) {
      if (buf.length < 2) break;
      assert.equal(buf[1] & 0x80, 0, 'server frames are not masked');
      let len = buf[1] & 0x7f;
      let head = 2;
      if (len === 126) { if (buf.length < 4) break; len = buf.readUInt16BE(2); head = 4; }
      else if (len === 127) { if (buf.length < 10) break; len = Number(buf.readBigUInt64BE(2)); head = 10; }
      if (buf.length < head + len) break;
      c.frames.push({ op: buf[0] & 0x0f, fin: Boolean(buf[0] & 0x80), data: Buffer.from(buf.subarray(head, head + len)) });
      buf = buf.subarray(head + len);
    }
    wake();
  });
  socket.on('close', () => { c.ended = true; wake(); });
  socket.on('error', () => {});
  c.until = (pred, what, timeout = 5000) => new Promise((resolve, reject) => {
    const check = () => {
      if (!pred()) return false;
      c.waiters.splice(c.waiters.indexOf(check), 1);
      clearTimeout(timer);
      resolve();
      return true;
    };
    const timer = setTimeout(() => {
      c.waiters.splice(c.waiters.indexOf(check), 1);
      reject(new Error(`timed out waiting for ${what}; frames ${JSON.stringify(c.frames.map((f) => [f.op, f.data.toString()]))}, ended ${c.ended}`));
    }, timeout);
    c.waiters.push(check);
    check();
  });
  c.texts = () => c.frames.filter((f) => f.op === 1).map((f) => JSON.parse(f.data.toString()));
  await c.until(() => upgraded, 'the upgrade');
  return c;
}

const probe = (tag) => JSON.stringify({ type: `probe_${tag}` });  // unauthenticated: answered with an error

test('well-formed traffic is reassembled and answered in order', async (t) => {
  const cases = [
    {
      name: 'a message in three fragments with a ping between them',
      bytes: () => [Buffer.concat([frame(1, probe('a').slice(0, 5), { fin: false }), frame(9, 'hi'),
        frame(0, probe('a').slice(5, 12), { fin: false }), frame(0, probe('a').slice(12))])],
      texts: 1,
      pongs: ['hi'],
    },
    {
      name: 'messages sent right behind the upgrade request, in its write',
      early: () => Buffer.concat([frame(1, probe('early1')), frame(1, probe('early2'))]),
      bytes: () => [],
      texts: 2,
    },
    {
      name: 'fifty messages packed into one write',
      bytes: () => [Buffer.concat(Array.from({ length: 50 }, (_, i) => frame(1, probe(i))))],
      texts: 50,
    },
    {
      name: 'one message split into single bytes',
      bytes: () => [...frame(1, probe('split'))].map((b) => Buffer.from([b])),
      texts: 1,
    },
    {
      name: 'a binary message is ignored, the text after it answered',
      bytes: () => [Buffer.concat([frame(2, 'binary'), frame(1, probe('after'))])],
      texts: 1,
    },
    {
      name: 'the 16-bit length form (a 200-byte message)',
      bytes: () => [frame(1, JSON.stringify({ type: 'probe', pad: 'x'.repeat(200) }))],
      texts: 1,
    },
  ];
  for (const tc of cases) {
    await t.test(tc.name, async () => {
      const c = await connect({ early: tc.early?.() });
      for (const b of tc.bytes()) {
        c.socket.write(b);
        if (b.length === 1) await new Promise((r) => setImmediate(r));
      }
      await c.until(() => c.texts().length >= tc.texts, `${tc.texts} replies`);
      const texts = c.texts();
      assert.equal(texts.length, tc.texts);
      for (const m of texts) assert.deepEqual(m, { type: 'error', message: 'Non authentifié.' });
      const pongs = c.frames.filter((f) => f.op === 10).map((f) => f.data.toString());
      assert.deepEqual(pongs, tc.pongs ?? []);
      assert.equal(c.ended, false);
      c.socket.destroy();
    });
  }
});

test('messages over the frame limit are refused, the connection kept', async (t) => {
  // 20 KiB takes the 16-bit length, 70 KiB the 64-bit one; both exceed 16 KiB.
  for (const size of [20 * 1024, 70 * 1024]) {
    await t.test(`${size} bytes`, async () => {
      const c = await connect();
      c.socket.write(Buffer.concat([frame(1, JSON.stringify({ type: 'probe', pad: 'x'.repeat(size) })), frame(1, probe('next'))]));
      await c.until(() => c.texts().length >= 2, 'two replies');
      const [first, second] = c.texts();
      assert.equal(first.type, 'error');
      assert.match(first.message, /volumineu|trop/i);
      assert.deepEqual(second, { type: 'error', message: 'Non authentifié.' });
      assert.equal(c.ended, false);
      c.socket.destroy();
    });
  }
});

test('protocol faults end the connection with the matching close code', async (t) => {
  const cases = [
    { name: 'unmasked client frame', bytes: frame(1, probe('x'), { mask: false }), code: 1002 },
    { name: 'reserved bit set', bytes: frame(1, probe('x'), { rsv: 0x40 }), code: 1002 },
    { name: 'unknown opcode', bytes: frame(3, 'x'), code: 1002 },
    { name: 'continuation without a start', bytes: frame(0, probe('x')), code: 1002 },
    { name: 'new message inside a fragmented one', bytes: Buffer.concat([frame(1, '{"ty', { fin: false }), frame(1, probe('x'))]), code: 1002 },
    { name: 'fragmented ping', bytes: frame(9, 'x', { fin: false }), code: 1002 },
    { name: 'declared length over 1 MiB', bytes: frame(1, '', { len: 2 * 1024 * 1024 }), code: 1009 },
    { name: 'client close is echoed', bytes: frame(8, Buffer.from([0x03, 0xe8])), code: 1000 },
  ];
  for (const tc of cases) {
    await t.test(tc.name, async () => {
      const c = await connect();
      c.socket.write(tc.bytes);
      await c.until(() => c.frames.some((f) => f.op === 8), 'a close frame');
      const close = c.frames.find((f) => f.op === 8);
      assert.equal(close.data.readUInt16BE(0), tc.code);
      assert.equal(c.texts().length, 0, 'nothing of the faulty traffic was answered');
      // The client's part of the closing handshake; then the server ends TCP.
      if (tc.code !== 1000) c.socket.write(frame(8, Buffer.from([0x03, 0xe8])));
      await c.until(() => c.ended, 'the connection to end');
    });
  }
});

test('a refused handshake gets an HTTP error, not an upgrade', async () => {
  const res = await new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port: srv.port }, () => {
      socket.write('GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n\r\n');
    });
    let out = '';
    socket.on('data', (d) => { out += d; if (out.includes('\r\n\r\n')) { socket.destroy(); resolve(out); } });
    socket.on('close', () => resolve(out));
  });
  assert.match(res, /^HTTP\/1\.1 4\d\d/);
});
