// End-to-end set-up: the real service on a free loopback port with a fresh
// data directory, and Chromium pages of the real client served by it. Every
// request to another origin (web fonts, the emoji picker's CDN) is aborted:
// test machines have no internet.
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';
import { startServer, api, PASSWORD } from '../../server/tests/harness.mjs';

export { startServer, api, PASSWORD };

export const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic'];

export function launch() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
}

// Starts a service and a browser before the file's tests and stops both
// after them; the returned object's `srv` and `browser` are set by then.
export function serviceAndBrowser() {
  const env = { srv: null, browser: null };
  before(async () => {
    env.srv = await startServer();
    env.browser = await launch();
  });
  after(async () => {
    await env.browser?.close();
    await env.srv?.stop();
  });
  return env;
}

// A fresh browser profile showing the client from the service origin.
export async function openPage(browser, base) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.route((url) => !url.href.startsWith(base), (route) => route.abort());
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(base + '/');
  return { page, context, errors };
}

export async function login(page, username, password = PASSWORD) {
  await page.locator('#login-id').fill(username);
  await page.locator('#login-pwd').fill(password);
  await page.locator('#form-login').getByRole('button', { name: 'Se connecter' }).click();
  await page.locator('#app-layout').waitFor({ state: 'visible' });
}

// `from` types `text` into the composer and sends it; resolves once `to`
// shows it in the timeline.
export async function say(from, to, text, { input = '#chat-input', box = '#chat-box' } = {}) {
  await from.page.locator(input).fill(text);
  await from.page.locator(input).press('Enter');
  await to.page.locator(box).getByText(text).waitFor();
}
