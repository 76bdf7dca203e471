// The canvas selection without a window: the drag's request body, the selection's limit and
// top-level rule, boxes, double clicks, the snap settings, copy and paste and the exchange with
// the agent's editor state. Run with: node --test
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  CanvasSelection, EditorSync, GRID_ERROR, SELECTION_LIMIT_ERROR, ancestorPaths, boxOf, clipboardPayload,
  clipboardText, dragBody, elementsInside, isDoubleClick, mostOverlapped, pasteTarget, readSnap, slidesInside,
  snapRequest, topLevelEntries, writeSnap,
} from '../../desktop/webview/selection.js';

const snap = { objects: true, grid: 0, tolerance: 6 };

test('a drag sends its movement rounded to whole units, or tenths from zoom 4, and Option duplicates', () => {
  const cases = [
    { name: 'zoom 1 rounds to whole units', dx: 10.4, dy: -2.6, zoom: 1, body: { action: 'move', dx: 10, dy: -3 } },
    { name: 'zoom 4 keeps tenths', dx: 10.4, dy: 0.04, zoom: 4, body: { action: 'move', dx: 10.4, dy: 0 } },
    { name: 'zoom 3.9 still rounds whole', dx: 10.4, dy: 0, zoom: 3.9, body: { action: 'move', dx: 10, dy: 0 } },
    { name: 'Option duplicates', dx: 10, dy: 5, zoom: 1, alt: true, body: { action: 'duplicate', dx: 10, dy: 5 } },
    { name: 'Shift more across keeps horizontal', dx: 30, dy: 12, zoom: 1, shift: true,
      body: { action: 'move', dx: 30, dy: 0, axis: 'horizontal' } },
    { name: 'Shift more down keeps vertical', dx: -4, dy: -20, zoom: 1, shift: true,
      body: { action: 'move', dx: 0, dy: -20, axis: 'vertical' } },
    { name: 'Shift and Option duplicate along an axis', dx: 8, dy: 2, zoom: 1, shift: true, alt: true,
      body: { action: 'duplicate', dx: 8, dy: 0, axis: 'horizontal' } },
  ];
  for (const c of cases) {
    const body = dragBody({ nodeIds: ['a', 'b'], dx: c.dx, dy: c.dy, zoom: c.zoom, shift: c.shift, alt: c.alt, snap });
    assert.deepEqual(body, { nodeIds: ['a', 'b'], snap, ...c.body }, c.name);
  }
  assert.deepEqual(snapRequest({ objects: true, grid: 8 }, 2), { objects: true, grid: 8, tolerance: 3 },
    'the tolerance is 6 screen pixels in canvas units');
});

test('only top-level entries are kept: an element whose ancestor is selected is dropped', () => {
  const records = [
    { path: 's1', parent: null }, { path: 'g', parent: 's1' }, { path: 'g/a', parent: 'g' },
    { path: 'g/a/b', parent: 'g/a' }, { path: 'c', parent: 's1' },
  ];
  assert.deepEqual(ancestorPaths('g/a/b', records), ['g/a', 'g', 's1']);
  const entry = (path) => ({ rootId: 's1', path, ancestors: ancestorPaths(path, records) });
  const parents = (candidate) => candidate.ancestors;
  const kept = topLevelEntries([entry('g/a/b'), entry('c'), entry('g'), entry('c')], parents);
  assert.deepEqual(kept.map((candidate) => candidate.path), ['c', 'g'], 'the child and the repeat go');
  // The same path in another slide is another element.
  const other = { rootId: 's2', path: 'g/a/b', ancestors: ['g/a', 'g', 's2'] };
  assert.deepEqual(topLevelEntries([entry('g'), other], parents).length, 2);
});

function fakeContext(overrides = {}) {
  const calls = [];
  const errors = [];
  const state = { document: { documentId: 'd1', revision: 4, pages: [] }, scene: { nodes: [] }, page: null,
    zoom: 1, panX: 0, panY: 0, selection: [], busy: false, initialized: true, ...overrides.state };
  const context = {
    state, calls, errors,
    request: async (body) => {
      calls.push(['request', body]);
      return overrides.answers?.[body.method]?.(body) ?? null;
    },
    commit: async (method, fields) => {
      calls.push(['commit', method, fields]);
      return overrides.answers?.[method]?.(fields) ?? null;
    },
    invoke: async (command, args) => {
      calls.push(['invoke', command, args]);
      return overrides.answers?.[command]?.(args) ?? null;
    },
    showError: (error) => errors.push(String(error?.message ?? error)),
    showStatus: () => {},
    view: { viewport: () => null, viewportSize: () => ({ width: 800, height: 600 }), setPreview: () => {},
      choosePage: () => {}, drawScene: () => {}, fitScene: () => {}, rememberViewSoon: () => {} },
    addActions: () => {},
    features: [],
  };
  return context;
}

const entries = (count, rootId = 's1') => Array.from({ length: count }, (_, index) =>
  ({ rootId, path: `e${index}`, record: { path: `e${index}`, parent: rootId }, ancestors: [rootId] }));

test('selecting 513 elements is refused with its message and the selection stays; 512 are taken', () => {
  const context = fakeContext();
  const selection = new CanvasSelection(context, { hitTest: () => null, storage: null });
  assert.equal(selection.select(entries(2)), true);
  assert.equal(selection.select(entries(513)), false);
  assert.deepEqual(context.errors, [SELECTION_LIMIT_ERROR]);
  assert.deepEqual(context.state.selection, ['e0', 'e1'], 'the selection stays');
  assert.equal(selection.select(entries(512)), true);
  assert.equal(context.state.selection.length, 512);
});

test('the menu bar may group two, ungroup groups only, align one and distribute three unlocked elements', () => {
  const groups = (count) => entries(count).map((entry) => ({ ...entry, record: { ...entry.record, kind: 'group' } }));
  const locked = entries(3).map((entry, index) => (index ? entry : { ...entry, record: { ...entry.record, locked: true } }));
  const cases = [
    [entries(1), { group: false, ungroup: false, 'align-left': true, 'distribute-horizontal': false }],
    [entries(2), { group: true, ungroup: false, 'align-left': true, 'distribute-horizontal': false }],
    [entries(3), { group: true, ungroup: false, 'align-left': true, 'distribute-vertical': true }],
    [groups(1), { group: false, ungroup: true }],
    [locked, { group: false, ungroup: false, 'align-left': false, 'distribute-horizontal': false }],
    [[], { group: false, ungroup: false, 'align-top': false }],
  ];
  for (const [chosen, expected] of cases) {
    const selection = new CanvasSelection(fakeContext(), { hitTest: () => null, storage: null });
    selection.select(chosen);
    for (const [what, allowed] of Object.entries(expected))
      assert.equal(selection.can(what), allowed, `${chosen.length} entries, ${what}`);
  }
});

test('a box on the canvas takes the slides wholly inside it, else elements inside the slide it overlaps most', () => {
  const slides = [
    { id: 's1', x: 0, y: 0, width: 100, height: 100 },
    { id: 's2', x: 200, y: 0, width: 100, height: 100 },
    { id: 's3', x: 400, y: 0, width: 100, height: 100, error: 'Broken' },
    { id: 's4', x: 600, y: 0, width: 100, height: 100, locked: true },
  ];
  const aroundTwo = boxOf({ x: 310, y: 110 }, { x: -10, y: -10 });
  assert.deepEqual(slidesInside(aroundTwo, slides).map((node) => node.id), ['s1', 's2']);
  assert.deepEqual(slidesInside(boxOf({ x: 590, y: -5 }, { x: 710, y: 105 }), slides), [], 'a locked slide is passed over');
  const withinSecond = boxOf({ x: 210, y: 10 }, { x: 290, y: 60 });
  assert.deepEqual(slidesInside(withinSecond, slides), []);
  assert.equal(mostOverlapped(boxOf({ x: 50, y: 0 }, { x: 260, y: 50 }), slides).id, 's2');
  assert.equal(mostOverlapped(boxOf({ x: 410, y: 10 }, { x: 450, y: 50 }), slides), null, 'a slide with an error is passed over');
  const records = [
    { path: 's2', parent: null, matrix: [1, 0, 0, 1, 0, 0], width: 100, height: 100 },
    { path: 'a', parent: 's2', matrix: [1, 0, 0, 1, 20, 20], width: 30, height: 20 },
    { path: 'b', parent: 's2', matrix: [1, 0, 0, 1, 60, 20], width: 30, height: 60 },
    { path: 'locked', parent: 's2', matrix: [1, 0, 0, 1, 20, 20], width: 10, height: 10, locked: true },
    // Rotated 90°: its 40 × 10 box stands 10 wide and 40 tall at x −10..0 of (30, 50).
    { path: 'turned', parent: 's2', matrix: [0, 1, -1, 0, 30, 20], width: 40, height: 10 },
  ];
  assert.deepEqual(elementsInside(withinSecond, records, slides[1]).map((record) => record.path), ['a', 'turned']);
});

test('a double click is the same root within 500 ms and less than 5 screen pixels', () => {
  const first = { rootId: 's1', x: 100, y: 100, time: 1000 };
  const cases = [
    ['again at once', { rootId: 's1', x: 103, y: 103, time: 1200 }, true],
    ['at 500 ms', { rootId: 's1', x: 100, y: 100, time: 1500 }, true],
    ['after 500 ms', { rootId: 's1', x: 100, y: 100, time: 1501 }, false],
    ['5 pixels away', { rootId: 's1', x: 105, y: 100, time: 1100 }, false],
    ['another root', { rootId: 's2', x: 100, y: 100, time: 1100 }, false],
  ];
  for (const [name, press, expected] of cases) assert.equal(isDoubleClick(first, press), expected, name);
  assert.equal(isDoubleClick(null, first), false);
});

test('snap settings are kept in local storage; the grid takes 0 to 10,000', () => {
  const store = new Map();
  const storage = { getItem: (key) => store.get(key) ?? null, setItem: (key, value) => store.set(key, value) };
  assert.deepEqual(readSnap(storage), { objects: true, grid: 0 });
  writeSnap(storage, { objects: false, grid: '12.5' });
  assert.deepEqual(JSON.parse(store.get('tessary.snap')), { objects: false, grid: 12.5 });
  assert.deepEqual(readSnap(storage), { objects: false, grid: 12.5 });
  for (const grid of [-1, 10001, '', 'wide', NaN]) {
    assert.throws(() => writeSnap(storage, { objects: true, grid }), { message: GRID_ERROR }, String(grid));
  }
  assert.deepEqual(readSnap(storage), { objects: false, grid: 12.5 }, 'a refused value changes nothing');
  store.set('tessary.snap', '{not json');
  assert.deepEqual(readSnap(storage), { objects: true, grid: 0 });
});

test('a copy puts the resolved content, else the name, beside the payload', () => {
  const payload = { format: 'tessary-clipboard', nodes: [
    { resolved: { content: 'Hello', name: 'Title' } }, { resolved: { name: 'Box' } },
    { resolved: { content: '', name: '' } }, { resolved: { content: 'World' } }] };
  assert.equal(clipboardText(payload), 'Hello\nBox\nWorld');
  const cases = [
    ['a payload', { payload: JSON.stringify(payload), text: 'Hello' }, payload],
    ['a payload as the text', { payload: null, text: JSON.stringify(payload) }, payload],
    ['another format', { payload: JSON.stringify({ format: 'other' }), text: 'x' }, null],
    ['plain text', { payload: null, text: 'Hello' }, null],
  ];
  for (const [name, read, expected] of cases) assert.deepEqual(clipboardPayload(read), expected, name);
});

test('a paste goes into a selected frame or group, else the slide, else the document', () => {
  const elements = { format: 'tessary-clipboard', nodes: [{ parent: 'x', resolved: {} }] };
  const slides = { format: 'tessary-clipboard', nodes: [{ parent: null, resolved: {} }] };
  const frame = { path: 'f', record: { kind: 'frame' } };
  const cases = [
    ['into a selected frame', { payload: elements, primary: frame, page: { id: 's1' } }, { parent: 'f' }],
    ['a locked frame is passed over', { payload: elements, primary: { path: 'f', record: { kind: 'frame', locked: true } },
      page: { id: 's1' } }, { parent: 's1' }],
    ['a text is no parent', { payload: elements, primary: { path: 't', record: { kind: 'text' } }, page: { id: 's1' } },
      { parent: 's1' }],
    ['no slide: the document', { payload: null, primary: null, page: null }, { parent: 'document' }],
    ['whole slides go to the document', { payload: slides, primary: frame, page: { id: 's1' } }, { parent: 'document' }],
    ['whole slides after the current one of the active deck',
      { payload: slides, page: { id: 's1' }, deck: { id: 'k', nodeIds: ['s1'] } },
      { parent: 'document', deckId: 'k', afterId: 's1' }],
    ['the current slide outside the deck', { payload: slides, page: { id: 's9' }, deck: { id: 'k', nodeIds: ['s1'] } },
      { parent: 'document', deckId: 'k' }],
  ];
  for (const [name, input, expected] of cases) assert.deepEqual(pasteTarget(input), expected, name);
});

test('plain text pasted with no slide becomes a text element at (40, 40) in the document, then selected', async () => {
  const context = fakeContext({ answers: {
    read_clipboard: () => ({ payload: null, text: 'Pasted words', imageData: null }),
    apply_operations: () => ({ handles: { pastedText: 'text-1' } }),
    locate_nodes: (body) => ({ nodes: body.nodeIds.map((path) => ({ path, rootId: path })) }),
  } });
  const selection = new CanvasSelection(context, { hitTest: () => null, storage: null });
  await selection.paste();
  const commits = context.calls.filter(([kind]) => kind === 'commit');
  assert.deepEqual(commits, [['commit', 'apply_operations', { operations: [{ op: 'insert', parent: 'document',
    handle: 'pastedText', node: { type: 'text', name: 'Text', content: 'Pasted words', fontFamily: 'Inter',
      fontSize: 24, fill: '#252b29', x: 40, y: 40 } }] }]]);
  assert.deepEqual(context.state.selection, ['text-1']);
});

// An editor state exchange against a scripted service.
function syncFixture({ records, applied = true }) {
  const sent = [];
  const timers = { setTimeout: () => 1, clearTimeout: () => {} };
  let ids = ['a'];
  const appliedIds = [];
  const sync = new EditorSync({
    timers,
    request: async (body) => {
      sent.push(body);
      return records.shift();
    },
    page: { documentId: () => 'd1', ids: () => ids, active: () => true, mayPublish: () => true },
    apply: async (next) => {
      appliedIds.push(next);
      if (applied) ids = next;
      return applied;
    },
  });
  return { sync, sent, appliedIds, setIds: (next) => { ids = next; } };
}

test('publishing names the serials seen and applied; an agreeing answer is kept', async () => {
  const { sync, sent } = syncFixture({ records: [{ serial: 5, origin: 'ui', nodeIds: ['a'] }] });
  sync.changed();
  await sync.publish();
  assert.deepEqual(sent[0], { method: 'publish_editor_state', documentId: 'd1', nodeIds: ['a'], active: true,
    expectedSerial: 0, acknowledgedSerial: 0 });
  assert.equal(sync.seenSerial, 5);
  assert.equal(sync.agreedGeneration, sync.generation);
});

test('a selection the agent set with a newer serial replaces the window\'s at the next refresh', async () => {
  const { sync, sent, appliedIds } = syncFixture({ records: [
    { windows: [{ documentId: 'd1', serial: 9, origin: 'mcp', nodeIds: ['b', 'c'] }] },
    { windows: [{ documentId: 'd1', serial: 9, origin: 'mcp', nodeIds: ['b', 'c'] }] },
  ] });
  await sync.poll();
  assert.equal(sent[0].method, 'get_editor_state');
  assert.deepEqual(appliedIds, [['b', 'c']]);
  assert.equal(sync.appliedSerial, 9);
  await sync.poll();
  assert.deepEqual(appliedIds, [['b', 'c']], 'the same serial is taken once');
});

test('an agent selection is not applied over a change the user made meanwhile', async () => {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const appliedIds = [];
  const sync = new EditorSync({
    timers: { setTimeout: () => 1, clearTimeout: () => {} },
    request: async () => {
      await held;
      return { windows: [{ documentId: 'd1', serial: 3, origin: 'mcp', nodeIds: ['b'] }] };
    },
    page: { documentId: () => 'd1', ids: () => ['a'], active: () => true, mayPublish: () => true },
    apply: async (ids) => { appliedIds.push(ids); return true; },
  });
  const polled = sync.poll();
  sync.changed();
  release();
  await polled;
  assert.deepEqual(appliedIds, []);
  assert.equal(sync.appliedSerial, 0);
});

test('a window record that differs from the page and is not the agent\'s is published again', async () => {
  let scheduled = 0;
  const sync = new EditorSync({
    timers: { setTimeout: () => { scheduled += 1; return 1; }, clearTimeout: () => {} },
    request: async () => ({ windows: [{ documentId: 'd1', serial: 2, origin: 'ui', nodeIds: ['old'] }] }),
    page: { documentId: () => 'd1', ids: () => ['a'], active: () => true, mayPublish: () => true },
    apply: async () => true,
  });
  await sync.poll();
  assert.equal(scheduled, 1);
  assert.equal(sync.seenSerial, 2);
});

// The selection wired to a canvas in a DOM: one slide item at the canvas origin, zoom 1, and a
// hit test that finds the element "a" anywhere on it.
async function canvasFixture() {
  const { JSDOM } = await import('jsdom');
  const dom = new JSDOM('<div id="viewport"><div id="scene"><div class="scene-item" data-id="s1"></div></div></div>');
  globalThis.document = dom.window.document;
  const context = fakeContext({
    state: { scene: { nodes: [{ id: 's1', x: 0, y: 0, width: 100, height: 80 }] } },
    answers: {
      get_editor_geometry: () => ({ nodes: [
        { path: 's1', parent: null, matrix: [1, 0, 0, 1, 0, 0], width: 100, height: 80 },
        { path: 'a', parent: 's1', kind: 'rectangle', positionMode: 'free', matrix: [1, 0, 0, 1, 10, 10], width: 20, height: 20 },
      ] }),
      preview_selection: (body) => ({ delta: [body.dx, body.dy], guides: [], operations: [{ op: 'update', target: 'a' }] }),
      edit_selection: () => ({ selectedNodeIds: ['a'] }),
      locate_nodes: (body) => ({ nodes: body.nodeIds.map((path) => ({ path, rootId: 's1' })) }),
    },
  });
  const viewport = dom.window.document.getElementById('viewport');
  viewport.getBoundingClientRect = () => ({ left: 0, top: 0, width: 800, height: 600 });
  context.view.viewport = () => viewport;
  // A small slide on a large viewport is dragged, not boxed.
  context.view.viewportSize = () => ({ width: 800, height: 600 });
  const previews = [];
  context.view.setPreview = (operations) => previews.push(operations);
  const selection = new CanvasSelection(context, {
    hitTest: (nodes, point) => nodes.find((node) => node.path === 'a' && point.x >= 10 && point.x <= 30) ?? nodes[0],
    storage: null,
  });
  const item = dom.window.document.querySelector('.scene-item');
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  const pointer = async (type, x, y, target = item, extra = {}) => {
    const event = new dom.window.MouseEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0, ...extra });
    Object.defineProperty(event, 'pointerId', { value: 1 });
    target.dispatchEvent(event);
    await settle();
    await settle();
  };
  return { context, selection, previews, pointer, settle };
}

test('a drag previews each new body and commits one move at the revision it began at', async () => {
  const { context, pointer, previews } = await canvasFixture();
  await pointer('pointerdown', 15, 15);
  assert.deepEqual(context.state.selection, ['a'], 'the press selects the element');
  await pointer('pointermove', 20.2, 15);
  await pointer('pointermove', 25.4, 15);
  // Another change lands during the drag: the move still names the revision it began at.
  context.state.document = { ...context.state.document, revision: 5 };
  await pointer('pointerup', 25.4, 15);
  const sent = context.calls.filter(([kind, body]) => kind === 'commit' || body?.method === 'preview_selection');
  assert.deepEqual(sent.map(([kind, second]) => (kind === 'commit' ? second : second.dx)), [5, 10, 'edit_selection']);
  const [, , fields] = sent.at(-1);
  assert.deepEqual({ ...fields, snap: undefined }, { action: 'move', nodeIds: ['a'], dx: 10, dy: 0, expectedRevision: 4,
    snap: undefined });
  assert.equal(previews.at(-1), null, 'the preview ends with the commit');
  assert.ok(previews.some((operations) => operations?.length), 'the raster was asked with the preview');
});

test('a press and release 2 pixels apart selects and sends no edit; a press beside the element on a small slide drags the slide', async () => {
  const { context, pointer } = await canvasFixture();
  await pointer('pointerdown', 15, 15);
  await pointer('pointermove', 17, 15);
  await pointer('pointerup', 17, 15);
  assert.deepEqual(context.state.selection, ['a']);
  assert.equal(context.calls.some(([kind, body]) => kind === 'commit' || body?.method === 'preview_selection'), false);
  await pointer('pointerdown', 60, 60);
  assert.deepEqual(context.state.selection, ['s1'], 'the slide itself is selected');
  await pointer('pointerup', 60, 60);
});

test('a press on nothing clears the selection; with Shift it keeps it', async () => {
  const { context, pointer, selection } = await canvasFixture();
  const empty = globalThis.document.getElementById('viewport');
  await pointer('pointerdown', 15, 15);
  await pointer('pointerup', 15, 15);
  assert.deepEqual(selection.ids(), ['a']);
  await pointer('pointerdown', 500, 500, empty, { shiftKey: true });
  await pointer('pointerup', 500, 500, empty, { shiftKey: true });
  assert.deepEqual(context.state.selection, ['a']);
  await pointer('pointerdown', 500, 500, empty);
  await pointer('pointerup', 500, 500, empty);
  assert.deepEqual(context.state.selection, []);
});

test('a click released before the root\'s geometry arrives still selects what it hit', async () => {
  const { context, selection } = await canvasFixture();
  const item = globalThis.document.querySelector('.scene-item');
  const { MouseEvent } = globalThis.document.defaultView;
  const send = (type) => {
    const event = new MouseEvent(type, { bubbles: true, clientX: 15, clientY: 15, button: 0 });
    Object.defineProperty(event, 'pointerId', { value: 1 });
    item.dispatchEvent(event);
  };
  send('pointerdown');
  send('pointerup');
  await new Promise((resolve) => setTimeout(resolve, 10));
  assert.deepEqual(context.state.selection, ['a']);
  assert.equal(selection.gesture, null);
  assert.equal(context.state.drag, null);
});
