// Broadcast benchmark: N clients in one room (one nexus channel of
// quorvane-server, and a minimal Node `ws` broadcast server for comparison),
// both driven by the same load generator (qv-loadgen, built with the
// service: one epoll loop, cheap per frame, so that on a small machine the
// servers and not the generator are measured). Two tables, figures only,
// nothing asserted:
//  - fixed rate: each client sends once every `interval` ms for `seconds`;
//    delivered messages per second and delivery latency side by side;
//  - capacity at equal p99: the offered load is raised step by step until
//    p99 exceeds `budget` ms or less than 95 % of it is delivered; the
//    highest delivered rate that stayed within the budget is compared.
// Then the service's memory for 10,000 idle authenticated connections.
//
//   node server/bench/bench.mjs [--sizes 10,100,1000] [--interval 1000] [--seconds 10]
//        [--budget 50] [--step-seconds 3] [--idle 10000] [--sync full|normal] [--only fixed|capacity]
//        [--targets quorvane,ws-peer]
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';
import { startServer, registerAndLogin, Client, SERVER_BIN } from '../tests/harness.mjs';

const args = Object.fromEntries(process.argv.slice(2).reduce((acc, a, i, all) => {
  if (a.startsWith('--')) acc.push([a.slice(2), all[i + 1]]);
  return acc;
}, []));
const SIZES = (args.sizes || '10,100,1000').split(',').map(Number);
const INTERVAL = Number(args.interval || 1000);
const SECONDS = Number(args.seconds || 10);
const BUDGET = Number(args.budget || 50);
const STEP_SECONDS = Number(args['step-seconds'] || 3);
const IDLE = Number(args.idle ?? 10000);
const SYNC = args.sync || 'full';
const ONLY = args.only || '';
const TARGETS = (args.targets || 'quorvane,ws-peer').split(',');
// Latency is decoded on this many receivers; all of them count frames.
const SAMPLED = 20;

const HERE = dirname(fileURLToPath(import.meta.url));
const LOADGEN = join(dirname(SERVER_BIN), 'qv-loadgen');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function rssKiB(pid) {
  const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/);
  return m ? Number(m[1]) : NaN;
}

// Starts the generator on `clients` ([{ path, setup: [[text, reply]] }]);
// resolves once they are all set up, with run(rate, seconds) and close().
async function generator(port, clients) {
  const proc = spawn(LOADGEN, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: proc.stdout });
  const pending = [];
  lines.on('line', (l) => pending.shift()?.(JSON.parse(l)));
  const next = () => new Promise((resolve) => pending.push(resolve));
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  const failed = exited.then((code) => { throw new Error(`qv-loadgen exited with ${code}`); });
  failed.catch(() => {});
  proc.stdin.write(`${JSON.stringify({ port, sampled: SAMPLED, clients })}\n`);
  await Promise.race([next(), failed]);
  return {
    async run(rate, seconds) {
      proc.stdin.write(`${JSON.stringify({ rate, seconds, warmup: 1, drain: 1 })}\n`);
      const r = await Promise.race([next(), failed]);
      return { ...r, p50: r.p50 ?? NaN, p99: r.p99 ?? NaN };
    },
    async close() {
      proc.stdin.end(`${JSON.stringify({ quit: true })}\n`);
      await exited;
    },
  };
}

// A target under test: `open(n)` returns run(rate, seconds) over n clients
// ready to chat in one room, and close().
const quorvane = {
  name: 'quorvane',
  async open(n) {
    const srv = await startServer({ args: ['--sync', SYNC, '--max-frame-kb', '64'] });
    const users = [];
    for (let i = 0; i < n; i += 1) users.push(await registerAndLogin(srv.base, `bench_${n}_${i}`));
    const name = `Bench${n}`;
    const owner = await Client.connect(srv.base, users[0]);
    await owner.request({ type: 'cmd_create_nexus', name, is_public: true, category: 'general', description: '', icon_url: '' }, 'nexus_joined');
    await owner.close();
    for (const u of users.slice(1)) {
      const c = await Client.connect(srv.base, u);
      await c.request({ type: 'cmd_join_nexus', name }, 'nexus_joined');
      await c.close();
    }
    const gen = await generator(srv.port, users.map((u) => ({
      path: `/ws?username=${u.username}&status=online`,
      setup: [
        [JSON.stringify({ type: 'auth', token: u.token }), '"my_profile"'],
        [JSON.stringify({ type: 'switch_room', nexus: name, channel: '', force: true }), '"init_nexus"'],
      ],
    })));
    await sleep(1500);  // presence lists of the joins settle
    return {
      run: gen.run,
      async close() {
        await gen.close();
        await srv.stop();
      },
    };
  },
};

const peer = {
  name: 'ws-peer',
  async open(n) {
    const proc = spawn(process.execPath, [join(HERE, 'peer-server.mjs'), '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
    const port = await new Promise((resolve) => {
      let out = '';
      proc.stdout.on('data', (d) => { out += d; const m = out.match(/listening on (\d+)/); if (m) resolve(Number(m[1])); });
    });
    const gen = await generator(port, Array.from({ length: n }, () => ({ path: '/' })));
    return {
      run: gen.run,
      async close() {
        await gen.close();
        proc.kill();
      },
    };
  },
};

async function fixedRate(target, n) {
  const t = await target.open(n);
  try {
    return await t.run(1000 / INTERVAL, SECONDS);
  } finally {
    await t.close();
  }
}

// Raises the offered deliveries per second by half each step, from 10,000,
// until the budget is broken, then narrows the gap between the last step
// within it and the first beyond it by three halvings; returns the best
// result within the budget.
async function capacity(target, n) {
  const t = await target.open(n);
  let best = null;
  // A level fails only when two runs in a row break the budget: one stray
  // stall (a slow disk sync, a scheduling hiccup) must not end the search.
  const attempt = async (deliveries) => {
    for (let run = 0; run < 2; run += 1) {
      const r = await t.run(deliveries / (n * n), STEP_SECONDS);
      await sleep(500);
      if (r.p99 <= BUDGET && r.rate >= 0.95 * r.offered) {
        if (!best || r.rate > best.rate) best = r;
        return true;
      }
    }
    return false;
  };
  try {
    let low = 0;
    let high = 0;
    // (A server that drops a client under overload ends the search; the
    // best level so far stands.)
    for (let d = 10000; d <= 8e6; d *= 1.5) {
      if (!(await attempt(d))) { high = d; break; }
      low = d;
    }
    for (let i = 0; high && i < 3; i += 1) {
      const mid = (low + high) / 2;
      if (await attempt(mid)) low = mid; else high = mid;
    }
  } catch (e) {
    console.log(`# ${target.name}, ${n} clients: ${e.message}; capacity search ended`);
  } finally {
    await t.close().catch(() => {});
  }
  return best || { rate: 0, p50: NaN, p99: NaN };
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

// A target left out (--targets) shows n/a.
const measure = (how, target, n) => (TARGETS.includes(target.name) ? how(target, n) : { rate: NaN, p50: NaN, p99: NaN });
const fmt = (x, d = 1) => (Number.isFinite(x) ? x.toFixed(d) : 'n/a');
const row = (n, q, p) => `${String(n).padEnd(5)} | ${fmt(q.rate, 0).padStart(13)} ${fmt(q.p50).padStart(7)} ${fmt(q.p99).padStart(7)} | ` +
  `${fmt(p.rate, 0).padStart(13)} ${fmt(p.p50).padStart(7)} ${fmt(p.p99).padStart(7)} | ` +
  `${fmt(q.rate / p.rate, 2).padStart(10)} ${fmt(q.p99 / p.p99, 2).padStart(10)}`;
const HEAD = 'N     | quorvane msg/s  p50 ms  p99 ms | ws-peer msg/s  p50 ms  p99 ms | rate ratio  p99 ratio';

if (ONLY !== 'capacity') {
  console.log(`# fixed rate: each client sends every ${INTERVAL} ms for ${SECONDS} s; quorvane-server --sync ${SYNC}`);
  console.log(HEAD);
  for (const n of SIZES) console.log(row(n, await measure(fixedRate, quorvane, n), await measure(fixedRate, peer, n)));
}
if (ONLY !== 'fixed') {
  console.log(`# capacity: highest delivered rate with p99 <= ${BUDGET} ms and >= 95 % delivered (${STEP_SECONDS} s steps, x1.5, then 3 halvings)`);
  console.log(HEAD);
  for (const n of SIZES) console.log(row(n, await measure(capacity, quorvane, n), await measure(capacity, peer, n)));
}
if (IDLE > 0 && !ONLY) {
  const m = await idleMemory(IDLE);
  console.log(`# ${m.count} idle authenticated connections: service RSS ${(m.before / 1024).toFixed(1)} MiB -> ${(m.after / 1024).toFixed(1)} MiB, ` +
    `${(m.perConn / 1024).toFixed(1)} KiB per connection`);
}
