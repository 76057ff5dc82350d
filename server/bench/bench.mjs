// Broadcast benchmark: N clients in one room, each sending one message every
// `interval` ms for `seconds`, against quorvane-server (one nexus channel)
// and against a minimal Node `ws` broadcast server, driven by the same load
// generator. Prints delivered messages per second and delivery latency
// percentiles side by side, then the service's memory for 10,000 idle
// authenticated connections. Figures only; nothing is asserted.
//
//   node server/bench/bench.mjs [--sizes 10,100,1000] [--interval 1000] [--seconds 10]
//                               [--idle 10000] [--sync full|normal]
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';
import { startServer, registerAndLogin, Client } from '../tests/harness.mjs';

const args = Object.fromEntries(process.argv.slice(2).reduce((acc, a, i, all) => {
  if (a.startsWith('--')) acc.push([a.slice(2), all[i + 1]]);
  return acc;
}, []));
const SIZES = (args.sizes || '10,100,1000').split(',').map(Number);
const INTERVAL = Number(args.interval || 1000);
const SECONDS = Number(args.seconds || 10);
const IDLE = Number(args.idle || 10000);
const SYNC = args.sync || 'full';
// Latency is measured on at most this many receivers (parsing every frame
// of every receiver would make the load generator the bottleneck); all
// receivers count their frames.
const SAMPLED = 20;

const HERE = dirname(fileURLToPath(import.meta.url));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

function rssKiB(pid) {
  const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/);
  return m ? Number(m[1]) : NaN;
}

// Drives N open sockets: `send(i, stamp)` sends client i's message;
// `stampOf(text)` extracts the send time from a received frame.
async function drive(sockets, send, stampOf) {
  let delivered = 0;
  const latencies = [];
  let measuring = false;
  sockets.forEach((ws, i) => {
    ws.on('message', (data) => {
      if (!measuring) return;
      delivered += 1;
      if (i < SAMPLED) {
        const t = stampOf(data.toString());
        if (t) latencies.push(performance.now() - t);
      }
    });
  });
  // Spread the clients' send times over the interval.
  const timers = [];
  measuring = true;
  const start = performance.now();
  sockets.forEach((ws, i) => {
    const first = setTimeout(() => {
      send(i);
      timers.push(setInterval(() => send(i), INTERVAL));
    }, (i * INTERVAL) / sockets.length);
    timers.push(first);
  });
  await sleep(SECONDS * 1000);
  for (const t of timers) { clearTimeout(t); clearInterval(t); }
  await sleep(500);  // let in-flight messages land
  measuring = false;
  const elapsed = (performance.now() - start) / 1000;
  latencies.sort((a, b) => a - b);
  return { rate: delivered / elapsed, p50: percentile(latencies, 50), p99: percentile(latencies, 99), samples: latencies.length };
}

async function runQuorvane(n) {
  const srv = await startServer({ args: ['--sync', SYNC, '--max-frame-kb', '64'] });
  try {
    const users = [];
    for (let i = 0; i < n; i += 1) users.push(await registerAndLogin(srv.base, `bench_${n}_${i}`));
    const clients = [];
    for (const u of users) clients.push(await Client.connect(srv.base, u));
    const owner = clients[0];
    const name = `Bench${n}`;
    await owner.request({ type: 'cmd_create_nexus', name, is_public: true, category: 'general', description: '', icon_url: '' }, 'nexus_joined');
    for (const c of clients.slice(1)) await c.request({ type: 'cmd_join_nexus', name }, 'nexus_joined');
    for (const c of clients) await c.switchRoom(name, '', 'init_nexus');
    await sleep(1500);  // presence lists of the joins settle
    for (const c of clients) { c.ws.removeAllListeners('message'); c.messages = []; }
    const result = await drive(clients.map((c) => c.ws),
      (i) => clients[i].ws.send(JSON.stringify({ type: 'chat', content: `t=${performance.now()}` })),
      (text) => { const m = text.match(/"content":"t=([\d.]+)"/); return m ? Number(m[1]) : 0; });
    await Promise.all(clients.map((c) => c.close()));
    return result;
  } finally {
    await srv.stop();
  }
}

async function runPeer(n) {
  const proc = spawn(process.execPath, [join(HERE, 'peer-server.mjs'), '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve) => {
    let out = '';
    proc.stdout.on('data', (d) => { out += d; const m = out.match(/listening on (\d+)/); if (m) resolve(Number(m[1])); });
  });
  try {
    const sockets = [];
    for (let i = 0; i < n; i += 1) {
      const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
      await new Promise((r, j) => { ws.once('open', r); ws.once('error', j); });
      sockets.push(ws);
    }
    const result = await drive(sockets,
      (i) => sockets[i].send(JSON.stringify({ type: 'chat', content: `t=${performance.now()}` })),
      (text) => { const m = text.match(/"content":"t=([\d.]+)"/); return m ? Number(m[1]) : 0; });
    for (const ws of sockets) ws.close();
    return result;
  } finally {
    proc.kill();
  }
}

async function idleMemory(count) {
  const srv = await startServer();
  try {
    const users = [];
    for (let i = 0; i < 100; i += 1) users.push(await registerAndLogin(srv.base, `idle_${i}`));
    await sleep(200);
    const before = rssKiB(srv.proc.pid);
    const sockets = [];
    for (let i = 0; i < count; i += 1) {
      const ws = new WebSocket(`${srv.base.replace('http', 'ws')}/ws?username=x&status=online`);
      await new Promise((r, j) => { ws.once('open', r); ws.once('error', j); });
      const ready = new Promise((r) => ws.once('message', r));
      ws.send(JSON.stringify({ type: 'auth', token: users[i % users.length].token }));
      await ready;
      sockets.push(ws);
    }
    await sleep(1000);
    const after = rssKiB(srv.proc.pid);
    for (const ws of sockets) ws.terminate();
    return { count, before, after, perConn: ((after - before) * 1024) / count };
  } finally {
    await srv.stop();
  }
}

const fmt = (x, d = 1) => (Number.isFinite(x) ? x.toFixed(d) : 'n/a');
console.log(`# broadcast in one room: each client sends every ${INTERVAL} ms for ${SECONDS} s; quorvane-server --sync ${SYNC}`);
console.log('N     | quorvane msg/s  p50 ms  p99 ms | ws-peer msg/s  p50 ms  p99 ms | rate ratio  p99 ratio');
for (const n of SIZES) {
  const q = await runQuorvane(n);
  const p = await runPeer(n);
  console.log(`${String(n).padEnd(5)} | ${fmt(q.rate, 0).padStart(13)} ${fmt(q.p50).padStart(7)} ${fmt(q.p99).padStart(7)} | ` +
    `${fmt(p.rate, 0).padStart(13)} ${fmt(p.p50).padStart(7)} ${fmt(p.p99).padStart(7)} | ` +
    `${fmt(q.rate / p.rate, 2).padStart(10)} ${fmt(q.p99 / p.p99, 2).padStart(10)}`);
}
if (IDLE > 0) {
  const m = await idleMemory(IDLE);
  console.log(`# ${m.count} idle authenticated connections: service RSS ${(m.before / 1024).toFixed(1)} MiB -> ${(m.after / 1024).toFixed(1)} MiB, ` +
    `${(m.perConn / 1024).toFixed(1)} KiB per connection`);
}
