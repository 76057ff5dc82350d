// Two users in two Chromium pages of the real client against the real
// service: registration, sign-in, a friend request, direct messages, and the
// history after a reload.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { serviceAndBrowser, openPage, login, api, PASSWORD, say } from './harness.mjs';

const env = serviceAndBrowser();

test('register, sign in, befriend, exchange direct messages and find them after a reload', async () => {
  const alice = await openPage(env.browser, env.srv.base);
  const bob = await openPage(env.browser, env.srv.base);

  // Alice registers through the form; Bob's account is set up through the service.
  await alice.page.locator('#form-login').getByText("S'inscrire").click();
  await alice.page.locator('#reg-email').fill('alice@example.test');
  await alice.page.locator('#reg-username').fill('alice');
  await alice.page.locator('#reg-pwd').fill(PASSWORD);
  await alice.page.locator('#form-register').getByRole('button', { name: "S'inscrire" }).click();
  await alice.page.locator('#form-login').waitFor({ state: 'visible' });
  assert.equal((await api(env.srv.base, 'POST', '/api/register', { body: { email: 'bob@example.test', username: 'bob', password: PASSWORD } })).status, 201);

  await login(alice.page, 'alice');
  await login(bob.page, 'bob');

  // Alice finds Bob and asks him as a friend from his profile.
  await alice.page.locator('#btn-home-hub').click();
  await alice.page.locator('#tab-add').click();
  await alice.page.locator('#add-friend-input').fill('bob');
  await alice.page.locator('#search-results-list').getByText('@bob').click();
  await alice.page.locator('#btn-friend-profile').filter({ hasText: 'Ajouter' }).click();

  // Bob accepts from the pending tab.
  await bob.page.locator('#btn-home-hub').click();
  await bob.page.locator('#tab-pending').click();
  await bob.page.locator('#friends-content').locator('button', { hasText: '✔' }).click();
  await bob.page.locator('#tab-all').click();
  await bob.page.locator('#friends-content').getByText('alice').first().waitFor();

  // Alice opens the conversation from her friends list and writes.
  await alice.page.locator('#btn-home-hub').click();
  await alice.page.locator('#tab-all').click();
  await alice.page.locator('#friends-content').locator('button', { hasText: '💬 Message' }).click();
  await say(alice, alice, 'Salut Bob <b>!</b>', { input: '#mp-chat-input', box: '#mp-chat-box' });

  // Bob opens it, reads, answers; Alice sees the answer live.
  await bob.page.locator('#tab-all').click();
  await bob.page.locator('#friends-content').locator('button', { hasText: '💬 Message' }).click();
  await bob.page.locator('#mp-chat-box').getByText('Salut Bob <b>!</b>').waitFor();
  await say(bob, alice, 'Salut Alice', { input: '#mp-chat-input', box: '#mp-chat-box' });

  // After a reload Bob is still signed in and the conversation holds both messages.
  await bob.page.reload();
  await bob.page.locator('#app-layout').waitFor({ state: 'visible' });
  await bob.page.locator('#btn-home-hub').click();
  await bob.page.locator('#tab-all').click();
  await bob.page.locator('#friends-content').locator('button', { hasText: '💬 Message' }).click();
  const rows = bob.page.locator('#mp-chat-box');
  await rows.getByText('Salut Alice').waitFor();
  const text = await rows.innerText();
  assert.ok(text.indexOf('Salut Bob <b>!</b>') < text.indexOf('Salut Alice'), 'history in order');
  assert.deepEqual([...alice.errors, ...bob.errors], []);
  await alice.context.close();
  await bob.context.close();
});
