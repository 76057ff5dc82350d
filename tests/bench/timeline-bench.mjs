// Timeline drawing figures, measured with the page's own clock in Chromium:
//   node tests/bench/timeline-bench.mjs
// Prints the time to draw 1,000 mixed messages, to insert a history page of 50
// above 1,000, and to append 1,000 live messages one by one, and checks that a
// live message leaves the rows already drawn untouched.

import os from 'node:os';
import { launchBrowser } from '../client/fixture.mjs';
import { openHome, enterMP } from '../client/conversations-helpers.mjs';

const RUNS = Number(process.env.RUNS || 7);

const browser = await launchBrowser();
const app = await openHome(browser);
try {
  await enterMP(app, 'bob', []);
  const figures = await app.page.evaluate((runs) => {
    const SAMPLES = [
      'Salut @alice, tu as vu ça ? https://exemple.fr/article?id=42',
      'Réunion à 14h avec @everyone\nordre du jour en pièce jointe /api/files/u1/ordre-du-jour.pdf',
      'photo du week-end /api/files/u2/plage.jpg',
      'écoute /api/files/u3/voice_message.weba',
      'la démo /api/files/u4/demo.mp4',
      'https://www.youtube.com/watch?v=dQw4w9WgXcQ',
      'ok 👍',
      'regarde [shared_post:12] !',
      'un message un peu plus long pour occuper deux lignes de texte dans la colonne, avec @bob et @carol et un lien https://docs.example.org/guide#section',
      'code: /api/files/u5/main.py et /api/files/u6/notes.md',
    ];
    const make = (i) => ({
      id: i,
      author: i % 3 ? 'bob' : 'alice',
      display_name: i % 3 ? 'Bob' : 'Alice',
      avatar: i % 5 ? '' : '/api/files/avatars/bob.png',
      content: SAMPLES[i % SAMPLES.length],
      created_at: '2026-03-01T10:00:00',
      reactions: i % 4 ? [] : [{ emoji: '👍', count: 2, users: ['alice', 'bob'] }],
      reply_to_msg_id: i % 7 ? null : i - 1,
      reply_author: i % 7 ? null : 'Bob',
      reply_preview: i % 7 ? null : 'le message précédent',
    });
    const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
    const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * p))]; };
    const box = document.getElementById('mp-chat-box');
    const thousand = Array.from({ length: 1000 }, (_, i) => make(i + 1000));
    const page50 = Array.from({ length: 50 }, (_, i) => make(i + 900));

    const full = [];
    const fullLayout = [];
    const history = [];
    for (let r = 0; r < runs; r++) {
      box.innerHTML = '';
      let t0 = performance.now();
      renderChatTimeline('mp-chat-box', thousand, 0);
      const t1 = performance.now();
      void box.scrollHeight;
      const t2 = performance.now();
      full.push(t1 - t0);
      fullLayout.push(t2 - t0);

      box.scrollTop = 0;
      t0 = performance.now();
      handleChatHistoryBatch({ messages: page50 });
      history.push(performance.now() - t0);
    }

    renderChatTimeline('mp-chat-box', thousand, 0);
    void box.scrollHeight;
    const firstRow = box.firstElementChild;
    firstRow.__marker = 'untouched';
    let removed = 0;
    let changedInside = 0;
    const observer = new MutationObserver((records) => {
      for (const rec of records) {
        removed += rec.removedNodes.length;
        if (rec.target !== box) changedInside += 1;
      }
    });
    observer.observe(box, { childList: true, subtree: true, attributes: true, characterData: true });
    const live = [];
    const liveLayout = [];
    for (let i = 0; i < 1000; i++) {
      const m = make(5000 + i);
      const t0 = performance.now();
      handleChatMessage({ type: 'chat', author: m.author, display_name: m.display_name, avatar: m.avatar, content: m.content, msg_id: m.id, created_at: m.created_at });
      const t1 = performance.now();
      void box.scrollHeight;
      liveLayout.push(performance.now() - t0);
      live.push(t1 - t0);
    }
    observer.takeRecords().forEach((rec) => { removed += rec.removedNodes.length; if (rec.target !== box) changedInside += 1; });
    observer.disconnect();
    return {
      full: { median: median(full), min: Math.min(...full), max: Math.max(...full) },
      fullLayout: { median: median(fullLayout), min: Math.min(...fullLayout), max: Math.max(...fullLayout) },
      history: { median: median(history), min: Math.min(...history), max: Math.max(...history) },
      live: { median: median(live), p95: pct(live, 0.95), max: Math.max(...live), total: live.reduce((a, b) => a + b, 0) },
      liveLayout: { median: median(liveLayout), p95: pct(liveLayout, 0.95) },
      rows: box.querySelectorAll('.message').length,
      firstRowKept: box.firstElementChild === firstRow && firstRow.__marker === 'untouched',
      removedNodes: removed,
      mutationsInsideExistingRows: changedInside,
      offset: chatOffset,
    };
  }, RUNS);

  const ms = (x) => `${x.toFixed(2)} ms`;
  console.log(`Timeline benchmark (Chromium, ${RUNS} runs, page clock, load average ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} cores)`);
  console.log(`  draw 1,000 mixed messages        min ${ms(figures.full.min)}  median ${ms(figures.full.median)}  max ${ms(figures.full.max)}   (goal < 60 ms)`);
  console.log(`    with the layout it triggers    min ${ms(figures.fullLayout.min)}  median ${ms(figures.fullLayout.median)}  max ${ms(figures.fullLayout.max)}`);
  console.log(`  insert 50 history rows above 1,000 (scroll corrected)  min ${ms(figures.history.min)}  median ${ms(figures.history.median)}  max ${ms(figures.history.max)}`);
  console.log(`  append 1,000 live messages       median ${ms(figures.live.median)}  p95 ${ms(figures.live.p95)}  max ${ms(figures.live.max)}  total ${ms(figures.live.total)}   (goal < 2 ms each)`);
  console.log(`    with the layout it triggers    median ${ms(figures.liveLayout.median)}  p95 ${ms(figures.liveLayout.p95)}`);
  console.log(`  rows after the live run: ${figures.rows}; chatOffset ${figures.offset}`);
  console.log(`  live appends left the existing rows untouched: ${figures.firstRowKept && figures.removedNodes === 0 && figures.mutationsInsideExistingRows === 0 ? 'yes' : 'NO'}` +
    ` (first row kept: ${figures.firstRowKept}, nodes removed: ${figures.removedNodes}, mutations inside rows: ${figures.mutationsInsideExistingRows})`);
} finally {
  await app.close();
  await browser.close();
}
