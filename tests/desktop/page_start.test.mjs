// The whole page against a mock shell in a DOM: the order of its start (ready, the status
// request, the window's document, restored), the document loop's requests, and names shown as
// text. Run with: node --test tests/desktop/
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { readFileSync } from 'node:fs';

import { JSDOM } from 'jsdom';

const folder = new URL('../../desktop/webview/', import.meta.url);
const page = new URL('app.js', folder);
const markup = readFileSync(new URL('index.html', folder), 'utf8').replace(/<script[^>]*><\/script>/, '');
const hostile = '<img src=x onerror=alert(1)>';

function documentState(overrides = {}) {
  return { documentId: 'd1', path: '/ws/Deck.lumo', revision: 3, assetRevision: 0, dirty: false, format: 'lumora',
    canUndo: true, canRedo: false, pages: [{ id: 's1', name: hostile, x: 0, y: 0, width: 400, height: 300 }],
    ...overrides };
}

// A shell that records every command and answers service methods from `service`.
function mockShell(status, service = {}) {
  const calls = [];
  const listeners = new Map();
  return {
    calls,
    listeners,
    shell: {
      label: 'main',
      invoke(command, args) {
        calls.push([command, args]);
        if (command === 'canvas_request') {
          const method = args.request.method;
          const answer = method === 'status' ? status : service[method];
          const value = typeof answer === 'function' ? answer(args.request) : answer;
          return value instanceof Error ? Promise.reject(value) : Promise.resolve(value ?? null);
        }
        if (command === 'choose_new_document') return Promise.resolve(service.chosen ?? null);
        return Promise.resolve(null);
      },
      listen(event, handler) { listeners.set(event, handler); return () => {}; },
    },
  };
}

async function until(condition, what) {
  for (let i = 0; i < 200; i++) {
    if (condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  assert.fail(`timed out waiting for ${what}`);
}

// The page's own interval timers must not keep the test process alive.
const setIntervalOf = globalThis.setInterval;
globalThis.setInterval = (handler, ms) => {
  const timer = setIntervalOf(handler, ms);
  timer.unref();
  return timer;
};

async function start(status, service) {
  const dom = new JSDOM(markup, { url: 'http://lumora.localhost/', pretendToBeVisual: true });
  const { window } = dom;
  for (const name of ['window', 'document', 'localStorage', 'Node', 'HTMLElement'])
    globalThis[name] = name === 'window' ? window : window[name];
  window.document.hasFocus = () => true;
  const mock = mockShell(status, service);
  globalThis.__lumora = mock.shell;
  window.__lumora = mock.shell;
  await import(`${page.href}?run=${Math.random()}`);
  await until(() => mock.calls.some(([command]) => command === 'window_restored'), 'window_restored');
  return { ...mock, window, document: window.document };
}

const commands = (calls) => calls.map(([command]) => command)
  .filter((command) => ['window_ready', 'canvas_request', 'set_window_document', 'window_restored'].includes(command));

test('the start reports ready, asks for the status, shows the document, then reports restored', async () => {
  const state = documentState();
  const { calls, document } = await start(
    { workspace: '/ws', outputRoot: '/ws/out', socket: '/run/s', initialDocument: '/ws/Deck.lumo' },
    { open_document: state, get_document_state: state,
      get_scene: { revision: 3, dirty: false, nodes: [{ id: 's1', name: hostile, x: 0, y: 0, width: 400, height: 300 }] } });
  const methods = calls.filter(([command]) => command === 'canvas_request').map(([, args]) => args.request.method);
  assert.deepEqual(methods.slice(0, 3), ['status', 'open_document', 'get_scene']);
  const order = commands(calls);
  assert.deepEqual(order.filter((command) => command !== 'canvas_request'),
    ['window_ready', 'set_window_document', 'window_restored']);
  assert.equal(order[1], 'canvas_request');
  assert.deepEqual(calls.find(([command]) => command === 'set_window_document')[1], { path: '/ws/Deck.lumo' });
  assert.ok(calls.every(([command, args]) => command !== 'canvas_request' || args.request.actor === 'ui'));
  // A hostile slide name shows as text.
  assert.equal(document.querySelectorAll('img[src="x"]').length, 0);
  assert.ok([...document.querySelectorAll('.slide-name')].some((node) => node.textContent === hostile));
  assert.equal(document.getElementById('home').hidden, true);
});

test('a failed status request shows Disconnected and the error, and the start still ends', async () => {
  const { calls, document } = await start(new Error('No local document service at /s'));
  assert.equal(document.getElementById('connection').textContent, 'Disconnected');
  assert.equal(document.getElementById('banner').textContent, 'No local document service at /s');
  assert.deepEqual(calls.find(([command]) => command === 'frontend_error')[1], { message: 'No local document service at /s' });
});

test('an outside change is drawn after a canvas-change; an older revision is not', async () => {
  let shown = documentState();
  const scenes = [];
  const { listeners } = await start({ workspace: '/ws', outputRoot: '/o', initialDocument: '/ws/Deck.lumo' }, {
    open_document: shown, get_document_state: () => shown,
    get_scene: () => { scenes.push(shown.revision); return { revision: shown.revision, dirty: false, nodes: [] }; },
  });
  await until(() => scenes.length === 1, 'the first scene');
  shown = documentState({ revision: 2 });
  listeners.get('canvas-change')({});
  await new Promise((resolve) => setTimeout(resolve, 250));
  assert.deepEqual(scenes, [3]);
  shown = documentState({ revision: 4 });
  listeners.get('canvas-change')({});
  await until(() => scenes.length === 2, 'the redraw');
  assert.deepEqual(scenes, [3, 4]);
});

test('Save As picks its method by folder and format', async () => {
  const cases = [
    ['/ws/Copy.lumo', 'lumora', 'save_document'],
    ['/elsewhere/Copy.lumo', 'lumora', 'package_document'],
    ['/elsewhere/Copy.lumo', 'pen', 'migrate_document'],
  ];
  for (const [chosen, format, method] of cases) {
    const state = documentState({ format });
    const { calls, window } = await start({ workspace: '/ws', outputRoot: '/o', initialDocument: '/ws/Deck.lumo' }, {
      chosen, open_document: (request) => ({ ...state, path: request.path }), get_document_state: state,
      get_scene: { revision: 3, dirty: false, nodes: [] },
      [method]: { path: chosen },
    });
    window.document.getElementById('save-as-button').click();
    await until(() => calls.some(([command, args]) => command === 'canvas_request' && args.request.method === method), method);
    const sent = calls.find(([command, args]) => command === 'canvas_request' && args.request.method === method)[1].request;
    assert.match(sent.idempotencyKey, /^ui-copy-/);
    assert.equal(sent.path, chosen);
    assert.equal(sent.expectedRevision, 3);
    await until(() => calls.some(([command, args]) => command === 'canvas_request'
      && args.request.method === 'open_document' && args.request.path === chosen), `${chosen} opened`);
  }
});

test('the first save of an untitled document asks for a name, renames, then saves', async () => {
  let shown = documentState({ path: '/ws/Untitled 2.lumo', dirty: true });
  const { calls, document } = await start({ workspace: '/ws', outputRoot: '/o', initialDocument: '/ws/Untitled 2.lumo' }, {
    open_document: shown, get_document_state: () => shown,
    get_scene: () => ({ revision: shown.revision, dirty: shown.dirty, nodes: [] }),
    rename_document: (request) => { shown = { ...shown, path: `/ws/${request.name}.lumo` }; return shown; },
    save_document: () => { shown = { ...shown, dirty: false }; return { saved: true }; },
  });
  document.getElementById('save-button').click();
  await until(() => document.getElementById('dialog-field'), 'the name dialog');
  assert.equal(document.querySelector('#dialog h2').textContent, 'Name this document');
  assert.equal(document.querySelector('#dialog p').textContent,
    'lumora keeps it in ws. To put a copy somewhere else, choose Save As.');
  document.getElementById('dialog-field').value = 'Quarterly';
  document.querySelector('#dialog [data-choice="save"]').click();
  await until(() => calls.some(([command, args]) => command === 'canvas_request'
    && args.request.method === 'save_document'), 'the save');
  const methods = calls.filter(([command]) => command === 'canvas_request').map(([, args]) => args.request.method);
  assert.deepEqual(methods.filter((method) => ['rename_document', 'save_document'].includes(method)),
    ['rename_document', 'save_document']);
  const save = calls.find(([command, args]) => command === 'canvas_request' && args.request.method === 'save_document');
  assert.match(save[1].request.idempotencyKey, /^ui-save-/);
  assert.deepEqual(calls.filter(([command]) => command === 'set_window_document').map(([, args]) => args.path),
    ['/ws/Untitled 2.lumo', '/ws/Quarterly.lumo']);
  await until(() => document.getElementById('save-state').textContent === 'Saved', 'the saved state');
});

test('the shortcuts command opens the sheet, and again closes it', async () => {
  const { listeners, document } = await start({ workspace: '/ws', outputRoot: '/o' });
  listeners.get('canvas-menu')({ action: 'shortcuts', window: 'main' });
  await until(() => document.getElementById('shortcuts'), 'the sheet');
  assert.equal(document.querySelector('#shortcuts h2').textContent, 'Keyboard shortcuts');
  assert.deepEqual([...document.querySelectorAll('#shortcuts h3')].map((node) => node.textContent),
    ['Documents', 'Insert', 'Text', 'Select and edit', 'Arrange', 'View', 'Present']);
  listeners.get('canvas-menu')({ action: 'shortcuts', window: 'document-1' });
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.ok(document.getElementById('shortcuts'), 'another window\'s menu event leaves it open');
  listeners.get('canvas-menu')({ action: 'shortcuts', window: 'main' });
  await until(() => !document.getElementById('shortcuts'), 'the sheet closed');
});
