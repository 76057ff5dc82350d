// A lean WebSocket load generator for the broadcast benchmark. It speaks the
// protocol on raw sockets instead of through a client library so that, on a
// machine whose cores it shares with the server under test, it spends as
// little CPU as possible per frame: it counts frames by walking their
// headers and only decodes the payloads of the few sampled receivers.
import net from 'node:net';
import { randomBytes } from 'node:crypto';

const ZERO_MASK = Buffer.alloc(4);

// One client frame: text, final, masked with a zero key (the payload bytes
// stay as they are; servers do not check the key's randomness).
export function encodeText(text) {
  const payload = Buffer.from(text);
  const len = payload.length;
  let head;
  if (len < 126) {
    head = Buffer.from([0x81, 0x80 | len]);
  } else if (len < 65536) {
    head = Buffer.from([0x81, 0x80 | 126, len >> 8, len & 0xff]);
  } else {
    head = Buffer.alloc(10);
    head[0] = 0x81;
    head[1] = 0x80 | 127;
    head.writeBigUInt64BE(BigInt(len), 2);
  }
  return Buffer.concat([head, ZERO_MASK, payload]);
}

// Splits the server's (unmasked) frames out of a byte stream. Returns the
// unconsumed tail. `onText(buf, start, end)` is called per text frame;
// control frames are answered through `reply` (pong) or ignored.
export function scanFrames(buf, onText, reply) {
  let at = 0;
  while (buf.length - at >= 2) {
    const op = buf[at] & 0x0f;
    let len = buf[at + 1] & 0x7f;
    let head = 2;
    if (len === 126) {
      if (buf.length - at < 4) break;
      len = buf.readUInt16BE(at + 2);
      head = 4;
    } else if (len === 127) {
      if (buf.length - at < 10) break;
      len = Number(buf.readBigUInt64BE(at + 2));
      head = 10;
    }
    if (buf.length - at < head + len) break;
    const start = at + head;
    if (op === 1 || op === 0) onText(buf, start, start + len);
    else if (op === 9 && reply) reply(Buffer.concat([Buffer.from([0x8a, 0x80 | len]), ZERO_MASK, buf.subarray(start, start + len)]));
    at = start + len;
  }
  return at === buf.length ? null : buf.subarray(at);
}

export class RawClient {
  constructor(socket) {
    this.socket = socket;
    this.tail = null;
    this.onText = () => {};
    socket.on('data', (chunk) => {
      const buf = this.tail ? Buffer.concat([this.tail, chunk]) : chunk;
      this.tail = scanFrames(buf, this.onText, (pong) => socket.write(pong));
    });
    socket.on('error', () => {});
  }

  // Opens a socket and completes the upgrade to `path`.
  static connect(port, path) {
    return new Promise((resolve, reject) => {
      const socket = net.connect({ host: '127.0.0.1', port });
      socket.setNoDelay(true);
      let head = Buffer.alloc(0);
      const onData = (chunk) => {
        head = Buffer.concat([head, chunk]);
        const end = head.indexOf('\r\n\r\n');
        if (end < 0) return;
        socket.off('data', onData);
        socket.off('error', reject);
        if (!head.subarray(0, 12).toString().includes('101')) {
          reject(new Error(`upgrade refused: ${head.subarray(0, end).toString()}`));
          socket.destroy();
          return;
        }
        const client = new RawClient(socket);
        const rest = head.subarray(end + 4);
        if (rest.length) socket.emit('data', rest);
        resolve(client);
      };
      socket.on('data', onData);
      socket.once('error', reject);
      socket.once('connect', () => {
        socket.write(`GET ${path} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
          `Sec-WebSocket-Key: ${randomBytes(16).toString('base64')}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
      });
    });
  }

  send(text) { this.socket.write(encodeText(text)); }

  // Resolves with the first text frame for which `match(text)` holds.
  until(match, timeoutMs = 30000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('timed out waiting for a frame')), timeoutMs);
      this.onText = (buf, s, e) => {
        const text = buf.toString('utf8', s, e);
        if (match(text)) {
          clearTimeout(timer);
          this.onText = () => {};
          resolve(text);
        }
      };
    });
  }

  close() { this.socket.destroy(); }
}

const STAMP = Buffer.from('"content":"t=');

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

// Drives the clients at `perClientRate` messages per second each for
// `seconds` (after `warmup` seconds not counted). Sends are paced by one
// ticker spreading the total rate evenly over the clients, so the offered
// load is what was asked whatever the timer granularity. Every client
// counts the frames it receives; the first `sampled` decode the send stamp
// in each frame for the latency figures. `message(stamp)` builds a frame's
// text; it must carry `"content":"t=<stamp>"`.
export async function drive(clients, { perClientRate, seconds, warmup = 1, drain = 1, sampled = 20, message }) {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const n = clients.length;
  const total = perClientRate * n;
  let counting = false;
  let delivered = 0;
  let sentCounted = 0;
  const latencies = [];
  clients.forEach((c, i) => {
    c.onText = i < sampled
      ? (buf, s, e) => {
        if (!counting) return;
        delivered += 1;
        const at = buf.indexOf(STAMP, s);
        if (at < 0 || at >= e) return;
        const from = at + STAMP.length;
        const to = buf.indexOf(0x22, from);
        const t = Number(buf.toString('latin1', from, to));
        if (t > 0) latencies.push(performance.now() - t);
      }
      : () => { if (counting) delivered += 1; };
  });

  const begin = performance.now();
  let sent = 0;
  let next = 0;
  let stopSending = false;
  const ticker = setInterval(() => {
    if (stopSending) return;
    const due = Math.floor(((performance.now() - begin) / 1000) * total);
    while (sent < due) {
      const stamp = performance.now();
      clients[next].send(message(stamp));
      next = (next + 1) % n;
      sent += 1;
      if (counting) sentCounted += 1;
    }
  }, 1);
  await sleep(warmup * 1000);
  counting = true;
  const start = performance.now();
  await sleep(seconds * 1000);
  stopSending = true;
  clearInterval(ticker);
  const sendEnd = performance.now();
  await sleep(drain * 1000);
  counting = false;
  const elapsed = (sendEnd - start) / 1000;
  latencies.sort((a, b) => a - b);
  // Offered: every message sent in the window goes to all n clients.
  const offered = (sentCounted * n) / elapsed;
  return {
    offered,
    rate: delivered / elapsed,
    p50: percentile(latencies, 50),
    p99: percentile(latencies, 99),
    samples: latencies.length,
  };
}
