// The page in headless Chromium against the mock shell: the order of its start, and what the
// window shows once started.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { chromiumMissing, fail, openPage } from './mock_shell.mjs';

const skip = chromiumMissing();
const hostile = '<img src=x onerror=alert(1)>';

function deck(overrides = {}) {
  return { documentId: 'd1', path: '/ws/Deck.lumo', revision: 3, assetRevision: 0, dirty: false, format: 'lumora',
    canUndo: false, canRedo: false, pages: [{ id: 's1', name: hostile, x: 0, y: 0, width: 400, height: 300 }],
    ...overrides };
}

const scene = { revision: 3, dirty: false, nodes: [{ id: 's1', name: hostile, x: 0, y: 0, width: 400, height: 300 }] };
const started = ['window_ready', 'canvas_request', 'set_window_document', 'window_restored'];

test('the start order and what the window shows', { skip }, async (t) => {
  const cases = [
    { name: 'a window with a document', status: { workspace: '/ws', outputRoot: '/ws/out', initialDocument: '/ws/Deck.lumo' },
      order: ['window_ready', 'canvas_request', 'set_window_document', 'window_restored'], firstMethods: ['status', 'open_document'],
      connection: 'Connected', home: false },
    { name: 'the home screen', status: { workspace: '/ws', outputRoot: '/ws/out' },
      order: ['window_ready', 'canvas_request', 'window_restored'], firstMethods: ['status'],
      connection: 'Connected', home: true },
    { name: 'no service', status: fail('No local document service at /run/s'),
      order: ['window_ready', 'canvas_request', 'window_restored'], firstMethods: ['status'],
      connection: 'Disconnected', home: true, banner: 'No local document service at /run/s' },
  ];
  for (const row of cases) {
    await t.test(row.name, async () => {
      const shell = await openPage({ replies: { status: row.status, open_document: deck(), get_document_state: deck(),
        get_scene: scene } });
      try {
        await shell.started();
        // The first occurrence of each start command, in the order the page sent them.
        const order = shell.commandNames().filter((command, at, all) => started.includes(command)
          && all.indexOf(command) === at);
        assert.deepEqual(order, row.order);
        assert.deepEqual(shell.methods().slice(0, row.firstMethods.length), row.firstMethods);
        assert.ok(shell.requests().every((request) => request.actor === 'ui'));
        if (!row.home) assert.deepEqual(await shell.waitForCommand('set_window_document'), { path: '/ws/Deck.lumo' });
        const shown = await shell.page.evaluate(() => ({
          connection: document.getElementById('connection').textContent,
          home: !document.getElementById('home').hidden,
          banner: document.getElementById('banner').hidden ? null : document.getElementById('banner').textContent,
        }));
        assert.equal(shown.connection, row.connection);
        assert.equal(shown.home, row.home);
        assert.equal(shown.banner, row.banner ?? null);
        if (row.banner) assert.deepEqual(await shell.waitForCommand('frontend_error'), { message: row.banner });
        assert.deepEqual(shell.errors, []);
      } finally {
        await shell.close();
      }
    });
  }
});

test('a markup slide name shows as text and creates no image', { skip }, async (t) => {
  const shell = await openPage({ replies: {
    status: { workspace: '/ws', outputRoot: '/ws/out', initialDocument: '/ws/Deck.lumo' },
    open_document: deck(), get_document_state: deck(), get_scene: scene } });
  t.after(() => shell.close());
  await shell.started();
  await shell.page.waitForSelector('.slide-name');
  const shown = await shell.page.evaluate(() => ({
    images: document.querySelectorAll('img[src="x"]').length,
    names: [...document.querySelectorAll('.slide-name')].map((node) => node.textContent),
  }));
  assert.equal(shown.images, 0);
  assert.ok(shown.names.includes(hostile));
});
