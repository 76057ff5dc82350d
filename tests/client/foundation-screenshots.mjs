// Takes screenshots of the foundation's screens and views in both themes at a
// desktop and a phone size, for a person to look at:
//   node tests/client/foundation-screenshots.mjs [output folder]
// Output goes to test-results/screenshots by default (git-ignored).

import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { launchBrowser, openClient, ROOT } from './fixture.mjs';

const OUT = process.argv[2] || join(ROOT, 'test-results', 'screenshots');
const SIZES = [{ name: 'desktop', width: 1280, height: 800 }, { name: 'phone', width: 390, height: 844 }];
const THEMES = ['dark', 'light'];

const SESSION = { username: 'alice', token: 't-alice', display_name: 'Alice Martin', status: 'online', is_admin: true };
const PROFILES = JSON.stringify([
  { username: 'alice', display_name: 'Alice Martin', avatar: '', token: 't-alice' },
  { username: 'bob_travail', display_name: 'Bob (Travail)', avatar: '', token: 't-bob' },
  { username: 'emilie', display_name: '', avatar: '', token: 't-emilie' },
]);
const CHANGELOG = {
  entries: [
    { id: 3, version: 'v1.4.0', title: 'Stories et sondages', body: 'Les stories arrivent dans le Hub.\nLes sondages acceptent jusqu’à 6 choix.\nCorrections diverses.', created_at: '2026-11-28T10:00:00' },
    { id: 2, version: 'v1.3.2', title: 'Appels de groupe plus stables', body: 'Reconnexion automatique des pairs.', created_at: '2026-10-02T08:30:00' },
  ],
};

async function shoot(app, file) {
  await app.page.evaluate(() => document.fonts.ready);
  await app.page.screenshot({ path: join(OUT, file) });
}

async function main() {
  await mkdir(OUT, { recursive: true });
  const browser = await launchBrowser();
  try {
    for (const size of SIZES) {
      for (const theme of THEMES) {
        const tag = `${size.name}-${theme}`;
        const base = { viewport: { width: size.width, height: size.height }, theme, colorScheme: theme };

        let app = await openClient(browser, base);
        await shoot(app, `login-${tag}.png`);
        await app.page.evaluate(() => toggleAuth('register'));
        await shoot(app, `register-${tag}.png`);
        await app.page.evaluate(() => showToast('⚠️ Pseudo invalide', 'Entre 3 et 32 caractères (lettres, chiffres, _).', '', null, 'warning'));
        await app.page.evaluate(() => showToast('Nouveau message', 'Bob : On se retrouve à 18 h ?', '', null));
        await shoot(app, `register-toasts-${tag}.png`);
        await app.close();

        app = await openClient(browser, { ...base, session: SESSION, home: false, localStorage: { quorvane_profiles: PROFILES }, rest: { 'GET /api/changelog': async () => ({ status: 200, json: CHANGELOG }) } });
        await app.ws.waitFor('switch_room');
        await shoot(app, `loading-${tag}.png`);
        await app.page.evaluate(() => {
          document.getElementById('loading-screen').style.display = 'none';
          document.getElementById('app-layout').style.display = 'flex';
          switchSettings();
        });
        for (const tab of ['security', 'voice', 'profiles']) {
          await app.page.evaluate((t) => switchSettingsTab(t), tab);
          await shoot(app, `settings-${tab}-${tag}.png`);
        }
        await app.page.evaluate(() => deleteAccountGDPR());
        await shoot(app, `confirm-${tag}.png`);
        await app.page.evaluate(() => closeModal());
        await app.page.evaluate(() => openRoadmap());
        await app.page.waitForSelector('.changelog-card');
        await shoot(app, `changelog-${tag}.png`);
        await app.page.evaluate(() => switchProfile());
        await shoot(app, `chooser-${tag}.png`);
        await app.page.evaluate(() => toggleManageProfiles());
        await shoot(app, `chooser-manage-${tag}.png`);
        await app.close();
      }
    }
  } finally {
    await browser.close();
  }
  console.log(`screenshots in ${OUT}`);
}

await main();
