// Starts quorvane-server on a free loopback port with a fresh data directory
// and drives it as several users over REST and WebSocket.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const SERVER_BIN = process.env.QV_SERVER_BIN || join(root, 'build', 'server', 'quorvane-server');

export const PASSWORD = 'Secret1!pass';

export async function startServer({ args = [], dataDir } = {}) {
  const dir = dataDir || mkdtempSync(join(tmpdir(), 'qv-server-'));
  const proc = spawn(SERVER_BIN, ['--listen', '127.0.0.1:0', '--data', dir, '--password-hash-cost', 'minimum',
    '--login-rate', '100000', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/listening on http:\/\/127\.0\.0\.1:(\d+)/);
      if (m) resolve(Number(m[1]));
    });
    proc.on('exit', (code) => reject(new Error(`server exited with ${code}: ${stderr}`)));
  });
  const base = `http://127.0.0.1:${port}`;
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    port, base, dir, proc, exited,
    stderr: () => stderr,
    async stop({ keepData = false, signal = 'SIGTERM' } = {}) {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill(signal);
      await exited;
      if (!keepData) rmSync(dir, { recursive: true, force: true });
    },
  };
}

export async function api(base, method, path, { body, token, headers = {} } = {}) {
  const h = { ...headers };
  if (body !== undefined && typeof body !== 'string' && !(body instanceof FormData)) h['Content-Type'] = 'application/json';
  if (token) h.Authorization = `Bearer ${token}`;
  const res = await fetch(base + path, {
    method, headers: h,
    body: body === undefined ? undefined : (typeof body === 'string' || body instanceof FormData ? body : JSON.stringify(body)),
  });
  const text = await res.text();
  let json;
  try { json = JSON.parse(text); } catch { json = undefined; }
  return { status: res.status, text, json, headers: res.headers };
}

let counter = 0;
export function uniqueName(prefix = 'user') {
  counter += 1;
  return `${prefix}_${process.pid % 10000}_${counter}`;
}

export async function registerAndLogin(base, username = uniqueName()) {
  const reg = await api(base, 'POST', '/api/register', { body: { email: `${username}@example.test`, username, password: PASSWORD } });
  if (reg.status !== 201) throw new Error(`register ${username}: ${reg.status} ${reg.text}`);
  const login = await api(base, 'POST', '/api/login', { body: { username, password: PASSWORD } });
  if (login.status !== 200) throw new Error(`login ${username}: ${login.status} ${login.text}`);
  return { username, token: login.json.token };
}

// A socket client that records every message and lets tests wait on them.
export class Client {
  constructor(base, user, { status = 'online' } = {}) {
    this.user = user;
    this.messages = [];
    this.waiters = [];
    const url = `${base.replace('http', 'ws')}/ws?username=${encodeURIComponent(user.username)}&status=${status}`;
    this.ws = new WebSocket(url);
    this.closed = new Promise((resolve) => this.ws.on('close', resolve));
    this.ws.on('message', (data) => {
      const msg = JSON.parse(data.toString());
      this.messages.push(msg);
      for (const w of [...this.waiters]) {
        if (w.pred(msg)) {
          this.waiters.splice(this.waiters.indexOf(w), 1);
          clearTimeout(w.timer);
          w.resolve(msg);
        }
      }
    });
  }

  static async connect(base, user, opts) {
    const c = new Client(base, user, opts);
    await new Promise((resolve, reject) => { c.ws.once('open', resolve); c.ws.once('error', reject); });
    const profile = c.next('my_profile');
    c.send({ type: 'auth', token: user.token });
    await profile;
    return c;
  }

  send(obj) { this.ws.send(typeof obj === 'string' ? obj : JSON.stringify(obj)); }

  // Resolves with the first message (already received since `since`, or
  // arriving later) of that type (or one of those types) matching pred.
  next(type, pred = () => true, { since = this.messages.length, timeout = 5000 } = {}) {
    const types = Array.isArray(type) ? type : [type];
    const match = (m) => types.includes(m.type) && pred(m);
    const found = this.messages.slice(since).find(match);
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const w = { pred: match, resolve };
      w.timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(w), 1);
        reject(new Error(`${this.user.username}: no ${type} within ${timeout} ms; got ${JSON.stringify(this.messages.slice(since).map((m) => m.type))}`));
      }, timeout);
      this.waiters.push(w);
    });
  }

  // Sends a command and waits for the reply of the given type.
  async request(obj, replyType, pred) {
    const since = this.messages.length;
    this.send(obj);
    return this.next(replyType, pred, { since });
  }

  // The two sidebar refreshes are handled alike by the client.
  nextSync(pred, opts) { return this.next(['sync_sidebar', 'sync_friends'], pred, opts); }

  async switchRoom(nexus, channel, replyType) {
    return this.request({ type: 'switch_room', nexus, channel, force: true }, replyType);
  }

  // Sends a command expected to be refused; resolves with the error.
  async refused(obj) {
    return this.request(obj, 'error');
  }

  // True when no message of the type arrives while a round trip completes:
  // a ping-free probe (a refused command) bounds the wait by the socket's order.
  async nothingOf(type, since) {
    await this.refused({ type: 'no_such_command_probe' });
    return !this.messages.slice(since).some((m) => m.type === type);
  }

  close() { this.ws.close(); return this.closed; }
}
