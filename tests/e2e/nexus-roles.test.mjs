// Two users of the real client against the real service: one creates a
// private nexus and a text channel, the other joins with an invitation code,
// they talk in the channel, and a role that allows deleting others' messages
// makes the delete control appear for the second user.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { serviceAndBrowser, openPage, login, api, PASSWORD, say } from './harness.mjs';

const env = serviceAndBrowser();

async function headerIs(page, name) {
  await page.waitForFunction((n) => {
    const el = document.querySelector('#nexus-header .nexus-server-name');
    return el && el.textContent === n;
  }, name);
}

async function settingsShown(page) {
  await page.waitForFunction(() => getComputedStyle(document.getElementById('modal-nexus-settings')).display !== 'none');
}

test('create, invite, chat, and a role granting deletion of others\' messages', async () => {
  for (const u of ['alice', 'bob']) {
    const r = await api(env.srv.base, 'POST', '/api/register', { body: { email: `${u}@example.test`, username: u, password: PASSWORD } });
    assert.equal(r.status, 201);
  }
  const alice = await openPage(env.browser, env.srv.base);
  const bob = await openPage(env.browser, env.srv.base);
  await login(alice.page, 'alice');
  await login(bob.page, 'bob');

  // Alice creates a private nexus, then a text channel in it.
  await alice.page.locator('#nexus-bar [title="Créer un Nexus"]').click();
  await alice.page.locator('#new-nexus-name').fill('Atelier');
  await alice.page.locator('#new-nexus-public').selectOption('false');
  await alice.page.locator('#modal-create-nexus').getByRole('button', { name: 'Créer le serveur' }).click();
  await headerIs(alice.page, 'Atelier');
  await alice.page.locator('#channels-list .nx-sidebar-footer').getByRole('button', { name: /Ajouter un salon/ }).click();
  await alice.page.locator('#new-channel-name').fill('Projets Communs');
  await alice.page.locator('#modal-create-channel').getByRole('button', { name: 'Ajouter' }).click();
  const channel = alice.page.locator('#channels-list .channel[data-channel-name="projets-communs"]');
  await channel.click();
  await alice.page.waitForFunction(() => document.getElementById('current-channel-title').textContent === 'projets-communs');

  // Alice generates an invitation in the settings view.
  await alice.page.locator('#nexus-header .nexus-server-btn').click();
  await settingsShown(alice.page);
  await alice.page.locator('#ns-tab-invites').click();
  const before = await alice.page.locator('#ns-invites-list .ns-invite-code').count();
  await alice.page.locator('#ns-panel-invites').getByRole('button', { name: 'Générer le lien' }).click();
  await alice.page.waitForFunction((n) => document.querySelectorAll('#ns-invites-list .ns-invite-code').length > n, before);
  const code = (await alice.page.locator('#ns-invites-list .ns-invite-code').last().textContent()).trim();
  assert.ok(code.length > 0);
  await alice.page.keyboard.press('Escape');

  // Bob joins with the code and opens the channel.
  await bob.page.evaluate(() => openModal('join-nexus'));
  await bob.page.locator('#join-nexus-input').fill(code);
  await bob.page.locator('#modal-join-nexus').getByRole('button', { name: 'Rejoindre' }).click();
  await headerIs(bob.page, 'Atelier');
  await bob.page.locator('#channels-list .channel[data-channel-name="projets-communs"]').click();
  await bob.page.waitForFunction(() => document.getElementById('current-channel-title').textContent === 'projets-communs');

  // They talk in the channel.
  await say(alice, bob, 'Bienvenue Bob <i>!</i>');
  await say(bob, alice, 'Merci Alice');

  const aliceRow = bob.page.locator('#chat-box .message[data-author="alice"]').first();
  await aliceRow.hover();
  assert.equal(await aliceRow.locator('[data-action="delete"]').count(), 0, 'no delete control on others\' messages yet');

  // Alice creates a role allowing the deletion of others' messages and gives it to Bob.
  await alice.page.locator('#nexus-header .nexus-server-btn').click();
  await settingsShown(alice.page);
  await alice.page.locator('#ns-tab-roles').click();
  await alice.page.locator('#ns-role-create-name').fill('Modération');
  await alice.page.locator('#ns-role-create-perms input[data-perm="delete_any_messages"]').check();
  await alice.page.locator('#ns-panel-roles').getByRole('button', { name: 'Créer le rôle' }).click();
  await alice.page.locator('#ns-roles-list .ns-role-name', { hasText: 'Modération' }).waitFor();
  await alice.page.locator('#ns-tab-members').click();
  const bobCard = alice.page.locator('.ns-member-card[data-username="bob"]');
  await bobCard.locator('select').selectOption({ label: 'Modération' });
  await bobCard.locator('.ns-member-roles', { hasText: 'Modération' }).waitFor();

  // The service sends Bob his new rights; the control appears on Alice's message.
  await bob.page.waitForFunction(() => hasNexusPermission('delete_any_messages'));
  const row = bob.page.locator('#chat-box .message[data-author="alice"]').first();
  await row.hover();
  const del = row.locator('[data-action="delete"]');
  assert.equal(await del.count(), 1);

  // And the service accepts the deletion from Bob.
  await del.click();
  await bob.page.locator('#modal-confirm-ok').click();
  await alice.page.locator('#chat-box').getByText('Bienvenue Bob <i>!</i>').waitFor({ state: 'detached' });

  assert.deepEqual([...alice.errors, ...bob.errors], []);
  await alice.context.close();
  await bob.context.close();
});
