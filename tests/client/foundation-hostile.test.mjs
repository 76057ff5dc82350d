// Text from users and from the service is shown literally: markup, attribute
// and address payloads never run and never become elements.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openClient, HOSTILE, assertNoPwn } from './fixture.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const TEXTS = HOSTILE.map((h) => h.text);

// Fires the events that attribute payloads wait for, on every element.
async function provoke(page) {
  await page.evaluate(() => {
    for (const el of document.querySelectorAll('body *')) {
      el.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
      el.dispatchEvent(new FocusEvent('focus'));
    }
  });
  await new Promise((r) => setTimeout(r, 200));
}

// Elements that no text of ours should ever produce inside the checked area.
async function injected(page, selector) {
  return page.$$eval(`${selector} :is(img, script, svg, iframe, b, style, a[href^="javascript"], [onerror], [onmouseover], [onfocus], [onload])`,
    (els) => els.map((e) => e.outerHTML));
}

test('toasts, dialogs and avatars show hostile texts literally', async () => {
  const app = await openClient(browser, {});
  try {
    for (const h of HOSTILE) {
      const shown = await app.page.evaluate((text) => {
        document.getElementById('toast-container').replaceChildren();
        showToast(text, text, text, null, 'info');
        showToast(text, text, '', null);
        const toasts = [...document.querySelectorAll('.toast')];
        showConfirm(text, text, null, true);
        const confirm = [document.getElementById('modal-confirm-title').textContent, document.getElementById('modal-confirm-message').textContent];
        closeModal();
        showPrompt(text, text, text, text, null);
        const prompt = [document.getElementById('modal-prompt-title').textContent, document.getElementById('modal-prompt-message').textContent,
          document.getElementById('modal-prompt-input').value, document.getElementById('modal-prompt-input').placeholder];
        closeModal();
        const holder = document.createElement('div');
        holder.id = 'avatar-probe';
        holder.innerHTML = getAvatarHTML(text, text) + getAvatarHTML('', text);
        document.body.appendChild(holder);
        return {
          toasts: toasts.map((t) => [t.querySelector('.toast-title').textContent, t.querySelector('.toast-message').textContent]),
          avatarStyle: toasts[0].querySelector('.toast-avatar').style.length,
          confirm,
          prompt,
          probe: [holder.children.length, holder.children[0].style.length, holder.children[1].textContent],
        };
      }, h.text);
      assert.deepEqual(shown.toasts, [[h.text, h.text], [h.text, h.text]], h.name);
      assert.ok(shown.avatarStyle <= 1, `${h.name}: the avatar address stays one style value`);
      assert.deepEqual(shown.confirm, [h.text, h.text], h.name);
      assert.deepEqual(shown.prompt, [h.text, h.text, h.text, h.text], h.name);
      assert.deepEqual([shown.probe[0], shown.probe[1] <= 1, shown.probe[2]], [2, true, h.text.slice(0, 2).toUpperCase()], h.name);
      await provoke(app.page);
      assert.deepEqual(await injected(app.page, '#toast-container'), [], h.name);
      assert.deepEqual(await injected(app.page, '#modal-overlay'), [], h.name);
      assert.deepEqual(await injected(app.page, '#avatar-probe'), [], h.name);
      await app.page.evaluate(() => document.getElementById('avatar-probe').remove());
      await assertNoPwn(app.page);
    }
  } finally {
    await app.close();
  }
});

test('service texts: error frames, login and registration refusals', async () => {
  let i = 0;
  // Paused clock: toasts must not expire while a slow machine collects them.
  const app = await openClient(browser, {
    session: { username: 'alice', token: 't' },
    home: false,
    clock: { paused: true },
    rest: {
      'POST /api/login': async () => ({ status: 401, body: TEXTS[i] }),
      'POST /api/register': async () => ({ status: 400, body: TEXTS[i] }),
    },
  });
  try {
    await app.ws.waitFor('auth');
    for (i = 0; i < TEXTS.length; i++) {
      const text = TEXTS[i];
      await app.page.evaluate(() => document.getElementById('toast-container').replaceChildren());
      app.ws.push({ type: 'error', message: text });
      await app.page.waitForSelector('.toast');
      await app.page.evaluate(() => {
        document.getElementById('login-id').value = 'alice';
        document.getElementById('login-pwd').value = 'x';
        document.getElementById('reg-email').value = 'a@b.c';
        document.getElementById('reg-username').value = 'alice';
        document.getElementById('reg-pwd').value = 'Abcdefg1!';
        return Promise.all([attemptLogin(), attemptRegister()]);
      });
      const messages = await app.page.$$eval('.toast', (els) => els.map((t) => [t.querySelector('.toast-title').textContent, t.querySelector('.toast-message').textContent]));
      assert.deepEqual(messages.sort(), [['❌ Connexion refusée', text], ['❌ Erreur', text], ['❌ Erreur inscription', text]].sort(), HOSTILE[i].name);
      await provoke(app.page);
      assert.deepEqual(await injected(app.page, '#toast-container'), [], HOSTILE[i].name);
      await assertNoPwn(app.page);
    }
  } finally {
    await app.close();
  }
});

test('changelog fields show as typed', async () => {
  const entries = HOSTILE.map((h, n) => ({ id: n + 1, version: h.text, title: h.text, body: `${h.text}\n${h.text}`, created_at: h.text }));
  const app = await openClient(browser, {
    session: { username: 'alice', token: 't', is_admin: true },
    home: false,
    rest: { 'GET /api/changelog': async () => ({ status: 200, json: { entries } }) },
  });
  try {
    await app.ws.waitFor('switch_room');
    await app.page.evaluate(() => openRoadmap());
    await app.page.waitForSelector('.changelog-card', { state: 'attached' });
    const cards = await app.page.$$eval('.changelog-card', (els) => els.map((c) => [
      c.querySelector('.changelog-version').textContent,
      c.querySelector('.changelog-title').textContent,
      [...c.querySelector('.changelog-body').childNodes].map((n) => (n.nodeType === 3 ? n.textContent : n.tagName)),
    ]));
    assert.deepEqual(cards, HOSTILE.map((h) => [h.text, h.text, [h.text, 'BR', h.text]]));
    await app.page.evaluate(() => {
      document.getElementById('app-layout').style.display = 'flex';
      document.querySelector('#changelog-1 [data-cl-action="edit"]').click();
    });
    const edit = await app.page.evaluate(() => ['edit-cl-version', 'edit-cl-title', 'edit-cl-body'].map((id) => document.getElementById(id).value));
    assert.deepEqual(edit, [HOSTILE[0].text, HOSTILE[0].text, `${HOSTILE[0].text}\n${HOSTILE[0].text}`]);
    await provoke(app.page);
    assert.deepEqual(await injected(app.page, '#changelog-list'), []);
    assert.deepEqual(await injected(app.page, '#changelog-edit-layer'), []);
    await assertNoPwn(app.page);
  } finally {
    await app.close();
  }
});

test('saved account names and addresses show as typed in the settings and the chooser', async () => {
  const profiles = HOSTILE.map((h, n) => ({ username: h.text, display_name: n % 2 ? h.text : '', avatar: n % 3 ? h.text : '', token: `tok-${n}` }));
  const app = await openClient(browser, {
    session: { username: HOSTILE[0].text, display_name: HOSTILE[1].text, token: 'tok-current' },
    home: false,
    localStorage: { quorvane_profiles: JSON.stringify(profiles) },
  });
  try {
    await app.ws.waitFor('switch_room');
    await app.page.evaluate(() => { switchProfile(); switchSettings(); switchSettingsTab('profiles'); });
    const settings = await app.page.$$eval('#settings-profiles-list .account-card', (els) => els.map((c) => [
      c.getAttribute('data-username'), c.querySelector('.account-name').firstChild.textContent, c.querySelector('.account-sub').textContent,
      c.querySelector('.profile-avatar').style.length,
    ]));
    const chooser = await app.page.$$eval('#profiles-list-container .profile-tile[data-username]', (els) => els.map((t) => [
      t.getAttribute('data-username'), t.querySelector('.profile-tile-name').textContent,
    ]));
    // switchProfile saved the current account under its own name, replacing the first record.
    const saved = JSON.parse(await app.page.evaluate(() => localStorage.getItem('quorvane_profiles')));
    assert.deepEqual(settings.map(([u, name, sub]) => [u, name, sub]), saved.map((p) => [
      p.username, p.display_name || p.username, p.token === 'tok-current' ? 'Profil actuellement utilisé.' : `@${p.username}`,
    ]));
    assert.ok(settings.every(([, , , styles]) => styles <= 1), 'avatar addresses stay one style value');
    assert.deepEqual(chooser, saved.map((p) => [p.username, p.display_name || p.username]));

    await app.page.evaluate(() => toggleManageProfiles());
    await provoke(app.page);
    assert.deepEqual(await injected(app.page, '#settings-profiles-list'), []);
    assert.deepEqual(await injected(app.page, '#profiles-list-container'), []);
    await assertNoPwn(app.page);

    // Removing by a hostile name removes exactly that record.
    await app.page.evaluate((name) => removeProfile(name), HOSTILE[3].text);
    const after = JSON.parse(await app.page.evaluate(() => localStorage.getItem('quorvane_profiles')));
    assert.deepEqual(after.map((p) => p.username), saved.map((p) => p.username).filter((u) => u !== HOSTILE[3].text));
  } finally {
    await app.close();
  }
});
