// The page's rules that need no window: idempotency keys, the error texts shown, the recent
// documents, the refresh queue and the menu commands' rules. Run with: node --test
import assert from 'node:assert/strict';
import { mock, test } from 'node:test';

import { MenuController, Recents, commandTable, menuState, shortcutFor, windowLabels } from
  '../../desktop/webview/menus.js';
import { PendingKeys, editRequest, saveRequest, shownError } from '../../desktop/webview/service.js';
import {
  RefreshQueue, acceptsRefresh, createState, crowdedRoots, exportedText, isUntitled, rasterRatio, sceneLabel, settlePage, slideOrder,
} from '../../desktop/webview/state.js';

const document = { documentId: 'd1', revision: 7 };
const keyPattern = /^ui-edit-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

test('an edit sent again as the same request keeps its key; any other request gets a new one', () => {
  const keys = new PendingKeys('ui-edit-');
  const operations = [{ op: 'move', id: 'a', x: 10 }];
  const first = editRequest(keys, document, 'apply_operations', { operations });
  assert.match(first.request.idempotencyKey, keyPattern);
  assert.equal(editRequest(keys, document, 'apply_operations', { operations }).request.idempotencyKey,
    first.request.idempotencyKey);
  const cases = [
    ['another operation', document, { operations: [{ op: 'move', id: 'a', x: 11 }] }],
    ['another revision', { ...document, revision: 8 }, { operations }],
    ['another document', { ...document, documentId: 'd2' }, { operations }],
  ];
  for (const [name, doc, fields] of cases) {
    const pending = new PendingKeys('ui-edit-');
    const before = editRequest(pending, document, 'apply_operations', { operations }).request.idempotencyKey;
    const after = editRequest(pending, doc, 'apply_operations', fields).request.idempotencyKey;
    assert.notEqual(after, before, name);
  }
  // Once answered, the same request again is a new edit.
  keys.settle(first.identity);
  assert.notEqual(editRequest(keys, document, 'apply_operations', { operations }).request.idempotencyKey,
    first.request.idempotencyKey);
  // A caller's own key is kept.
  assert.equal(editRequest(keys, document, 'undo', { idempotencyKey: 'mine' }).request.idempotencyKey, 'mine');
  assert.deepEqual(Object.keys(first.request).sort(),
    ['documentId', 'expectedRevision', 'idempotencyKey', 'method', 'operations']);
});

test('a failed save retried at the same revision sends the same key', () => {
  const keys = new PendingKeys('ui-save-');
  const first = saveRequest(keys, document).request;
  assert.match(first.idempotencyKey, /^ui-save-/);
  assert.equal(saveRequest(keys, document).request.idempotencyKey, first.idempotencyKey);
  assert.notEqual(saveRequest(keys, { ...document, revision: 8 }).request.idempotencyKey, first.idempotencyKey);
});

test('errors are shown in the words of the action', () => {
  const cases = [
    ['export', 'Output or report exists: /out/a.pdf', 'A file with this name already exists. Enter a different filename.'],
    ['export', 'Error: FILE EXISTS', 'A file with this name already exists. Enter a different filename.'],
    ['export', 'existing files are NEVER overwritten', 'A file with this name already exists. Enter a different filename.'],
    ['export', 'Use a filename without folders or a leading period', 'Enter a filename without folders or a leading period.'],
    ['export', 'PDF filename must end in .pdf', 'Use .pdf as the filename extension.'],
    ['export', 'pdf filename must end in .pdf', 'pdf filename must end in .pdf'],
    ['export', 'PNG requires one root', 'Select one object and use a .png filename.'],
    ['export', 'Revision conflict: 3', 'The document changed. Try again after the preview refreshes.'],
    ['open', 'Cannot open /a.lumo: No Such File or Directory', 'File not found. Check the file path.'],
    ['open', 'File exists', 'File exists'],
    ['save', 'revision CONFLICT', 'The document changed. Try again after the preview refreshes.'],
    ['save', 'Error: Disk full', 'Disk full'],
    ['save', 'No such file or directory', 'No such file or directory'],
  ];
  for (const [action, message, shown] of cases)
    assert.equal(shownError(action, new Error(message)), shown, `${action}: ${message}`);
});

function memoryStorage(initial) {
  const values = new Map(initial === undefined ? [] : [['tessary.recents', initial]]);
  return { getItem: (key) => values.get(key) ?? null, setItem: (key, value) => values.set(key, value) };
}

test('recents keep every pinned entry and at most 50 others, pinned first then newest', async () => {
  const stored = [
    ...Array.from({ length: 3 }, (_, i) => ({ path: `/p${i}.lumo`, pinned: true, time: i })),
    ...Array.from({ length: 55 }, (_, i) => ({ path: `/u${i}.lumo`, pinned: false, time: 1000 - i })),
  ];
  const sent = [];
  let now = 5000;
  const recents = new Recents({ storage: memoryStorage(JSON.stringify(stored)), now: () => now,
    invoke: async (command, args) => { sent.push([command, args]); } });
  await recents.remember('/new.lumo');
  let list = recents.list();
  assert.equal(list.filter((entry) => entry.pinned).length, 3);
  assert.equal(list.filter((entry) => !entry.pinned).length, 50);
  assert.deepEqual(list.slice(0, 5).map((entry) => entry.path), ['/p2.lumo', '/p1.lumo', '/p0.lumo', '/new.lumo', '/u0.lumo']);
  assert.deepEqual(sent.at(-1), ['set_recent_documents', { paths: list.map((entry) => entry.path) }]);
  // Opening a pinned entry again keeps it pinned and moves it ahead of the pinned.
  now = 6000;
  await recents.remember('/p0.lumo');
  assert.deepEqual(recents.list()[0], { path: '/p0.lumo', pinned: true, time: 6000 });
  await recents.clear();
  list = recents.list();
  assert.deepEqual(list.map((entry) => entry.path), ['/p0.lumo', '/p2.lumo', '/p1.lumo']);
  await recents.togglePin('/p1.lumo');
  assert.equal(recents.list().find((entry) => entry.path === '/p1.lumo').pinned, false);
});

test('a stored recent list that cannot be read counts as empty', async () => {
  for (const stored of ['{not json', '{"path": "/a"}', '[null, 3, {"pinned": true}]']) {
    const recents = new Recents({ storage: memoryStorage(stored), invoke: async () => {} });
    assert.deepEqual(recents.list(), [], stored);
    await recents.remember('/a.lumo');
    assert.deepEqual(recents.list().map((entry) => entry.path), ['/a.lumo'], stored);
  }
});

test('a canvas-change during a drag refreshes 100 ms after the drag ends', () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const state = createState();
    let refreshes = 0;
    const queue = new RefreshQueue(state, () => { refreshes += 1; });
    state.drag = { id: 'a' };
    queue.queue();
    mock.timers.tick(450);
    assert.equal(refreshes, 0);
    state.drag = null;
    queue.release();
    mock.timers.tick(99);
    assert.equal(refreshes, 0);
    mock.timers.tick(1);
    assert.equal(refreshes, 1);
    // Without a drag: 100 ms after the change, once for a burst of changes.
    queue.queue();
    mock.timers.tick(50);
    queue.queue();
    mock.timers.tick(99);
    assert.equal(refreshes, 1);
    mock.timers.tick(1);
    assert.equal(refreshes, 2);
    queue.release();
    mock.timers.tick(500);
    assert.equal(refreshes, 2);
  } finally {
    mock.timers.reset();
  }
});

test('a refresh answer for another document or an older revision is dropped', () => {
  const state = createState();
  state.document = { documentId: 'd1', revision: 7 };
  const cases = [
    [{ documentId: 'd1', revision: 6 }, false],
    [{ documentId: 'd2', revision: 9 }, false],
    [{ documentId: 'd1', revision: 7 }, true],
    [{ documentId: 'd1', revision: 8 }, true],
  ];
  for (const [answer, taken] of cases) assert.equal(acceptsRefresh(state, answer), taken, JSON.stringify(answer));
});

test('a slide removed by someone else holds slide view; the user\'s own delete moves on', () => {
  const pages = [{ id: 'a', x: 0, y: 0 }, { id: 'b', x: 300, y: 0 }];
  const after = { pages: [pages[1]] };
  for (const [byOthers, solo, held, current] of [[true, true, true, 'a'], [false, true, false, 'b'],
    [true, false, false, 'b']]) {
    const state = createState();
    Object.assign(state, { document: { pages }, page: pages[0], solo });
    assert.equal(settlePage(state, after, { byOthers }).held, held);
    assert.equal(state.page.id, current);
  }
});

test('slides are listed by rows, then left to right', () => {
  // Within 10% of the smaller height of a row's top (10 here) is the same row; 11 starts another.
  const pages = [{ id: 'e', x: 0, y: 500, height: 100 }, { id: 'c', x: 400, y: 5, height: 100 },
    { id: 'a', x: 0, y: 0, height: 100 }, { id: 'b', x: 200, y: 10, height: 100 },
    { id: 'd', x: -50, y: 111, height: 'fill' }];
  assert.deepEqual(slideOrder(pages).map((page) => page.id), ['a', 'b', 'c', 'd', 'e']);
});

test('an untitled document is one named Untitled in the workspace folder and not yet named', () => {
  const cases = [
    ['/ws/Untitled.lumo', null, true], ['/ws/Untitled 12.lumo', null, true], ['/ws/Untitled.varn', null, true],
    ['/ws/Untitled.lumo', '1', false], ['/ws/sub/Untitled.lumo', null, false], ['/ws/Untitled2.lumo', null, false],
    ['/ws/Untitled.pen', null, false], ['/ws/Deck.lumo', null, false],
  ];
  for (const [path, named, untitled] of cases) assert.equal(isUntitled(path, '/ws/', named), untitled, path);
});

test('a raster never exceeds 8,000,000 pixels', () => {
  assert.ok(Math.abs(rasterRatio(2, 2000, 2000) - Math.SQRT2) < 1e-9);
  assert.equal(rasterRatio(2, 800, 600), 2);
});

// Page states for the menu rules: from nothing open to a slide shown alone with a selection.
const home = { document: null, sceneLoaded: false };
const clean = { document: { documentId: 'd1' }, sceneLoaded: true, dirty: false, selected: 0, currentSlide: { id: 'a' } };
const states = {
  home,
  clean,
  dirty: { ...clean, dirty: true, canUndo: true },
  loading: { ...clean, sceneLoaded: false, dirty: true },
  busy: { ...clean, dirty: true, busy: true, canUndo: true },
  modal: { ...clean, dirty: true, modal: true },
  presenting: { ...clean, presenting: true },
  review: { ...clean, review: true },
  solo: { ...clean, solo: true, selected: 1, canRedo: true },
  many: { ...clean, selected: 3 },
  typing: { ...clean, inTextField: true, canUndo: false },
  darkHome: { ...home, theme: 'dark' },
};

test('menu commands apply and are checked by the page state', () => {
  // id: the states in which it applies; checked: the states in which it is on.
  const rules = {
    'new-document': { enabled: ['home', 'clean', 'dirty', 'loading', 'review', 'solo', 'many', 'typing', 'darkHome'] },
    open: { enabled: ['home', 'clean', 'dirty', 'loading', 'review', 'solo', 'many', 'typing', 'darkHome'] },
    save: { enabled: ['dirty', 'loading', 'modal'] },
    'save-as': { enabled: ['clean', 'dirty', 'loading', 'review', 'solo', 'many', 'typing'] },
    undo: { enabled: ['dirty', 'typing'] },
    redo: { enabled: ['solo', 'typing'] },
    'copy-style': { enabled: ['solo'] },
    duplicate: { enabled: ['solo', 'many'] },
    'recent-clear': { enabled: Object.keys(states) },
    'mode-canvas': { enabled: ['clean', 'dirty', 'solo', 'many', 'typing'],
      checked: ['clean', 'dirty', 'loading', 'busy', 'modal', 'presenting', 'review', 'many', 'typing'] },
    'mode-slide': { enabled: ['clean', 'dirty', 'solo', 'many', 'typing'], checked: ['solo'] },
    map: { enabled: ['clean', 'dirty', 'many', 'typing'], checked: [] },
    review: { enabled: ['clean', 'dirty', 'loading', 'review', 'solo', 'many', 'typing'] },
    'appearance-dark': { enabled: Object.keys(states), checked: ['darkHome'] },
    'appearance-system': { enabled: Object.keys(states), checked: [] },
    windows: { enabled: Object.keys(states).filter((name) => name !== 'modal') },
  };
  for (const [id, rule] of Object.entries(rules)) {
    for (const [name, facts] of Object.entries(states)) {
      const entry = commandTable(facts).get(id);
      assert.equal(entry.enabled, rule.enabled.includes(name), `${id} enabled in ${name}`);
      if (rule.checked) assert.equal(entry.checked, rule.checked.includes(name), `${id} checked in ${name}`);
      else assert.equal('checked' in entry, false, `${id} has no check in ${name}`);
    }
  }
  const { enabled, checked } = menuState(clean);
  assert.equal(Object.keys(enabled).length, 71);
  assert.deepEqual(Object.keys(checked).sort(), ['all-panels', 'appearance-dark', 'appearance-light',
    'appearance-system', 'map', 'mode-canvas', 'mode-slide', 'sidebar-document', 'sidebar-inspector', 'thumbnails']);
});

test('shortcuts map the physical key with Shift and Option to a command', () => {
  const cases = [
    [{ code: 'KeyS', ctrlKey: true }, 'save'],
    [{ code: 'KeyS', metaKey: true, shiftKey: true }, 'save-as'],
    [{ code: 'KeyS' }, null],
    [{ code: 'KeyF', ctrlKey: true, altKey: true }, 'find-slide'],
    [{ code: 'KeyP', ctrlKey: true, altKey: true, shiftKey: true }, 'present-start'],
    [{ code: 'KeyP', ctrlKey: true }, null],
    [{ code: 'Digit1', ctrlKey: true, altKey: true }, 'sidebar-document'],
    [{ code: 'BracketRight', ctrlKey: true }, 'layer-forward'],
    [{ code: 'Enter', ctrlKey: true, shiftKey: true }, 'insert-slide'],
  ];
  for (const [event, id] of cases) assert.equal(shortcutFor(event), id, JSON.stringify(event));
});

function menuPage(facts, label = 'main') {
  const ran = [];
  const sent = [];
  let now = 1000;
  const controller = new MenuController({
    label, now: () => now, invoke: async (command, args) => { sent.push([command, args]); },
    page: { facts: () => facts, action: async (id) => { ran.push(id); }, showError: () => {}, hasFocus: () => true },
  });
  return { controller, ran, sent, later: (ms) => { now += ms; } };
}

const keyEvent = (init) => ({ defaultPrevented: false, isComposing: false, preventDefault() { this.defaultPrevented = true; },
  ...init });

test('Ctrl+S from the page and its menu echo within 250 ms save once', async () => {
  const { controller, ran, later } = menuPage(states.dirty);
  const event = keyEvent({ code: 'KeyS', ctrlKey: true });
  controller.keyCapture(event);
  await controller.keyBubble(event);
  later(120);
  await controller.menuEvent({ action: 'save', window: 'main' });
  assert.deepEqual(ran, ['save']);
  later(300);
  await controller.menuEvent({ action: 'save', window: 'main' });
  assert.deepEqual(ran, ['save', 'save']);
});

test('a menu event acts only in the window it names, and a key a control took is not echoed', async () => {
  const { controller, ran, later } = menuPage(states.solo);
  await controller.menuEvent({ action: 'duplicate', window: 'document-2' });
  assert.deepEqual(ran, []);
  await controller.menuEvent('duplicate');
  assert.deepEqual(ran, ['duplicate']);
  later(1000);
  // A page control consumed Ctrl+D: the menu's echo is dropped unless duplicate ran last.
  const first = menuPage(states.solo);
  const taken = keyEvent({ code: 'KeyD', ctrlKey: true });
  first.controller.keyCapture(taken);
  taken.preventDefault();
  await first.controller.keyBubble(taken);
  await first.controller.menuEvent({ action: 'duplicate', window: 'main' });
  assert.deepEqual(first.ran, []);
  // A disabled command does nothing.
  await first.controller.menuEvent({ action: 'save', window: 'main' });
  assert.deepEqual(first.ran, []);
});

test('the menu state is pushed only when it changed, or forced on focus', async () => {
  const facts = { ...states.clean };
  const { controller, sent } = menuPage(facts);
  assert.equal(await controller.push(), true);
  assert.equal(await controller.push(), false);
  assert.equal(sent[0][1].enabled.save, false);
  facts.dirty = true;
  assert.equal(await controller.push(), true);
  assert.equal(sent[1][1].enabled.save, true);
  assert.equal(await controller.push(true), true);
  assert.equal(sent.length, 3);
});

test('windows on the same document are told apart by their view number', () => {
  assert.deepEqual(windowLabels([{ path: '/w/a.lumo' }, { path: null }, { path: '/w/b.lumo' }, { path: '/w/a.lumo' }]),
    ['a.lumo · View 1', 'Untitled', 'b.lumo', 'a.lumo · View 2']);
});

test('a canvas label names the slide, else its heading, with its deck before it', () => {
  const shown = { pages: [{ id: 'a', name: 'Intro' }, { id: 'b', name: '', title: 'Quarterly results' }, { id: 'c' }],
    collections: { decks: [{ id: 'k', name: 'Board', nodeIds: ['b', 'c'] }] } };
  const cases = [
    ['a slide outside any deck', { id: 'a' }, { deck: null, name: 'Intro' }],
    ['the scene\'s own name first', { id: 'a', name: 'From the scene' }, { deck: null, name: 'From the scene' }],
    ['no name: the heading, in its deck', { id: 'b' }, { deck: 'Board', name: 'Quarterly results' }],
    ['neither: the id', { id: 'c' }, { deck: 'Board', name: 'c' }],
    ['a root the state does not list', { id: 'z' }, { deck: null, name: 'z' }],
  ];
  for (const [name, node, expected] of cases) assert.deepEqual(sceneLabel(shown, node), expected, name);
});

test('a label is crowded when a root above overlaps it with less than 24 screen pixels between', () => {
  const above = { id: 'above', x: 0, y: 0, width: 100, height: 100 };
  const cases = [
    ['23 px below at zoom 1', { x: 0, y: 123 }, 1, true],
    ['24 px below at zoom 1', { x: 0, y: 124 }, 1, false],
    ['40 canvas units below at zoom 0.5 is 20 px', { x: 50, y: 140 }, 0.5, true],
    ['side by side, not overlapping', { x: 100, y: 110 }, 1, false],
    ['overlapping by one unit', { x: 99, y: 110 }, 1, true],
    ['level with it', { x: 0, y: 0 }, 1, false],
  ];
  for (const [name, place, zoom, crowded] of cases) {
    const node = { id: 'node', width: 100, height: 100, ...place };
    assert.equal(crowdedRoots([above, node], zoom).has('node'), crowded, name);
    assert.equal(crowdedRoots([above, node], zoom).has('above'), false, name);
  }
});

test('an export reports its pages and file, and the slides it skipped', () => {
  const cases = [
    [{ pageCount: 1, path: '/out/Deck.png', missingNodeIds: [] }, 'Exported 1 page to Deck.png'],
    [{ pageCount: 3, path: '/out/Deck.pdf' }, 'Exported 3 pages to Deck.pdf'],
    [{ pageCount: 2, path: '/out/Deck.pdf', missingNodeIds: ['gone'] },
      'Exported 2 pages to Deck.pdf. Skipped 1 missing slide'],
    [{ pageCount: 2, path: '/out/Deck 2.pdf', missingNodeIds: ['a', 'b'] },
      'Exported 2 pages to Deck 2.pdf. Skipped 2 missing slides'],
  ];
  for (const [answer, text] of cases) assert.equal(exportedText(answer, 9), text);
});
