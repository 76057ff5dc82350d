// Names, topics, descriptions, role names and colours, member names and
// invitation fields carrying markup, script and CSS-breaking values are shown
// literally, run nothing and break no layout.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, HOSTILE, assertNoPwn } from './fixture.mjs';
import { PERM, settingsRecord, enterNexus, openApp } from './nexus-fixture.mjs';

// Right-clicks and lets the menu's listeners settle: they are installed on the
// turn after the menu opens, so that the opening press does not close it.
async function rightClick(page, selector) {
  await page.click(selector, { button: 'right' });
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
}

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const LONG = 'W'.repeat(300);
const CASES = [...HOSTILE, { name: 'very long word', text: LONG }, { name: 'css colour expression', text: 'red;background:url(x)' }];

function hostileRecord(h) {
  const s = settingsRecord({ perms: PERM.administrator, top: 'Owner', topPosition: 100, owner: 'alice', name: h, inviteCode: h });
  s.server.description = h;
  s.server.icon_url = '';
  s.categories[0].name = h;
  s.categories[0].channels[0].name = h;
  s.categories[0].channels[0].topic = h;
  s.categories[1].channels[0].name = h + '-v';
  s.roles[3].name = h;
  s.roles[3].color = h;
  s.members[2] = { ...s.members[2], display_name: h, username: 'carol', top_role_name: h, top_role_color: h, roles: [{ id: 4, name: h, color: h, position: 3, is_system: false }] };
  s.invites = [{ code: h, creator: h, uses: 1, max_uses: 0 }];
  return s;
}

async function noInjectedNodes(page) {
  return page.evaluate(() => document.querySelectorAll('[onerror], [onmouseover], [onfocus], [onload]:not(body), iframe, #app-layout script, #modal-nexus-settings script').length);
}

test('hostile values in every nexus view are inert and literal', async () => {
  const app = await openApp(browser);
  try {
    const { page } = app;
    for (const { name, text: h } of CASES) {
      const s = hostileRecord(h);
      await enterNexus(app, s, {
        nexuses: [{ name: h, icon_url: '', category: 'general', id: 7, owner_username: 'alice' }, { name: 'Autre', icon_url: h, category: 'general' }],
        channel_name: h,
      });
      app.ws.push({
        type: 'presence',
        users: [
          { username: 'carol', display_name: h, status: 'online', top_role_name: h, top_role_color: h, custom_note: h, avatar: '' },
          { username: 'dave', display_name: 'Dave', status: h, top_role_name: '', top_role_color: '' },
        ],
      });
      await page.waitForSelector('#members-list .member[data-username="carol"]');

      // Sidebar, header, bar and member list.
      const seen = await page.evaluate(() => ({
        header: document.querySelector('#nexus-header .nexus-server-name').textContent,
        headerTitle: document.querySelector('#nexus-header .nexus-server-btn').title,
        category: document.querySelector('#channels-list .category-name').textContent,
        channel: document.querySelector('#channels-list .channel .channel-name').textContent,
        channelAttr: document.querySelector('#channels-list .channel').getAttribute('data-channel-name'),
        topic: document.querySelector('#channels-list .channel-topic-hint').textContent,
        title: document.getElementById('current-channel-title').textContent,
        iconTitle: document.querySelector('#dynamic-nexus-list .nexus-icon').title,
        member: document.querySelector('#members-list .member[data-username="carol"] .member-name').textContent,
        memberColour: document.querySelector('#members-list .member[data-username="carol"] .member-name').style.color,
        section: document.querySelector('#members-list .member-section-label').textContent,
        sectionColour: document.querySelector('#members-list .member-section-label').style.color,
        note: document.querySelector('#members-list .member-note').textContent,
        daveDot: document.querySelector('#members-list .member[data-username="dave"] .status-dot').className,
        sidebarOverflow: document.getElementById('channels-list').scrollWidth - document.getElementById('channels-list').clientWidth,
        rowHeight: document.querySelector('#channels-list .channel').getBoundingClientRect().height,
        memberHeight: document.querySelector('#members-list .member').getBoundingClientRect().height,
        headerWidth: document.querySelector('#nexus-header .nexus-server-btn').getBoundingClientRect().width,
        panelWidth: document.querySelector('.nexus-sidebar').getBoundingClientRect().width,
      }));
      assert.equal(seen.header, h, name);
      assert.equal(seen.headerTitle, h, name);
      assert.equal(seen.category, h, name);
      assert.equal(seen.channel, h, name);
      assert.equal(seen.channelAttr, h, name);
      assert.equal(seen.topic, h, name);
      assert.equal(seen.title, h, name);
      assert.equal(seen.iconTitle, h, name);
      assert.equal(seen.member, h, name);
      assert.equal(seen.section, h, name);
      assert.equal(seen.note, h, name);
      // A colour that is not a colour falls back to the default grey.
      assert.equal(seen.memberColour, 'rgb(153, 170, 181)', name);
      assert.equal(seen.sectionColour, 'rgb(153, 170, 181)', name);
      assert.equal(seen.daveDot, 'status-dot status-offline', name);
      assert.ok(seen.sidebarOverflow <= 0, `${name}: the channel tree does not overflow sideways`);
      assert.ok(seen.rowHeight < 48, `${name}: one line per channel row (${seen.rowHeight})`);
      assert.ok(seen.memberHeight < 80, `${name}: member rows keep their height (${seen.memberHeight})`);
      assert.ok(seen.headerWidth <= seen.panelWidth, `${name}: the header stays inside the sidebar`);

      // Settings view, every tab.
      await page.evaluate(() => openNexusSettings());
      app.ws.push({ type: 'nexus_settings_data', data: s });
      await page.waitForFunction((v) => document.getElementById('ns-overview-name').value === v, h);
      const settings = await page.evaluate(() => ({
        label: document.getElementById('ns-server-name-label').textContent,
        description: document.getElementById('ns-overview-description').value,
        structure: document.querySelector('#ns-structure-list .ns-structure-name').textContent,
        tag: document.querySelector('#ns-structure-list .ns-tag').textContent,
        role: document.querySelector('#ns-roles-list .ns-role-row[data-role-id="4"] .ns-role-name').textContent,
        roleColour: document.querySelector('#ns-roles-list .ns-role-row[data-role-id="4"] .ns-role-name').style.color,
        roleDot: document.querySelector('#ns-roles-list .ns-role-row[data-role-id="4"] .ns-role-dot').style.backgroundColor,
        option: Array.from(document.querySelectorAll('#settings-new-channel-role option')).map((o) => o.textContent).includes(document.querySelector('#ns-roles-list .ns-role-row[data-role-id="4"] .ns-role-name').textContent),
        memberCard: document.querySelector('.ns-member-card[data-username="carol"] .ns-member-name').textContent,
        badge: document.querySelector('.ns-member-card[data-username="carol"] .ns-top-role').textContent,
        badgeColour: document.querySelector('.ns-member-card[data-username="carol"] .ns-top-role').style.color,
        remove: document.querySelector('.ns-member-card[data-username="carol"] .ns-remove-role').textContent,
        code: document.querySelector('#ns-invites-list .ns-invite-code').textContent,
        creator: document.querySelector('#ns-invites-list .ns-invite-sub').textContent,
      }));
      for (const tab of ['structure', 'roles', 'members', 'invites']) await page.click(`#ns-tab-${tab}`);
      assert.deepEqual(settings, {
        label: h, description: h, structure: h, tag: '# ' + h, role: h, roleColour: 'rgb(153, 170, 181)',
        roleDot: 'rgb(153, 170, 181)', option: true, memberCard: h, badge: h, badgeColour: 'rgb(153, 170, 181)',
        remove: 'Retirer ' + h, code: h, creator: 'Par ' + h + ' · 1/∞ utilisations',
      }, name);
      await page.click('#ns-tab-roles');
      await page.click('#ns-roles-list .ns-role-row[data-role-id="4"]');
      assert.equal(await page.inputValue('#ns-role-edit-name'), h);
      assert.equal(await page.inputValue('#ns-role-edit-color'), '#99aab5');
      await page.keyboard.press('Escape');

      // Menus and the quick switcher.
      await rightClick(page, '#members-list .member[data-username="carol"]');
      assert.equal(await page.textContent('#nx-context-menu .nx-cm-section'), h, name);
      await page.keyboard.press('Escape');
      assert.equal(await page.isVisible('#nx-context-menu'), false);
      await rightClick(page, '#channels-list .channel');
      assert.equal(await page.textContent('#nx-context-menu .nx-cm-section'), '# ' + h, name);
      await page.keyboard.press('Escape');
      assert.equal(await page.isVisible('#nx-context-menu'), false);
      await page.keyboard.press('Control+k');
      await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'quick-switcher-input');
      await page.fill('#quick-switcher-input', h + 'zz');
      assert.equal(await page.textContent('#quick-switcher-overlay .qs-empty'), 'Aucun résultat pour « ' + (h + 'zz').trim() + ' »', name);
      await page.fill('#quick-switcher-input', '');
      const names = await page.$$eval('#quick-switcher-overlay .qs-name', (els) => els.map((e) => e.textContent));
      assert.ok(names.includes(h), name);
      await page.keyboard.press('Escape');

      // Leave dialog and channel deletion confirmation show the name as text.
      await page.evaluate(() => leaveNexus());
      assert.equal(await page.textContent('#nexus-leave-label'), 'Veux-tu vraiment quitter "' + h + '" ?');
      await page.evaluate(() => closeModal());

      assert.equal(await noInjectedNodes(page), 0, name);
      await assertNoPwn(page);
    }
    assert.deepEqual(app.scriptErrors().filter((e) => !/404|Failed to load/.test(e)), []);
  } finally {
    await app.close();
  }
});
