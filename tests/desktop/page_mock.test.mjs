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
const twoSlides = [{ id: 's1', name: 'One', x: 0, y: 0, width: 400, height: 300 },
  { id: 's2', name: 'Two', x: 500, y: 0, width: 400, height: 300 }];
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

// A window started on a deck of two slides; `document` and `status` override the defaults, and
// `replies`/`commands` add scripted answers.
async function startDeck({ document = {}, status = {}, replies = {}, commands = {} } = {}) {
  let shown = deck({ pages: twoSlides, ...document });
  const shell = await openPage({
    replies: {
      status: { workspace: '/ws', outputRoot: '/ws/out', initialDocument: '/ws/Deck.lumo', ...status },
      open_document: () => shown, get_document_state: () => shown,
      get_scene: () => ({ revision: shown.revision, dirty: shown.dirty, nodes: twoSlides }),
      ...replies,
    },
    commands,
  });
  await shell.started();
  shell.show = (changes) => { shown = { ...shown, ...changes }; };
  return shell;
}

const views = (shell) => shell.calls.filter(([command]) => command === 'remember_view').map(([, args]) => args.view);

test('the saved view is restored at start and each new view is remembered once', { skip }, async (t) => {
  const initialView = { mode: 'page', rootId: 's2', fit: false, zoom: 2, centerX: 700, centerY: 150 };
  const shell = await startDeck({ status: { initialView } });
  t.after(() => shell.close());
  const first = (await shell.waitFor(() => views(shell)[0], 'the first remember_view'));
  assert.equal(first.mode, 'page');
  assert.equal(first.rootId, 's2');
  assert.equal(first.fit, false);
  assert.equal(first.zoom, 2);
  assert.ok(Math.abs(first.centerX - 700) < 1e-6 && Math.abs(first.centerY - 150) < 1e-6, JSON.stringify(first));
  const shown = await shell.page.evaluate(() => ({
    zoom: document.getElementById('zoom-label').textContent,
    items: [...document.querySelectorAll('.scene-item')].map((node) => node.dataset.id),
  }));
  assert.deepEqual(shown, { zoom: '200%', items: ['s2'] });
  // Losing the focus keeps the view (unchanged: nothing new is sent) and gives the keyboard back.
  await shell.page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await shell.waitForCommand('restore_keyboard');
  await shell.emit('canvas-menu', { action: 'zoom-in', window: 'main' });
  await shell.waitFor(() => views(shell).length > 1, 'the zoomed view');
  assert.deepEqual(views(shell).map((view) => view.zoom), [2, 2.5]);
  assert.equal(views(shell)[1].centerX, first.centerX);
  // A new view of the document carries the same view, in the form the shell restores: a map is
  // a map or left out, never null.
  await shell.emit('canvas-menu', { action: 'view', window: 'main' });
  const opened = await shell.waitForCommand('new_window');
  assert.equal(opened.path, '/ws/Deck.lumo');
  assert.equal(opened.view.zoom, 2.5);
  assert.ok(!('railWidths' in opened.view), JSON.stringify(opened.view));
  assert.deepEqual(opened.view.sidebars, { document: true, export: true });
});

test('a window opened on an element shows its slide alone with the element selected', { skip }, async (t) => {
  const shell = await startDeck({ status: { focusRoot: 's2', focusNode: 's2/title' } });
  t.after(() => shell.close());
  const view = await shell.waitFor(() => views(shell)[0], 'the first remember_view');
  assert.equal(view.mode, 'page');
  assert.equal(view.rootId, 's2');
  assert.deepEqual(view.nodeIds, ['s2/title']);
});

test('the window switcher lists the windows and hides again', { skip }, async (t) => {
  const windows = [{ label: 'main', path: '/ws/Deck.lumo' }, { label: 'document-1', path: '/ws/Deck.lumo' },
    { label: 'document-2', path: null }, { label: 'document-3', path: '/ws/other/Notes.lumo' }];
  const cases = [
    { name: 'choosing a window focuses it', hide: (page) => page.click('#window-list button:nth-child(2)'),
      focused: { label: 'document-1' } },
    { name: 'Escape', hide: (page) => page.keyboard.press('Escape') },
    { name: 'a click elsewhere', hide: (page) => page.mouse.click(600, 400) },
  ];
  for (const row of cases) {
    await t.test(row.name, async () => {
      const shell = await startDeck({ commands: { list_windows: { windows } } });
      try {
        await shell.emit('canvas-menu', { action: 'windows', window: 'main' });
        await shell.page.waitForSelector('#window-list');
        assert.deepEqual(await shell.page.$$eval('#window-list button', (buttons) => buttons.map((button) =>
          [button.textContent, button.title])), [['Deck.lumo · View 1', '/ws/Deck.lumo'],
          ['Deck.lumo · View 2', '/ws/Deck.lumo'], ['Untitled', ''], ['Notes.lumo', '/ws/other/Notes.lumo']]);
        await row.hide(shell.page);
        await shell.page.waitForSelector('#window-list', { hidden: true });
        if (row.focused) assert.deepEqual(await shell.waitForCommand('focus_window'), row.focused);
        else assert.ok(!shell.commandNames().includes('focus_window'));
      } finally {
        await shell.close();
      }
    });
  }
});

test('the close request', { skip }, async (t) => {
  const cases = [
    { name: 'a saved document closes', dirty: false, closes: true },
    { name: 'unsaved changes, Cancel keeps the window', dirty: true, answer: 'Cancel', closes: false },
    { name: 'unsaved changes, Don’t Save closes', dirty: true, answer: 'Don’t Save', closes: true },
    { name: 'unsaved changes, Save saves then closes', dirty: true, answer: 'Save', closes: true, saves: true },
    { name: 'unsaved changes shown in another window too close without asking', dirty: true, closes: true,
      windows: [{ label: 'main', path: '/ws/Deck.lumo' }, { label: 'document-1', path: '/ws/Deck.lumo' }] },
  ];
  for (const row of cases) {
    await t.test(row.name, async () => {
      const shell = await startDeck({ document: { dirty: row.dirty },
        replies: { save_document: () => { shell.show({ dirty: false }); return { saved: true }; } },
        commands: { list_windows: { windows: row.windows ?? [{ label: 'main', path: '/ws/Deck.lumo' }] } } });
      try {
        const closed = shell.requestClose();
        if (row.answer) {
          await shell.page.waitForSelector('#dialog');
          assert.equal(await shell.page.$eval('#dialog h2', (node) => node.textContent), 'Save changes to Deck.lumo?');
          const [button] = await shell.page.$$(`xpath/.//div[@id="dialog"]//button[text()="${row.answer}"]`);
          await button.click();
        }
        await closed;
        const names = shell.commandNames();
        assert.equal(names.includes('plugin:window|destroy'), row.closes);
        assert.equal(names.includes('flush_session'), row.closes);
        if (row.closes) assert.ok(names.indexOf('flush_session') < names.indexOf('plugin:window|destroy'));
        assert.equal(shell.methods().includes('save_document'), Boolean(row.saves));
        if (!row.answer) assert.equal(await shell.page.$('#dialog'), null);
      } finally {
        await shell.close();
      }
    });
  }
});

test('a close request while an action runs is refused', { skip }, async (t) => {
  let finish;
  const shell = await startDeck({ document: { dirty: true },
    replies: { save_document: () => new Promise((resolve) => { finish = resolve; }) } });
  t.after(() => shell.close());
  await shell.page.click('#save-button');
  await shell.waitForRequest('save_document');
  await shell.requestClose();
  assert.equal(await shell.page.$eval('#banner', (node) => node.textContent),
    'Wait for the current action to finish before closing.');
  assert.deepEqual(await shell.waitForCommand('frontend_error'),
    { message: 'Wait for the current action to finish before closing.' });
  assert.ok(!shell.commandNames().includes('plugin:window|destroy'));
  finish({ saved: true });
});

test('the slides an agent changed light up after a refresh', { skip }, async (t) => {
  const change = (actor, nodeChanges, revision) => ({ changes: [{ actor: 'ui', revision: 1, nodeChanges: [] },
    { actor, revision, nodeChanges }] });
  const cases = [
    { name: 'an agent over the socket', actor: 'mcp', located: ['s2/title'] },
    { name: 'the chat', actor: 'chat', located: ['s2/title'] },
    { name: 'the person in this window', actor: 'ui', located: null },
    { name: 'an agent that only deleted', actor: 'mcp', only: 'delete', located: null },
  ];
  for (const row of cases) {
    await t.test(row.name, async () => {
      let review = {};
      const shell = await startDeck({ replies: {
        get_review: () => review,
        locate_nodes: (request) => ({ nodes: request.nodeIds.map((path) => ({ path, rootId: path.split('/')[0] })) }),
      } });
      try {
        const changes = row.only ? [{ id: 's2/gone', kind: row.only }]
          : [{ id: 's2/title', kind: 'update' }, { id: 's2/gone', kind: 'delete' }, { id: 's2/title', kind: 'update' }];
        review = change(row.actor, changes, 4);
        shell.show({ revision: 4 });
        await shell.emit('canvas-change', {});
        if (row.located) await shell.page.waitForSelector('.scene-item.agent-changed[data-id="s2"]');
        // A later agent change on the other slide: whatever the first left behind comes before it.
        await shell.waitForRequest('get_review');
        review = change('mcp', [{ id: 's1/box', kind: 'insert' }], 5);
        shell.show({ revision: 5 });
        await shell.emit('canvas-change', {});
        await shell.page.waitForSelector('.scene-item.agent-changed[data-id="s1"]');
        const located = shell.requests().filter((request) => request.method === 'locate_nodes')
          .map((request) => request.nodeIds);
        assert.deepEqual(located, [...(row.located ? [row.located] : []), ['s1/box']]);
        assert.ok(await shell.page.$('.slide.agent-changed[data-id="s1"]'));
      } finally {
        await shell.close();
      }
    });
  }
});
