// Uploads from the file button and from pasting, and voice notes recorded
// with Chromium's fake microphone.

import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './fixture.mjs';
import { openHome, enterMP, sentSince, toastLog, waitForToast } from './conversations-helpers.mjs';

let browser;
let app;

before(async () => {
  browser = await launchBrowser({ args: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'] });
});
after(async () => { await browser?.close(); });
afterEach(async () => { await app?.close(); });

function uploadRoute(failing = () => false) {
  let n = 0;
  return {
    'POST /api/upload': async (req) => {
      n += 1;
      if (failing(req)) return { status: 500, body: 'boom' };
      const name = /filename="([^"]+)"/.exec(req.body || '')?.[1] || 'x.bin';
      return { status: 200, body: `/api/files/up${n}-${name}` };
    },
  };
}

// Files are made in the page: sending 10 MB through the driver is slow on a
// busy machine and proves nothing more.
async function choose(page, selector, files) {
  await page.$eval(selector, (input, files) => {
    const dt = new DataTransfer();
    for (const f of files) dt.items.add(new File([new Uint8Array(f.size)], f.name, { type: f.type }));
    input.files = dt.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }, files);
}

const toastTexts = (page) => toastLog(page);

test('three chosen files, the second too large: two uploads in order, a warning for the second', async () => {
  app = await openHome(browser, { rest: uploadRoute() });
  const { page } = app;
  await enterMP(app, 'bob', []);
  const since = app.ws.sent.length;
  await choose(page, '#file-upload-mp', [
    { name: 'un.pdf', type: 'application/pdf', size: 12 },
    { name: 'gros.mp4', type: 'video/mp4', size: 10 * 1024 * 1024 + 1 },
    { name: 'trois.png', type: 'image/png', size: 3 },
  ]);
  const first = await app.ws.waitFor('chat', () => true, { since, timeout: 15000 });
  const second = await app.ws.waitFor('chat', (f) => f !== first, { since, timeout: 15000 });
  assert.deepEqual([first.content, second.content], ['/api/files/up1-un.pdf', '/api/files/up2-trois.png']);
  const uploads = app.rest.calls.filter((c) => c.path === '/api/upload');
  assert.equal(uploads.length, 2);
  for (const call of uploads) {
    assert.equal(call.headers.authorization, 'Bearer t0k');
    assert.match(call.headers['content-type'], /^multipart\/form-data/);
    assert.match(call.body, /name="file"/);
  }
  const toasts = await toastTexts(page);
  assert.ok(toasts.some(([t, m]) => t === '⚠️ Fichier trop volumineux' && m === 'gros.mp4 dépasse la limite de 10 Mo.'), JSON.stringify(toasts));
  assert.ok(toasts.some(([t, m]) => t === 'Envoi en cours...' && m === 'Votre fichier est en route vers le serveur 🚀'));
  assert.equal(await page.inputValue('#file-upload-mp'), '', 'the chooser is emptied so the same file can be chosen again');
});

test('a failed upload shows the error and sends nothing, the next file still goes', async () => {
  app = await openHome(browser, { rest: uploadRoute((req) => /mauvais/.test(req.body || '')) });
  const { page } = app;
  await enterMP(app, 'bob', []);
  const since = app.ws.sent.length;
  await page.setInputFiles('#file-upload-mp', [
    { name: 'mauvais.txt', mimeType: 'text/plain', buffer: Buffer.from('a') },
    { name: 'bon.txt', mimeType: 'text/plain', buffer: Buffer.from('b') },
  ]);
  const sent = await app.ws.waitFor('chat', () => true, { since, timeout: 15000 });
  assert.equal(sent.content, '/api/files/up2-bon.txt');
  assert.equal(sentSince(app, since, 'chat').length, 1);
  const toasts = await toastTexts(page);
  assert.ok(toasts.some(([t, m]) => t === '❌ Erreur upload' && m === "Erreur d'envoi"), JSON.stringify(toasts));
});

async function paste(page, files) {
  await page.evaluate((files) => {
    const dt = new DataTransfer();
    for (const f of files) dt.items.add(new File([new Uint8Array(f.size)], f.name, { type: f.type }));
    const target = document.getElementById('mp-chat-input');
    target.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  }, files);
}

test('pasting files: sent from a conversation, refused above 5 MB, explained at home', async () => {
  app = await openHome(browser, { rest: uploadRoute() });
  const { page } = app;
  await page.evaluate(() => switchNexus('Accueil'));
  await paste(page, [{ name: 'a.png', type: 'image/png', size: 10 }]);
  await waitForToast(page, 'Info');
  assert.ok((await toastTexts(page)).some(([t, m]) => t === 'Info' && m === 'Ouvrez une discussion pour coller ce fichier.'));
  assert.equal(app.rest.calls.filter((c) => c.path === '/api/upload').length, 0);

  await enterMP(app, 'bob', []);
  const since = app.ws.sent.length;
  await paste(page, [{ name: 'colle.png', type: 'image/png', size: 10 }, { name: 'enorme.png', type: 'image/png', size: 5 * 1024 * 1024 + 1 }]);
  const sent = await app.ws.waitFor('chat', () => true, { since, timeout: 15000 });
  assert.equal(sent.content, '/api/files/up1-colle.png');
  assert.ok((await toastTexts(page)).some(([t, m]) => t === '⚠️ Fichier trop volumineux' && m === 'Le fichier collé dépasse la limite de 5 Mo.'));
  assert.equal(app.rest.calls.filter((c) => c.path === '/api/upload').length, 1);
});

test('a voice note records while the button is held, then uploads as voice_message.weba', async () => {
  app = await openHome(browser, { rest: uploadRoute() });
  const { page } = app;
  await enterMP(app, 'bob', []);
  const since = app.ws.sent.length;
  const button = page.locator('#home-chat-area .btn-voice-msg');
  const box = await button.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.waitForSelector('#home-chat-area .btn-voice-msg.recording-pulse');
  await page.waitForFunction(() => _voiceNoteRecorder && _voiceNoteRecorder.state === 'recording');
  await page.mouse.up();
  assert.equal(await page.locator('#home-chat-area .btn-voice-msg.recording-pulse').count(), 0);
  const sent = await app.ws.waitFor('chat', () => true, { since, timeout: 15000 });
  assert.equal(sent.content, '/api/files/up1-voice_message.weba');
  const call = app.rest.calls.find((c) => c.path === '/api/upload');
  assert.match(call.body, /filename="voice_message\.weba"/);
  assert.match(call.body, /Content-Type: audio\/webm/);
  await page.waitForFunction(() => !document.querySelector('#home-chat-area .btn-voice-msg.recording-pulse'));
});

test('a refused microphone shows the error and records nothing', async () => {
  app = await openHome(browser, { rest: uploadRoute() });
  const { page } = app;
  await enterMP(app, 'bob', []);
  await page.evaluate(() => {
    navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
  });
  await page.locator('#home-chat-area .btn-voice-msg').dispatchEvent('mousedown');
  await waitForToast(page, '❌ Micro indisponible');
  assert.ok((await toastTexts(page)).some(([t, m]) => t === '❌ Micro indisponible' && m === 'Vérifiez vos permissions micro.'));
  await page.locator('#home-chat-area .btn-voice-msg').dispatchEvent('mouseup');
  assert.equal(await page.locator('.recording-pulse').count(), 0);
  assert.equal(app.rest.calls.filter((c) => c.path === '/api/upload').length, 0);
});
