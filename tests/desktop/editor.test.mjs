// The canvas editor's rules that need no window: the matrices, the hit test, drag displacements,
// the resize table, nudging and flow reordering. Run with: node --test
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { applyMatrix, dragDelta, hitTest, invertMatrix, movedFrom } from '../../desktop/webview/geometry.js';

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
