// UI kit: toasts, dialogs, modals, avatars, escaping, time helpers and theme.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openClient, assertAxeClean } from './fixture.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

// Counts notification tones by wrapping the audio context constructor.
async function countTones(page) {
  await page.evaluate(() => {
    window.__tones = 0;
    const Real = window.AudioContext;
    window.AudioContext = function (...args) { window.__tones += 1; return new Real(...args); };
  });
}

test('toasts: kinds, icons, initials, sound except for errors', async () => {
  const app = await openClient(browser, {});
  try {
    await countTones(app.page);
    const cases = [
      { kind: 'success', left: '✅', tone: 1 },
      { kind: 'error', left: '❌', tone: 0 },
      { kind: 'warning', left: '⚠️', tone: 1 },
      { kind: 'info', left: 'ℹ️', tone: 1 },
      { kind: undefined, left: 'ÉM', tone: 1 },
    ];
    for (const c of cases) {
      const result = await app.page.evaluate((kind) => {
        document.getElementById('toast-container').replaceChildren();
        const before = window.__tones;
        showToast('émilie', 'Salut', '', null, kind);
        const t = document.querySelector('.toast');
        const initials = t.querySelector('.avatar-initials');
        return {
          cls: t.className,
          left: t.querySelector('.toast-left').textContent,
          color: initials ? getComputedStyle(initials).backgroundColor : null,
          tones: window.__tones - before,
          close: t.querySelector('.toast-close').title,
        };
      }, c.kind);
      assert.equal(result.cls, c.kind ? `toast toast-${c.kind}` : 'toast');
      assert.equal(result.left, c.left);
      assert.equal(result.tones, c.tone, `tone for ${c.kind}`);
      assert.equal(result.close, 'Fermer');
      if (!c.kind) assert.equal(result.color, 'rgb(59, 165, 93)', 'é (233) % 8 = 1 gives #3ba55d');
    }
  } finally {
    await app.close();
  }
});

test('toasts stack newest on top and each expires 5 s after its own creation', async () => {
  const app = await openClient(browser, { clock: { paused: true } });
  try {
    await app.page.evaluate(() => showToast('Premier', 'a', '', null, 'info'));
    await app.page.clock.runFor(2000);
    await app.page.evaluate(() => showToast('Second', 'b', '', null, 'info'));
    const order = await app.page.evaluate(() => [...document.querySelectorAll('.toast')]
      .map((t) => ({ title: t.querySelector('.toast-title').textContent, top: t.getBoundingClientRect().top })));
    assert.equal(order.length, 2);
    const second = order.find((t) => t.title === 'Second');
    const first = order.find((t) => t.title === 'Premier');
    assert.ok(second.top < first.top, 'the newer toast sits above the older');

    const titles = () => app.page.$$eval('.toast-title', (els) => els.map((e) => e.textContent));
    await app.page.clock.runFor(2999);
    assert.deepEqual(await titles(), ['Premier', 'Second']);
    await app.page.clock.runFor(1);
    assert.deepEqual(await titles(), ['Second']);
    await app.page.clock.runFor(1999);
    assert.deepEqual(await titles(), ['Second']);
    await app.page.clock.runFor(1);
    assert.deepEqual(await titles(), []);
  } finally {
    await app.close();
  }
});

test('toast close button removes without the action; a click runs the action then removes', async () => {
  // A paused clock keeps the toasts from expiring on a slow machine.
  const app = await openClient(browser, { clock: { paused: true } });
  try {
    await app.page.evaluate(() => {
      window.__clicks = 0;
      showToast('A', 'a', '', () => { window.__clicks += 1; });
      showToast('B', 'b', '', () => { window.__clicks += 10; });
    });
    await app.page.click('.toast:nth-child(1) .toast-close');
    assert.equal(await app.page.evaluate(() => window.__clicks), 0);
    await app.page.click('.toast .toast-content');
    assert.equal(await app.page.evaluate(() => window.__clicks), 10);
    assert.equal(await app.page.locator('.toast').count(), 0);
  } finally {
    await app.close();
  }
});

test('a toast avatar address stays one style value', async () => {
  const app = await openClient(browser, {});
  try {
    const bg = await app.page.evaluate(() => {
      showToast('A', 'a', "/img/it's (1).png", null);
      return document.querySelector('.toast-avatar').style.backgroundImage;
    });
    assert.equal(bg, 'url("/img/it%27s %281%29.png")');
  } finally {
    await app.close();
  }
});

test('a confirm callback can open a second confirm, which stays open', async () => {
  const app = await openClient(browser, {});
  try {
    await app.page.evaluate(() => {
      window.__ran = [];
      showConfirm('Premier', 'ligne 1\nligne 2', () => {
        window.__ran.push('first');
        showConfirm('Second', 'Sûr ?', () => window.__ran.push('second'), true);
      });
    });
    assert.equal(await app.page.isVisible('#modal-confirm'), true);
    assert.equal(await app.page.evaluate(() => document.getElementById('modal-confirm-ok').classList.contains('btn-danger')), false);
    const lines = await app.page.evaluate(() => document.getElementById('modal-confirm-message').getBoundingClientRect().height);
    await app.page.click('#modal-confirm-ok');
    assert.deepEqual(await app.page.evaluate(() => window.__ran), ['first']);
    assert.equal(await app.page.isVisible('#modal-confirm'), true);
    assert.equal(await app.page.textContent('#modal-confirm-title'), 'Second');
    assert.equal(await app.page.evaluate(() => document.getElementById('modal-confirm-ok').classList.contains('btn-danger')), true);
    assert.ok(lines > 30, 'line breaks in the message are shown');
    await app.page.click('#modal-confirm-ok');
    assert.deepEqual(await app.page.evaluate(() => window.__ran), ['first', 'second']);
    assert.equal(await app.page.isVisible('#modal-overlay'), false);
  } finally {
    await app.close();
  }
});

test('cancelling a confirm runs nothing; the callback runs at most once', async () => {
  const app = await openClient(browser, {});
  try {
    await app.page.evaluate(() => { window.__n = 0; showConfirm('T', 'M', () => { window.__n += 1; }); });
    await app.page.click('#modal-confirm button:has-text("Annuler")');
    assert.equal(await app.page.isVisible('#modal-overlay'), false);
    assert.equal(await app.page.evaluate(() => window.__n), 0);
    await app.page.evaluate(() => showConfirm('T', 'M', () => { window.__n += 1; }));
    await app.page.click('#modal-confirm-ok');
    await app.page.evaluate(() => _confirmOk());
    assert.equal(await app.page.evaluate(() => window.__n), 1);
  } finally {
    await app.close();
  }
});

test('prompt: defaults, focus after 80 ms, Enter confirms with the untrimmed text', async () => {
  const app = await openClient(browser, { clock: { paused: true } });
  try {
    await app.page.evaluate(() => showPrompt('Renommer', 'Nouveau nom', 'ancien', 'Nom…', (v) => { window.__got = v; }));
    assert.equal(await app.page.inputValue('#modal-prompt-input'), 'ancien');
    assert.equal(await app.page.getAttribute('#modal-prompt-input', 'placeholder'), 'Nom…');
    assert.equal(await app.page.evaluate(() => document.activeElement.id), '');
    await app.page.clock.runFor(80);
    assert.equal(await app.page.evaluate(() => document.activeElement.id), 'modal-prompt-input');
    await app.page.fill('#modal-prompt-input', '  deux espaces  ');
    await app.page.press('#modal-prompt-input', 'Enter');
    assert.equal(await app.page.evaluate(() => window.__got), '  deux espaces  ');
    assert.equal(await app.page.isVisible('#modal-prompt'), false);

    await app.page.evaluate(() => showPrompt('T', 'M', undefined, undefined, (v) => { window.__got2 = v; }));
    assert.equal(await app.page.inputValue('#modal-prompt-input'), '');
    await app.page.click('#modal-prompt button:has-text("Annuler")');
    assert.equal(await app.page.evaluate(() => window.__got2), undefined);
  } finally {
    await app.close();
  }
});

test('modals: open by name, unknown names are ignored, close hides every card', async () => {
  const app = await openClient(browser, {});
  try {
    await app.page.evaluate(() => openModal('create-group'));
    assert.equal(await app.page.isVisible('#modal-overlay'), true);
    assert.equal(await app.page.isVisible('#modal-create-group'), true);
    await app.page.evaluate(() => openModal('does-not-exist'));
    await app.page.click('#modal-overlay', { position: { x: 5, y: 5 } });
    assert.equal(await app.page.isVisible('#modal-create-group'), true, 'a click on the backdrop closes nothing');
    await app.page.evaluate(() => { openModal('create-post'); closeModal(); });
    const visible = await app.page.evaluate(() => [...document.querySelectorAll('#modal-overlay > [id^="modal-"], #modal-nexus-settings')]
      .filter((el) => getComputedStyle(el).display !== 'none').map((el) => el.id));
    assert.deepEqual(visible, []);
    assert.equal(await app.page.isVisible('#modal-overlay'), false);
    await app.page.evaluate(() => showConfirm('Titre', 'Message', null));
    assert.equal(await app.page.isVisible('#modal-confirm-title'), true, 'inner parts of a card survive closing');
  } finally {
    await app.close();
  }
});

test('escapeHtml, escapeHTML and formatTime', async () => {
  const app = await openClient(browser, {});
  try {
    const r = await app.page.evaluate(() => ({
      esc: escapeHtml(`<a href="x">&'</a>`),
      same: escapeHTML === escapeHtml,
      empty: [escapeHtml(''), escapeHtml(null), escapeHtml(undefined)],
      time: formatTime('2026-03-04T07:05:00'),
      bad: formatTime('nope') === formatTime(null),
    }));
    assert.equal(r.esc, `&lt;a href=&quot;x&quot;&gt;&amp;'&lt;/a&gt;`);
    assert.equal(r.same, true);
    assert.deepEqual(r.empty, ['', '', '']);
    assert.equal(r.time, '07:05');
    assert.equal(r.bad, true);
  } finally {
    await app.close();
  }
});

test('timeAgo boundaries', async () => {
  const app = await openClient(browser, { clock: { time: '2026-06-01T12:00:00Z', paused: true } });
  try {
    // The paused clock stands 1 s after the given time.
    const now = Date.parse('2026-06-01T12:00:01Z');
    const ago = (s) => new Date(now - s * 1000).toISOString().replace('Z', '');
    const cases = [
      [ago(0), "À l'instant"], [ago(60), "À l'instant"], [ago(61), '1min'], [ago(45 * 60), '45min'],
      [ago(3600), '60min'], [ago(3601), '1h'], [ago(36 * 3600), '1j'], [ago(2 * 86400 + 5), '2j'],
      [ago(40 * 86400), '1M'], [ago(400 * 86400), '1A'], ['not a date', "À l'instant"],
    ];
    const got = await app.page.evaluate((list) => list.map(([d]) => timeAgo(d)), cases);
    assert.deepEqual(got, cases.map(([, want]) => want));
  } finally {
    await app.close();
  }
});

test('avatars: image with file token rule, initials on the palette, nothing without both', async () => {
  const app = await openClient(browser, {});
  try {
    const r = await app.page.evaluate(() => {
      const out = {};
      currentFileToken = '';
      out.noToken = getAvatarHTML('  /api/files/u/a.png ', 'x');
      currentFileToken = 'ft9';
      out.withToken = getAvatarHTML('/api/files/u/a.png', 'x');
      out.outside = getAvatarHTML('https://img.example/a.png', 'x');
      out.empty = getAvatarHTML('', '');
      const holder = document.createElement('div');
      holder.innerHTML = getAvatarHTML('', 'émile');
      document.body.appendChild(holder);
      const el = holder.firstElementChild;
      out.initials = [el.textContent, getComputedStyle(el).backgroundColor];
      holder.innerHTML = getAvatarHTML('', 'zoe');
      out.zoe = getComputedStyle(holder.firstElementChild).backgroundColor;
      holder.remove();
      return out;
    });
    assert.match(r.noToken, /url\('\/api\/files\/u\/a\.png'\)/);
    assert.match(r.withToken, /url\('\/api\/files\/u\/a\.png\?token=ft9'\)/);
    assert.doesNotMatch(r.outside, /token/);
    assert.equal(r.empty, '');
    assert.deepEqual(r.initials, ['ÉM', 'rgb(59, 165, 93)']);
    assert.equal(r.zoe, 'rgb(250, 166, 26)', 'z (122) % 8 = 2 gives #faa61a');
  } finally {
    await app.close();
  }
});

test('theme follows the system until a choice is stored', async () => {
  const app = await openClient(browser, { colorScheme: 'light' });
  try {
    const theme = () => app.page.evaluate(() => [document.documentElement.getAttribute('data-theme'), document.getElementById('theme-btn').textContent]);
    assert.deepEqual(await theme(), ['light', '🌙']);
    await app.page.emulateMedia({ colorScheme: 'dark' });
    await app.page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark');
    assert.deepEqual(await theme(), ['dark', '☀️']);

    // The button lives in the application layout, hidden before sign-in.
    await app.page.evaluate(() => document.getElementById('theme-btn').click());
    assert.deepEqual(await theme(), ['light', '🌙']);
    assert.equal(await app.page.evaluate(() => localStorage.getItem('quorvane_theme')), 'light');
    await app.page.emulateMedia({ colorScheme: 'light' });
    await app.page.emulateMedia({ colorScheme: 'dark' });
    await app.page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.deepEqual(await theme(), ['light', '🌙'], 'a stored choice ignores the system');

    const bg = await app.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--bg-base').trim());
    assert.equal(bg, '#f4f2ee');
  } finally {
    await app.close();
  }
});

test('a stored theme wins over the system at load; the theme button turns then settles', async () => {
  const app = await openClient(browser, { colorScheme: 'light', theme: 'dark', clock: { paused: true } });
  try {
    assert.equal(await app.page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'dark');
    await app.page.evaluate(() => toggleTheme());
    assert.match(await app.page.evaluate(() => document.getElementById('theme-btn').style.transform), /rotate\(360deg\) scale\(1\.15\)/);
    await app.page.clock.runFor(350);
    assert.equal(await app.page.evaluate(() => document.getElementById('theme-btn').style.transform), '');
  } finally {
    await app.close();
  }
});

test('work and school accounts get the warm-grey palette with the theme accent', async () => {
  const app = await openClient(browser, { theme: 'dark' });
  try {
    const vars = await app.page.evaluate(() => {
      document.body.classList.add('pro-theme');
      const cs = getComputedStyle(document.body);
      return [cs.getPropertyValue('--bg-base').trim(), cs.getPropertyValue('--accent').trim()];
    });
    assert.deepEqual(vars, ['#eeebe6', '#35b58e']);
  } finally {
    await app.close();
  }
});

test('setMobActive and copyInviteCode', async () => {
  const app = await openClient(browser, {});
  try {
    const active = await app.page.evaluate(() => {
      setMobActive('mob-btn-messages');
      const a = [...document.querySelectorAll('.mob-nav-btn.active')].map((b) => b.id);
      setMobActive('nope');
      return [a, document.querySelectorAll('.mob-nav-btn.active').length];
    });
    assert.deepEqual(active, [['mob-btn-messages'], 0]);
    await app.page.evaluate(() => copyInviteCode('AUCUN'));
    assert.equal(await app.page.textContent('.toast-title'), '⚠️ Code indisponible');
    assert.equal(await app.page.textContent('.toast-message'), "Ce serveur n'a pas de code d'invitation.");
  } finally {
    await app.close();
  }
});

test('screens, settings and changelog have named controls and labelled fields (axe)', async () => {
  const app = await openClient(browser, {
    session: { username: 'alice', token: 't', display_name: 'Alice', is_admin: true },
    home: false,
    localStorage: { quorvane_profiles: JSON.stringify([{ username: 'bob', display_name: 'Bob', token: 'x' }]) },
    rest: { 'GET /api/changelog': async () => ({ status: 200, json: { entries: [{ id: 1, version: 'v1', title: 'T', body: 'B' }] } }) },
  });
  try {
    await app.ws.waitFor('switch_room');
    const steps = [
      ['#login-screen', () => { document.getElementById('loading-screen').style.display = 'none'; document.getElementById('login-screen').classList.add('active'); }],
      ['#login-screen', () => toggleAuth('register')],
      ['#settings-view', () => { document.getElementById('login-screen').classList.remove('active'); document.getElementById('app-layout').style.display = 'flex'; switchSettings(); }],
      ['#settings-view', () => switchSettingsTab('voice')],
      ['#settings-view', () => switchSettingsTab('profiles')],
      ['#profiles-screen', () => switchProfile()],
      ['#roadmap-view', () => { document.getElementById('profiles-screen').classList.remove('active'); return openRoadmap(); }],
      ['#modal-overlay', () => showPrompt('Titre', 'Message', '', '', null)],
    ];
    await assertAxeClean(app.page, steps, ['button-name', 'label', 'image-alt', 'link-name', 'select-name', 'aria-valid-attr', 'duplicate-id-aria']);
  } finally {
    await app.close();
  }
});

// Half a minute of 8 kHz mono 16-bit silence: long enough that no player
// reaches its end during the test, even on a slow machine.
function silentWav(seconds = 30) {
  const rate = 8000;
  const data = Buffer.alloc(rate * 2 * seconds);
  const header = Buffer.alloc(44);
  header.write('RIFF', 0); header.writeUInt32LE(36 + data.length, 4); header.write('WAVE', 8);
  header.write('fmt ', 12); header.writeUInt32LE(16, 16); header.writeUInt16LE(1, 20); header.writeUInt16LE(1, 22);
  header.writeUInt32LE(rate, 24); header.writeUInt32LE(rate * 2, 28); header.writeUInt16LE(2, 32); header.writeUInt16LE(16, 34);
  header.write('data', 36); header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

test('audio players: one plays at a time, a paused one resumes where it stopped', async () => {
  const wav = silentWav();
  const app = await openClient(browser, {
    rest: { 'GET /api/files/*': async () => ({ status: 200, contentType: 'audio/wav', body: wav }) },
  });
  try {
    const ids = await app.page.evaluate(() => {
      document.getElementById('login-screen').classList.remove('active');
      currentFileToken = 'ft';
      const box = document.createElement('div');
      box.id = 'players';
      box.innerHTML = buildAudioPlayer('/api/files/a.wav') + buildAudioPlayer('/api/files/b.wav');
      document.body.appendChild(box);
      return [...box.querySelectorAll('.ap')].map((p) => p.id);
    });
    for (const id of ids) assert.match(id, /^ap_[0-9a-z]{7}$/);
    assert.equal(await app.page.evaluate(() => document.querySelectorAll('#_ap_style').length), 1);
    assert.equal(await app.page.textContent(`#${ids[0]} .ap-time`), '0:00 / 0:00');

    const btn = (id) => app.page.textContent(`#${id} .ap-btn`);
    await app.page.click(`#${ids[0]} .ap-btn`);
    await app.page.waitForFunction((id) => _audioInstances[id] && _audioInstances[id].currentTime > 0.2, ids[0]);
    assert.equal(await btn(ids[0]), '⏸');
    assert.equal(await app.page.evaluate((id) => _audioInstances[id].src, ids[0]), 'https://quorvane.test/api/files/a.wav?token=ft');
    await app.page.waitForFunction((id) => document.querySelector(`#${id} .ap-time`).textContent === '0:00 / 0:30'
      && parseFloat(document.querySelector(`#${id} .ap-fill`).style.width) > 0, ids[0]);

    await app.page.click(`#${ids[1]} .ap-btn`);
    await app.page.waitForFunction((id) => !_audioInstances[id].paused, ids[1]);
    assert.deepEqual([await btn(ids[0]), await btn(ids[1])], ['▶', '⏸']);
    const stoppedAt = await app.page.evaluate((id) => _audioInstances[id].paused && _audioInstances[id].currentTime, ids[0]);
    assert.ok(stoppedAt > 0.2, 'the first player was paused, not reset');

    await app.page.click(`#${ids[0]} .ap-btn`);
    assert.deepEqual([await btn(ids[0]), await btn(ids[1])], ['⏸', '▶']);
    const resumedAt = await app.page.evaluate((id) => _audioInstances[id].currentTime, ids[0]);
    assert.ok(resumedAt >= stoppedAt, 'resumes from where it stopped');
    await app.page.click(`#${ids[0]} .ap-btn`);
    assert.equal(await btn(ids[0]), '▶');
  } finally {
    await app.close();
  }
});
