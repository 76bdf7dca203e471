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

test('a quit is answered once per token, and unsaved changes are asked about after answering', { skip }, async (t) => {
  const cases = [
    { name: 'a saved document is ready at once', dirty: false, ready: true },
    { name: 'Don’t Save settles the revision and quits again', dirty: true, ready: false, answer: 'Don’t Save',
      quits: true },
    { name: 'Cancel stays', dirty: true, ready: false, answer: 'Cancel', quits: false },
  ];
  for (const row of cases) {
    await t.test(row.name, async () => {
      const shell = await startDeck({ document: { dirty: row.dirty },
        commands: { list_windows: { windows: [{ label: 'main', path: '/ws/Deck.lumo' }] } } });
      try {
        const answers = () => shell.calls.filter(([command]) => command === 'quit_ready').map(([, args]) => args);
        // Every window hears one copy of the event per open window.
        await shell.emit('canvas-quit', { token: 7 });
        await shell.emit('canvas-quit', { token: 7 });
        await shell.waitFor(() => answers().length, 'quit_ready');
        if (row.answer) {
          await shell.page.waitForSelector('#dialog');
          assert.equal(await shell.page.$eval('#dialog h2', (node) => node.textContent), 'Save changes to Deck.lumo?');
          const [button] = await shell.page.$$(`xpath/.//div[@id="dialog"]//button[text()="${row.answer}"]`);
          await button.click();
          await shell.page.waitForSelector('#dialog', { hidden: true });
        }
        if (row.quits) await shell.waitForCommand('quit_app');
        assert.deepEqual(answers(), [{ token: 7, ready: row.ready }]);
        assert.equal(shell.commandNames().includes('quit_app'), Boolean(row.quits));
        if (row.ready) assert.ok(shell.commandNames().indexOf('flush_session') < shell.commandNames().indexOf('quit_ready'));
        if (row.quits) {
          // The quit that follows finds the revision settled and is ready without asking again.
          await shell.emit('canvas-quit', { token: 8 });
          await shell.waitFor(() => answers().length === 2, 'the second quit_ready');
          assert.deepEqual(answers()[1], { token: 8, ready: true });
          assert.equal(await shell.page.$('#dialog'), null);
        }
      } finally {
        await shell.close();
      }
    });
  }
});

test('a document sent to the window while it starts opens once the start is over', { skip }, async (t) => {
  let answerStatus;
  const state = deck({ path: '/ws/Later.lumo', pages: twoSlides });
  const shell = await openPage({ replies: {
    status: () => new Promise((resolve) => { answerStatus = resolve; }),
    open_document: state, get_document_state: state,
    get_scene: { revision: 3, dirty: false, nodes: twoSlides },
  } });
  t.after(() => shell.close());
  await shell.waitForRequest('status');
  await shell.emit('canvas-open', { path: '/ws/Later.lumo' });
  answerStatus({ workspace: '/ws', outputRoot: '/ws/out' });
  const opened = await shell.waitForRequest('open_document');
  assert.equal(opened.path, '/ws/Later.lumo');
  const names = shell.commandNames();
  assert.ok(names.indexOf('window_restored') < shell.calls.findIndex(([command, args]) => command === 'canvas_request'
    && args.request.method === 'open_document'), names.join());
  assert.deepEqual(await shell.waitForCommand('set_window_document'), { path: '/ws/Later.lumo' });
});

test('restored unsaved changes are announced once per saved state', { skip }, async (t) => {
  const shell = await startDeck({ document: { recovered: true, dirty: true, savedSha256: 'abc' } });
  t.after(() => shell.close());
  const banner = () => shell.page.$eval('#banner', (node) => (node.hidden ? null : node.textContent));
  await shell.page.waitForFunction(() => !document.getElementById('banner').hidden);
  assert.equal(await banner(), 'Unsaved changes from your last session were restored.');
  // The window starts again on the same document: the notice was already shown.
  await shell.page.reload();
  await shell.waitFor(() => shell.commandNames().filter((command) => command === 'window_restored').length === 2,
    'the second start');
  await shell.page.waitForSelector('.scene-item');
  assert.equal(await banner(), null);
});

test('of two documents opened in quick succession only the later is shown', { skip }, async (t) => {
  let answerFirst;
  const opened = (path) => deck({ documentId: path, path, pages: twoSlides });
  const shell = await openPage({ replies: {
    status: { workspace: '/ws', outputRoot: '/ws/out' },
    open_document: (request) => (request.path === '/ws/First.lumo'
      ? new Promise((resolve) => { answerFirst = () => resolve(opened(request.path)); }) : opened(request.path)),
    get_document_state: (request) => opened(request.documentId),
    get_scene: { revision: 3, dirty: false, nodes: twoSlides },
  } });
  t.after(() => shell.close());
  await shell.started();
  await shell.emit('canvas-open', { path: '/ws/First.lumo' });
  await shell.waitForRequest('open_document', (request) => request.path === '/ws/First.lumo');
  await shell.emit('canvas-open', { path: '/ws/Second.lumo' });
  await shell.waitForCommand('set_window_document');
  // The slower answer of the first open arrives last and is dropped: once the mock has handed it
  // over, a round trip through the page lets the page take it.
  answerFirst();
  await new Promise((resolve) => setImmediate(resolve));
  await shell.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  assert.equal(await shell.page.$eval('#document-name', (node) => node.textContent), 'Second.lumo');
  assert.deepEqual(shell.calls.filter(([command]) => command === 'set_window_document').map(([, args]) => args.path),
    ['/ws/Second.lumo']);
  assert.deepEqual(shell.errors, []);
});

test('the side panels and the slide strip are shown and hidden from the menu, and kept', { skip }, async (t) => {
  const shown = (shell) => shell.page.evaluate(() => ({
    navigator: !document.getElementById('slides').hidden,
    thumbnails: !document.getElementById('slides').classList.contains('no-thumbnails'),
    inspector: !document.getElementById('panel-rail')?.hidden,
  }));
  const cases = [
    { name: 'the navigator', action: 'sidebar-document', expect: { navigator: false, thumbnails: true, inspector: true },
      sidebars: { document: false, export: true }, filmstrip: 'shown' },
    { name: 'the inspector', action: 'sidebar-inspector', expect: { navigator: true, thumbnails: true, inspector: false },
      sidebars: { document: true, export: false }, filmstrip: 'shown' },
    { name: 'the thumbnails', action: 'thumbnails', expect: { navigator: true, thumbnails: false, inspector: true },
      sidebars: { document: true, export: true }, filmstrip: 'hidden' },
    { name: 'all panels', action: 'all-panels', expect: { navigator: false, thumbnails: false, inspector: false },
      sidebars: { document: false, export: false }, filmstrip: 'hidden' },
  ];
  for (const row of cases) {
    await t.test(row.name, async () => {
      const shell = await startDeck();
      try {
        assert.deepEqual(await shown(shell), { navigator: true, thumbnails: true, inspector: true });
        await shell.emit('canvas-menu', { action: row.action, window: 'main' });
        await shell.page.waitForFunction((expect) => {
          const slides = document.getElementById('slides');
          return slides.hidden === !expect.navigator && slides.classList.contains('no-thumbnails') === !expect.thumbnails;
        }, {}, row.expect);
        assert.deepEqual(await shown(shell), row.expect);
        const stored = await shell.page.evaluate(() => [localStorage.getItem('tessary.sidebars'),
          localStorage.getItem('tessary.filmstrip')]);
        assert.deepEqual([JSON.parse(stored[0]), stored[1]], [row.sidebars, row.filmstrip]);
        const view = await shell.waitFor(() => views(shell).find((sent) => sent.filmstrip === (row.filmstrip === 'shown')
          && sent.sidebars.document === row.sidebars.document && sent.sidebars.export === row.sidebars.export),
        'the view with the panels');
        assert.ok(view);
        // The next window starts with the same choice.
        await shell.page.reload();
        await shell.waitFor(() => shell.commandNames().filter((command) => command === 'window_restored').length === 2,
          'the second start');
        await shell.page.waitForSelector('.scene-item');
        assert.deepEqual(await shown(shell), row.expect);
      } finally {
        await shell.close();
      }
    });
  }
});

test('an error while a dialog is open shows inside the dialog', { skip }, async (t) => {
  const shell = await startDeck();
  t.after(() => shell.close());
  await shell.page.click('#rename-button');
  await shell.page.waitForSelector('#dialog');
  await shell.emit('canvas-session-error', { message: 'Error: The window layout could not be saved' });
  const line = await shell.page.waitForSelector('#dialog .dialog-banner');
  assert.deepEqual(await line.evaluate((node) => [node.textContent, node.getAttribute('role')]),
    ['The window layout could not be saved', 'alert']);
  assert.deepEqual(await shell.waitForCommand('frontend_error'), { message: 'The window layout could not be saved' });
  // Closed, the dialog takes its line with it; the page's banner still says it.
  await shell.page.keyboard.press('Escape');
  await shell.page.waitForSelector('#dialog', { hidden: true });
  assert.equal(await shell.page.$eval('#banner', (node) => node.textContent), 'The window layout could not be saved');
});
