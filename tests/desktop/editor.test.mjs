// The canvas editor's rules that need no window: the matrices, the hit test, drag displacements,
// the resize table, nudging and flow reordering. Run with: node --test
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  applyMatrix, dragDelta, flowMoveOperation, hitTest, invertMatrix, moveOperation, movedFrom, nudgeOperation,
} from '../../desktop/webview/geometry.js';
import { resize } from '../../desktop/webview/resize.js';
import { commonEnds, editingView, plainText, textPatch } from '../../desktop/webview/rich-text.js';

// A geometry record as the service answers it, with only the keys the rules read.
function record(path, { parent = 'slide', x = 0, y = 0, width = 10, height = 10, kind = 'rectangle', ...rest } = {}) {
  return { path, parent, kind, matrix: [1, 0, 0, 1, x, y], width, height, childCount: 0, locked: false,
    clips: [], ...rest };
}
const slide = record('slide', { parent: null, width: 400, height: 300, kind: 'frame', childCount: 3 });

test('a matrix and its inverse take a point there and back', () => {
  const cases = [
    ['translation', [1, 0, 0, 1, 30, -4]],
    ['rotation by 90 degrees', [0, 1, -1, 0, 50, 0]],
    ['scale and shear', [2, 0.5, 0.25, 3, 7, 9]],
  ];
  for (const [name, m] of cases) {
    const inverse = invertMatrix(m);
    const back = applyMatrix(inverse, applyMatrix(m, { x: 3, y: -8 }));
    assert.ok(Math.abs(back.x - 3) < 1e-9 && Math.abs(back.y + 8) < 1e-9, name);
  }
  assert.equal(invertMatrix([0, 0, 0, 0, 5, 5]), null);
});

test('the hit test follows the outline of ellipses and rounded corners', () => {
  const cases = [
    { name: 'inside an ellipse', node: record('e', { kind: 'ellipse', width: 100, height: 50 }), point: [50, 25],
      hit: 'e' },
    { name: 'in the corner of an ellipse', node: record('e', { kind: 'ellipse', width: 100, height: 50 }),
      point: [5, 3], hit: 'slide' },
    { name: 'in a rounded corner', node: record('r', { width: 100, height: 50, radius: 20 }), point: [2, 2],
      hit: 'slide' },
    { name: 'inside the arc of a rounded corner', node: record('r', { width: 100, height: 50, radius: 20 }),
      point: [8, 8], hit: 'r' },
    { name: 'along the straight edge of a rounded box', node: record('r', { width: 100, height: 50, radius: 20 }),
      point: [50, 1], hit: 'r' },
    { name: 'a radius larger than half the box', node: record('r', { width: 40, height: 40, radius: 500 }),
      point: [3, 3], hit: 'slide' },
    { name: 'the corner radius read from the properties',
      node: record('r', { width: 100, height: 50, properties: { cornerRadius: 20 } }), point: [2, 2], hit: 'slide' },
    { name: 'a rotated box', node: record('t', { width: 100, height: 10, matrix: [0, 1, -1, 0, 50, 0] }),
      point: [45, 60], hit: 't' },
    { name: 'a locked element', node: record('l', { width: 100, height: 50, locked: true }), point: [50, 25],
      hit: 'slide' },
    { name: 'outside its clip', node: record('c', { width: 100, height: 50,
      clips: [{ matrix: [1, 0, 0, 1, 0, 0], width: 30, height: 30 }] }), point: [50, 25], hit: 'slide' },
  ];
  for (const c of cases) {
    const hit = hitTest([slide, c.node], { x: c.point[0], y: c.point[1] }, 1);
    assert.equal(hit?.path, c.hit, c.name);
  }
});

test('a thin rule near a click is chosen while it is thin on screen', () => {
  // A one-unit rule under a group, 100 units long, at y 50.
  const group = record('slide/g', { x: 0, y: 0, width: 200, height: 100, kind: 'group', childCount: 1 });
  const rule = record('slide/g/rule', { parent: 'slide/g', x: 0, y: 50, width: 100, height: 1 });
  const nodes = [slide, group, rule];
  const cases = [
    { name: '3 px beside it at zoom 1', zoom: 1, offset: 3, hit: 'slide/g/rule' },
    { name: '4 px beside it at zoom 1', zoom: 1, offset: 4, hit: 'slide/g/rule' },
    { name: '5 px beside it at zoom 1', zoom: 1, offset: 5, hit: 'slide/g' },
    { name: '3 px beside it at zoom 8, where it is 8 px thick', zoom: 8, offset: 3, hit: 'slide/g' },
    { name: '3 px beside it at zoom 7', zoom: 7, offset: 3, hit: 'slide/g/rule' },
  ];
  for (const c of cases) {
    const hit = hitTest(nodes, { x: 50, y: 51 + c.offset / c.zoom }, c.zoom);
    assert.equal(hit?.path, c.hit, c.name);
  }
  // On the bare slide 3 px from a rule of the slide itself, and outside every record.
  const flat = [slide, record('slide/rule', { x: 0, y: 50, width: 100, height: 1 })];
  assert.equal(hitTest(flat, { x: 50, y: 54 }, 1)?.path, 'slide/rule');
  assert.equal(hitTest(flat, { x: 50, y: 56 }, 1)?.path, 'slide');
  assert.equal(hitTest(flat, { x: -50, y: 48 }, 1), null);
  assert.equal(hitTest([slide, record('slide/rule', { x: -60, y: 47, width: 100, height: 1 })],
    { x: -50, y: 50 }, 1)?.path, 'slide/rule');
});

test('of two thin elements equally near, the later drawn is chosen', () => {
  const above = record('slide/above', { x: 0, y: 47, width: 100, height: 1 });
  const below = record('slide/below', { x: 0, y: 52, width: 100, height: 1 });
  assert.equal(hitTest([slide, above, below], { x: 50, y: 50 }, 1)?.path, 'slide/below');
  assert.equal(hitTest([slide, below, above], { x: 50, y: 50 }, 1)?.path, 'slide/above');
  // The nearer one wins whatever the order.
  assert.equal(hitTest([slide, below, above], { x: 50, y: 51 }, 1)?.path, 'slide/below');
});

test('a drag asks for whole units, tenths from zoom 4, and one axis with Shift', () => {
  const cases = [
    { name: '10.4 at zoom 1', delta: [10.4, 0], zoom: 1, shift: false, want: { dx: 10, dy: 0 } },
    { name: '10.4 at zoom 4', delta: [10.4, 0], zoom: 4, shift: false, want: { dx: 10.4, dy: 0 } },
    { name: '10.46 at zoom 8', delta: [10.46, -3.04], zoom: 8, shift: false, want: { dx: 10.5, dy: -3 } },
    { name: 'Shift, more to the right', delta: [12, 5], zoom: 1, shift: true,
      want: { dx: 12, dy: 0, axis: 'horizontal' } },
    { name: 'Shift, more down', delta: [-4, 9], zoom: 1, shift: true, want: { dx: 0, dy: 9, axis: 'vertical' } },
  ];
  for (const c of cases) {
    assert.deepEqual(dragDelta({ x: c.delta[0], y: c.delta[1] }, c.zoom, c.shift), c.want, c.name);
  }
});

test('a press counts as a drag from 3 screen pixels on', () => {
  assert.equal(movedFrom({ x: 10, y: 10 }, { x: 12, y: 10 }), false);
  assert.equal(movedFrom({ x: 10, y: 10 }, { x: 12, y: 12 }), false);
  assert.equal(movedFrom({ x: 10, y: 10 }, { x: 13, y: 10 }), true);
});

test('dragging a free element moves its x and y by the displacement in its parent\'s axes, to two decimals', () => {
  const frame = record('slide/f', { x: 100, y: 40, width: 200, height: 100, kind: 'frame', childCount: 1 });
  const turned = record('slide/t', { kind: 'frame', childCount: 1, matrix: [0, 1, -1, 0, 200, 40] });
  const scaled = record('slide/s', { kind: 'frame', childCount: 1, matrix: [2, 0, 0, 2, 0, 0] });
  const child = (parent) => record(`${parent}/a`, { parent, positionMode: 'free', properties: { x: 5, y: 7 } });
  const cases = [
    { name: '10.004 units to the right', parent: frame, delta: [10.004, 0], patch: { x: 15, y: 7 } },
    { name: 'a fraction kept to two decimals', parent: frame, delta: [0.126, -2.5], patch: { x: 5.13, y: 4.5 } },
    { name: 'inside a frame turned by 90 degrees', parent: turned, delta: [10, 0], patch: { x: 5, y: -3 } },
    { name: 'inside a frame scaled twice', parent: scaled, delta: [10, 4], patch: { x: 10, y: 9 } },
  ];
  for (const c of cases) {
    const op = moveOperation(child(c.parent.path), c.parent, { x: c.delta[0], y: c.delta[1] });
    assert.deepEqual(op, { op: 'update', target: `${c.parent.path}/a`, patch: c.patch }, c.name);
  }
  // A root moves from its place on the canvas; a displacement lost to rounding moves nothing.
  const root = record('slide', { parent: null, positionMode: 'free', childCount: 2, properties: {} });
  assert.deepEqual(moveOperation(root, null, { x: 3, y: 4 }, { x: 1200, y: -80 }),
    { op: 'update', target: 'slide', patch: { x: 1203, y: -76 } });
  assert.equal(moveOperation(child('slide/f'), frame, { x: 0.004, y: -0.001 }), null);
});

test('an arrow key nudges a free element in its parent\'s axes and reorders a flow element', () => {
  const upright = record('slide/f', { kind: 'frame', childCount: 1 });
  const turned = record('slide/t', { kind: 'frame', childCount: 1, matrix: [0, 1, -1, 0, 200, 40] });
  const free = (parent) => record(`${parent}/a`, { parent, positionMode: 'free', properties: { x: 5, y: 20 } });
  const cases = [
    { name: 'right in an upright frame', parent: upright, key: 'ArrowRight', shift: false, patch: { x: 6, y: 20 } },
    { name: 'right with Shift', parent: upright, key: 'ArrowRight', shift: true, patch: { x: 15, y: 20 } },
    { name: 'up in an upright frame', parent: upright, key: 'ArrowUp', shift: false, patch: { x: 5, y: 19 } },
    { name: 'right in a frame turned by 90 degrees', parent: turned, key: 'ArrowRight', shift: false,
      patch: { x: 5, y: 19 } },
    { name: 'down in a frame turned by 90 degrees', parent: turned, key: 'ArrowDown', shift: false,
      patch: { x: 6, y: 20 } },
  ];
  for (const c of cases) {
    const op = nudgeOperation([], free(c.parent.path), c.parent, c.key, { shift: c.shift });
    assert.deepEqual(op?.patch, c.patch, c.name);
  }
  assert.equal(nudgeOperation([], { ...free('slide/f'), locked: true }, upright, 'ArrowRight'), null);

  const stack = flowStack();
  const [first, middle, last] = stack.slice(1);
  const flow = [
    ['the middle one earlier', middle, 'ArrowUp', 0],
    ['the middle one later', middle, 'ArrowDown', 2],
    ['the last one earlier', last, 'ArrowLeft', 1],
    ['the first one earlier', first, 'ArrowUp', null],
    ['the last one later', last, 'ArrowRight', null],
  ];
  for (const [name, node, key, index] of flow) {
    const op = nudgeOperation(stack, node, stack[0], key);
    assert.deepEqual(op, index === null ? null : { op: 'move', target: node.path, parent: 'slide/stack', index }, name);
  }
});

// A vertical stack of three flow children, 40 units tall each, with 10 units between them.
function flowStack(layout = 'vertical') {
  const vertical = layout === 'vertical';
  const parent = record('slide/stack', { x: 50, y: 50, width: 200, height: 200, kind: 'frame', childCount: 3 });
  const children = [0, 1, 2].map((i) => record(`slide/stack/${i}`, {
    parent: 'slide/stack', positionMode: 'flow', parentLayout: layout, canReorder: true, index: i,
    x: 50 + (vertical ? 0 : i * 50), y: 50 + (vertical ? i * 50 : 0), width: 40, height: 40,
    localX: vertical ? 0 : i * 50, localY: vertical ? i * 50 : 0 }));
  return [parent, ...children];
}

test('dragging a flow element puts it before the first sibling whose middle lies beyond the pointer', () => {
  const vertical = flowStack('vertical');
  const horizontal = flowStack('horizontal');
  const cases = [
    { name: 'the last of three above the first', nodes: vertical, moved: 3, pointer: [60, 55], index: 0 },
    { name: 'the last of three between the first two', nodes: vertical, moved: 3, pointer: [60, 100], index: 1 },
    { name: 'the first of three below the last', nodes: vertical, moved: 1, pointer: [60, 240], index: 2 },
    { name: 'the first of three past the middle one', nodes: vertical, moved: 1, pointer: [60, 130], index: 1 },
    { name: 'the first of three still above the middle one', nodes: vertical, moved: 1, pointer: [60, 110],
      index: null },
    { name: 'a horizontal row, the first past the last', nodes: horizontal, moved: 1, pointer: [180, 300], index: 2 },
    { name: 'a horizontal row, the last before the first', nodes: horizontal, moved: 3, pointer: [55, 0], index: 0 },
  ];
  for (const c of cases) {
    const node = c.nodes[c.moved];
    const op = flowMoveOperation(c.nodes, node, c.nodes[0], { x: c.pointer[0], y: c.pointer[1] });
    assert.deepEqual(op, c.index === null ? null
      : { op: 'move', target: node.path, parent: 'slide/stack', index: c.index }, c.name);
  }
  const fixed = { ...vertical[3], canReorder: false };
  assert.equal(flowMoveOperation(vertical, fixed, vertical[0], { x: 60, y: 55 }), null);
});

test('the resize table', () => {
  const image = { fill: { type: 'image', url: 'photo.png' } };
  const box = (extra = {}) => record('slide/a', { positionMode: 'free', width: 200, height: 100,
    properties: { x: 10, y: 20 }, ...extra });
  const cases = [
    { name: 'a rectangle by its south-east corner', node: box(), edge: 'se', delta: [20, 30],
      patch: { width: 220, height: 130 } },
    { name: 'a rectangle with Shift keeps its ratio', node: box(), edge: 'se', delta: [20, 30], shift: true,
      patch: { width: 260, height: 130 } },
    { name: 'a picture keeps its ratio', node: box({ properties: { x: 10, y: 20, ...image } }), edge: 'se',
      delta: [100, 10], patch: { width: 300, height: 150 } },
    { name: 'a picture with Shift does not', node: box({ properties: { x: 10, y: 20, ...image } }), edge: 'se',
      delta: [100, 10], shift: true, patch: { width: 300, height: 110 } },
    { name: 'a picture by a side keeps the other side', node: box({ properties: { x: 10, y: 20, ...image } }),
      edge: 'e', delta: [100, 10], patch: { width: 300 } },
    { name: 'an east edge only widens', node: box(), edge: 'e', delta: [15.555, 40], patch: { width: 215.56 } },
    { name: 'a west edge keeps the east edge in place', node: box(), edge: 'w', delta: [30, 0],
      patch: { width: 170, x: 40, y: 20 } },
    { name: 'a north-west corner moves both', node: box(), edge: 'nw', delta: [-10, -5],
      patch: { width: 210, height: 105, x: 0, y: 15 } },
    { name: 'a side never falls below 1', node: box(), edge: 'e', delta: [-500, 0], patch: { width: 1 } },
    { name: 'a ratio-kept corner stops where the smaller side is 1', node: box(), edge: 'se', delta: [-500, -500],
      shift: true, patch: { width: 2, height: 1 } },
    { name: 'the 32768 cap scales both sides down', node: box(), edge: 'se', delta: [100000, 0], shift: true,
      patch: { width: 32768, height: 16384 } },
    { name: 'the 32768 cap on a side', node: box(), edge: 's', delta: [0, 50000], patch: { height: 32768 } },
    { name: 'inside a turned element the sides follow its axes',
      node: box({ matrix: [0, 1, -1, 0, 100, 0] }), edge: 'e', delta: [0, 30], patch: { width: 230 } },
    { name: 'a text made taller fixes its width and height',
      node: box({ kind: 'text', properties: { x: 10, y: 20, textGrowth: 'auto' } }), edge: 's', delta: [0, 20],
      patch: { height: 120, width: 200, textGrowth: 'fixed-width-height' } },
    { name: 'a text made taller and wider', node: box({ kind: 'text', properties: { x: 10, y: 20 } }), edge: 'se',
      delta: [10, 20], patch: { width: 210, height: 120, textGrowth: 'fixed-width-height' } },
    { name: 'a fixed-width text made taller keeps its width',
      node: box({ kind: 'text', properties: { x: 10, y: 20, textGrowth: 'fixed-width' } }), edge: 's',
      delta: [0, 20], patch: { height: 120, textGrowth: 'fixed-width-height' } },
    { name: 'a text made wider', node: box({ kind: 'text', properties: { x: 10, y: 20, textGrowth: 'auto' } }),
      edge: 'e', delta: [10, 0], patch: { width: 210, textGrowth: 'fixed-width' } },
    { name: 'a text of fixed size made wider',
      node: box({ kind: 'text', properties: { x: 10, y: 20, textGrowth: 'fixed-width-height' } }), edge: 'e',
      delta: [10, 0], patch: { width: 210 } },
  ];
  for (const c of cases) {
    const op = resize({ node: c.node, parent: slide, delta: { x: c.delta[0], y: c.delta[1] }, edge: c.edge,
      shift: c.shift ?? false });
    assert.deepEqual(op, { op: 'update', target: 'slide/a', patch: c.patch }, c.name);
  }
  assert.equal(resize({ node: box({ kind: 'group' }), delta: { x: 10, y: 10 }, edge: 'se' }), null);
  assert.equal(resize({ node: box(), delta: { x: 0, y: 50 }, edge: 'e' }), null);
});

test('an edited rich text keeps its blocks and the styles around the change', () => {
  const bold = { fontWeight: 700 };
  const properties = { content: 'Hello world\n\u2022 first\n3. third', richText: { blocks: [
    { id: 'a', kind: 'paragraph', runs: [{ text: 'Hello ', style: bold }, { text: 'world' }] },
    { id: 'b', kind: 'bullet', runs: [{ text: 'first' }] },
    { id: 'c', kind: 'ordered', number: 3, runs: [{ text: 'third', style: bold }] },
  ] } };
  assert.equal(plainText(properties), 'Hello world\n\u2022 first\n3. third');
  assert.equal(plainText({ content: 'plain' }), 'plain');
  assert.equal(textPatch(properties, plainText(properties)), null);
  assert.deepEqual(textPatch({ content: 'plain' }, 'plainer'), { content: 'plainer' });

  const cases = [
    { name: 'typed inside a styled run', text: 'Hello there world\n\u2022 first\n3. third',
      block: 0, want: { id: 'a', kind: 'paragraph', runs: [{ text: 'Hello there ', style: bold }, { text: 'world' }] } },
    { name: 'a run typed away', text: 'world\n\u2022 first\n3. third',
      block: 0, want: { id: 'a', kind: 'paragraph', runs: [{ text: 'world' }] } },
    { name: 'a bullet typed away', text: 'Hello world\nfirst\n3. third',
      block: 1, want: { id: 'b', kind: 'paragraph', runs: [{ text: 'first' }] } },
    { name: 'a numbered item edited', text: 'Hello world\n\u2022 first\n3. thirds',
      block: 2, want: { id: 'c', kind: 'ordered', number: 3, runs: [{ text: 'thirds', style: bold }] } },
  ];
  for (const c of cases) {
    const patch = textPatch(properties, c.text);
    assert.equal(patch.content, c.text, c.name);
    assert.deepEqual(patch.richText.blocks[c.block], c.want, c.name);
    assert.equal(patch.richText.blocks.length, 3, c.name);
    for (const [i, block] of patch.richText.blocks.entries())
      if (i !== c.block) assert.equal(block, properties.richText.blocks[i], `${c.name}: block ${i} kept`);
  }
  const longer = textPatch(properties, 'Hello world\n\u2022 first\n3. third\n4. fourth').richText.blocks;
  assert.deepEqual({ ...longer[3], id: 'new' }, { id: 'new', kind: 'ordered', number: 4,
    runs: [{ text: 'fourth', style: bold }] });
  assert.equal(textPatch(properties, 'Hello world').richText.blocks.length, 1);
  // A pair of UTF-16 units is never split between kept and replaced text.
  assert.deepEqual(commonEnds('a\u{1F600}b', 'a\u{1F601}b'), { start: 1, end: 1 });
});

test('text too small to edit on screen is zoomed in on first', () => {
  const viewport = { width: 1000, height: 800 };
  const slide = { x: 0, y: 0, width: 1920, height: 1080 };
  const box = { x: 100, y: 200, width: 400, height: 50 };
  const near = (value, want) => Math.abs(value - want) < 1e-9;
  // Large enough: no zoom.
  assert.equal(editingView({ zoom: 1, viewport, slide, box, fontSize: 24 }), null);
  // Small text that the whole slide shows at 11 px: the slide is fitted and centred.
  const whole = editingView({ zoom: 0.2, viewport, slide, box, fontSize: 24 });
  assert.ok(near(whole.zoom, 900 / 1920), 'fits the slide');
  assert.ok(near(whole.panX, 500 - 960 * whole.zoom) && near(whole.panY, 400 - 540 * whole.zoom), 'centres it');
  // Text the whole slide shows too small: 16 px text, the box centred when it fits.
  const close = editingView({ zoom: 0.2, viewport, slide, box, fontSize: 8 });
  assert.ok(near(close.zoom, 2));
  assert.ok(near(close.panX, 500 - 300 * 2) && near(close.panY, 400 - 225 * 2));
  // A box wider than the viewport keeps its aligned side 40 px in, and its top 80 px down.
  const wide = { x: 100, y: 200, width: 800, height: 400 };
  const cases = [
    ['left', 40 - 100 * 2], ['right', 1000 - 40 - 900 * 2], ['center', 500 - 500 * 2],
  ];
  for (const [textAlign, panX] of cases) {
    const view = editingView({ zoom: 0.2, viewport, slide, box: wide, fontSize: 8, textAlign });
    assert.ok(near(view.panX, panX), textAlign);
    assert.ok(near(view.panY, 80 - 200 * 2), textAlign);
  }
  // The zoom never passes 64; a slide far away is zoomed in on even with large text.
  assert.equal(editingView({ zoom: 0.01, viewport, slide, box, fontSize: 0.1 }).zoom, 64);
  assert.ok(editingView({ zoom: 0.1, viewport, slide, box, fontSize: 200 }) !== null);
});

test('a root\'s geometry is asked once per document state, and a late or failed answer leaves nothing', async () => {
  const { CanvasEditor } = await import('../../desktop/webview/editor.js');
  const asked = [];
  const pending = [];
  const state = { document: { documentId: 'd1', revision: 3, assetRevision: 0 }, selection: [] };
  const editor = new CanvasEditor({ state, view: {}, request: (body) => {
    asked.push(body);
    return new Promise((resolve, reject) => pending.push({ resolve, reject }));
  } });
  const first = editor.geometryFor('s1');
  assert.equal(editor.geometryFor('s1'), first, 'the same pending answer');
  assert.deepEqual(asked, [{ method: 'get_editor_geometry', documentId: 'd1', expectedRevision: 3, nodeId: 's1' }]);
  pending[0].resolve({ nodes: [{ path: 's1', parent: null }], fonts: [{ family: 'Inter' }] });
  assert.deepEqual((await first).nodes, [{ path: 's1', parent: null }]);
  assert.deepEqual(editor.fonts, [{ family: 'Inter' }]);
  assert.ok(editor.cachedGeometry('s1'));

  const cases = [
    ['another revision', { revision: 4 }],
    ['another asset revision', { assetRevision: 1 }],
    ['another document', { documentId: 'd2' }],
  ];
  for (const [name, change] of cases) {
    Object.assign(state.document, change);
    assert.equal(editor.cachedGeometry('s1'), null, name);
    const before = asked.length;
    editor.geometryFor('s1');
    assert.equal(asked.length, before + 1, name);
    pending.at(-1).resolve({ nodes: [] });
  }

  // An answer that arrives after the revision moved on is refused and not kept.
  const late = editor.geometryFor('s2');
  state.document.revision = 9;
  pending.at(-1).resolve({ nodes: [{ path: 's2' }] });
  await assert.rejects(late, { message: 'Selection changed' });
  assert.equal(editor.cachedGeometry('s2'), null);
  // A failure leaves no entry: the next call asks again.
  const failed = editor.geometryFor('s3');
  pending.at(-1).reject(new Error('Node not found'));
  await assert.rejects(failed, { message: 'Node not found' });
  const count = asked.length;
  editor.geometryFor('s3');
  assert.equal(asked.length, count + 1);
});
