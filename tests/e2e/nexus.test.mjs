// Two users of the real client against the real service: one creates a
// nexus, the other joins it by name, both chat in its channel, and the
// history is there after a reload.
import { test } from 'node:test';
import { serviceAndBrowser, openPage, login, api, PASSWORD, say } from './harness.mjs';

const env = serviceAndBrowser();

test('create and join a nexus, chat in its channel, reload and see the history', async () => {
  for (const name of ['carla', 'dan'])
    await api(env.srv.base, 'POST', '/api/register', { body: { email: `${name}@example.test`, username: name, password: PASSWORD } });
  const carla = await openPage(env.browser, env.srv.base);
  const dan = await openPage(env.browser, env.srv.base);
  await login(carla.page, 'carla');
  await login(dan.page, 'dan');

  await carla.page.getByRole('button', { name: 'Créer un Nexus' }).click();
  await carla.page.locator('#new-nexus-name').fill('Atelier');
  await carla.page.locator('#modal-create-nexus').getByRole('button', { name: 'Créer le serveur' }).click();
  await carla.page.locator('#nexus-view').waitFor({ state: 'visible' });

  // The client has no control yet that opens the join dialog (the discover
  // view is built later), so the test opens the dialog itself.
  await dan.page.evaluate(() => openModal('join-nexus'));
  await dan.page.locator('#join-nexus-input').fill('Atelier');
  await dan.page.locator('#modal-join-nexus').getByRole('button', { name: 'Rejoindre' }).click();
  await dan.page.locator('#nexus-view').waitFor({ state: 'visible' });

  await say(carla, dan, 'Bienvenue dans l\'atelier');
  await say(dan, carla, 'Merci !');

  await dan.page.reload();
  await dan.page.locator('#app-layout').waitFor({ state: 'visible' });
  await dan.page.locator('[id="nexus-Atelier"]').click();
  await dan.page.locator('#chat-box').getByText('Bienvenue dans l\'atelier').waitFor();
  await dan.page.locator('#chat-box').getByText('Merci !').waitFor();
  await carla.context.close();
  await dan.context.close();
});
