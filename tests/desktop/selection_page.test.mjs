// The canvas selection and navigation in headless Chromium against the mock shell: a box drawn
// around two slides, an Option-drag that duplicates with a live preview, a plain-text paste
// without a slide, a Control-wheel zoom about the pointer and the zoom menu's refusal.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { chromiumMissing, openPage } from './mock_shell.mjs';

const skip = chromiumMissing();

const slides = [{ id: 's1', name: 'One', x: 0, y: 0, width: 400, height: 300 },
  { id: 's2', name: 'Two', x: 500, y: 0, width: 400, height: 300 }];

function deck(overrides = {}) {
  return { documentId: 'd1', path: '/ws/Deck.lumo', revision: 3, assetRevision: 0, dirty: false, format: 'lumora',
    canUndo: false, canRedo: false, pages: slides, ...overrides };
}

const geometry = (request) => ({ nodes: [
  { path: request.nodeId, parent: null, kind: 'frame', positionMode: 'free', matrix: [1, 0, 0, 1, 0, 0], width: 400, height: 300 },
  ...(request.nodeId === 's1' ? [{ path: 'a', parent: 's1', kind: 'rectangle', positionMode: 'free', childCount: 0,
    matrix: [1, 0, 0, 1, 50, 50], width: 100, height: 80, properties: { x: 50, y: 50 } }] : []),
] });

async function start(t, overrides = {}) {
  const shell = await openPage({ replies: {
    status: { workspace: '/ws', outputRoot: '/ws/out', initialDocument: '/ws/Deck.lumo' },
    open_document: deck(), get_document_state: deck(), get_scene: { revision: 3, dirty: false, nodes: slides },
    get_editor_geometry: geometry,
    locate_nodes: (request) => ({ nodes: request.nodeIds.map((path) => ({ path, rootId: path === 'a' || path === 'a2' ? 's1' : path })) }),
    ...overrides.replies,
  }, commands: overrides.commands ?? {} });
  t.after(() => shell.close());
  await shell.started();
  await shell.page.waitForSelector('.scene-item[data-id="s2"]');
  return shell;
}

// The screen box of a scene item and the zoom it is drawn at.
const itemBox = (shell, id) => shell.page.evaluate((slide) => {
  const box = document.querySelector(`.scene-item[data-id="${slide}"]`).getBoundingClientRect();
  return { left: box.left, top: box.top, width: box.width, height: box.height, zoom: box.width / 400 };
}, id);

// Resolves once the asynchronous `condition` holds, checked every 10 ms for up to 5 s.
async function until(condition, what) {
  for (let i = 0; i < 500; i++) {
    if (await condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  assert.fail(`timed out waiting for ${what}`);
}

const selected = (shell) => shell.page.evaluate(() =>
  [...document.querySelectorAll('.selection-box')].map((box) => box.dataset.path));

test('a box drawn on the canvas around both slides selects the two slides', { skip }, async (t) => {
  const shell = await start(t);
  const one = await itemBox(shell, 's1');
  const two = await itemBox(shell, 's2');
  await shell.page.mouse.move(one.left - 20, one.top - 20);
  await shell.page.mouse.down();
  await shell.page.mouse.move((one.left + two.left) / 2, two.top + 40, { steps: 4 });
  assert.ok(await shell.page.$('.marquee'), 'the marquee shows during the drag');
  await shell.page.mouse.move(two.left + two.width + 20, two.top + two.height + 20, { steps: 4 });
  await shell.page.mouse.up();
  await until(async () => (await selected(shell)).length === 2, 'two outlines');
  assert.deepEqual((await selected(shell)).sort(), ['s1', 's2']);
  assert.equal(await shell.page.$eval('.selection-count', (node) => node.textContent), '2 selected');
  // The move handle drags both slides.
  const handle = await shell.page.$eval('.move-handle', (node) => {
    const box = node.getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  });
  const before = shell.calls.length;
  await shell.page.mouse.move(handle.x, handle.y);
  await shell.page.mouse.down();
  await shell.page.mouse.move(handle.x, handle.y + 40, { steps: 4 });
  await shell.page.mouse.up();
  const edit = await shell.waitForRequest('edit_selection', () => true, before);
  assert.deepEqual({ action: edit.action, nodeIds: [...edit.nodeIds].sort(), dx: edit.dx, dy: edit.dy },
    { action: 'move', nodeIds: ['s1', 's2'], dx: 0, dy: Math.round(40 / one.zoom) });
  assert.deepEqual(shell.errors, []);
});

test('an Option-drag previews a duplicate on the raster and commits one duplicate at the start revision', { skip }, async (t) => {
  const shell = await start(t, { replies: {
    preview_selection: (request) => ({ delta: [request.dx, request.dy], guides: [{ axis: 'x', kind: 'object', position: 500 }],
      operations: [{ op: 'copy', target: 'a', parent: 's1' }] }),
    edit_selection: { selectedNodeIds: ['a2'], revision: 4 },
  } });
  const one = await itemBox(shell, 's1');
  const at = { x: one.left + 100 * one.zoom, y: one.top + 90 * one.zoom };
  await shell.page.keyboard.down('Alt');
  await shell.page.mouse.move(at.x, at.y);
  await shell.page.mouse.down();
  await shell.page.mouse.move(at.x + 30, at.y + 5, { steps: 5 });
  await shell.waitForRequest('render_viewport', (request) => Boolean(request.previewOperations));
  assert.ok(await shell.page.$('.snap-line.vertical'), 'the snap guide shows');
  const before = shell.calls.length;
  await shell.page.mouse.up();
  await shell.page.keyboard.up('Alt');
  const edit = await shell.waitForRequest('edit_selection', () => true, before);
  assert.equal(edit.action, 'duplicate');
  assert.deepEqual(edit.nodeIds, ['a']);
  assert.equal(edit.expectedRevision, 3);
  assert.equal(edit.dx, Math.round(30 / one.zoom));
  assert.match(edit.idempotencyKey, /^ui-edit-/);
  await shell.waitFor(() => shell.methods().includes('locate_nodes'));
  assert.equal(shell.requests().filter((request) => request.method === 'edit_selection').length, 1);
  const previews = shell.requests().filter((request) => request.method === 'preview_selection');
  assert.ok(previews.every((request) => request.action === 'duplicate' && request.expectedRevision === 3));
  assert.deepEqual(shell.errors, []);
});

test('plain text pasted with no slide is inserted into the document at (40, 40)', { skip }, async (t) => {
  const empty = deck({ pages: [] });
  const page = await openPage({ replies: {
    status: { workspace: '/ws', outputRoot: '/ws/out', initialDocument: '/ws/Deck.lumo' },
    open_document: empty, get_document_state: empty, get_scene: { revision: 3, dirty: false, nodes: [] },
    apply_operations: { handles: { pastedText: 'n1' }, revision: 4 },
    locate_nodes: { nodes: [{ path: 'n1', rootId: 'n1' }] },
  }, commands: { read_clipboard: { payload: null, text: 'Hello there', imageData: null } } });
  t.after(() => page.close());
  await page.started();
  await page.waitForCommand('set_window_document');
  await page.page.focus('#viewport');
  await page.page.keyboard.down('Control');
  await page.page.keyboard.press('KeyV');
  await page.page.keyboard.up('Control');
  const edit = await page.waitForRequest('apply_operations');
  assert.deepEqual(edit.operations, [{ op: 'insert', parent: 'document', handle: 'pastedText', node: { type: 'text',
    name: 'Text', content: 'Hello there', fontFamily: 'Inter', fontSize: 24, fill: '#252b29', x: 40, y: 40 } }]);
  await page.waitForRequest('locate_nodes', (request) => request.nodeIds[0] === 'n1');
});

test('Control and the wheel zoom about the pointer; the zoom menu refuses 6,401 percent', { skip }, async (t) => {
  const shell = await start(t);
  const before = await itemBox(shell, 's1');
  // Whole pixels: the engine reports the pointer of a wheel event in whole pixels.
  const pointer = { x: Math.round(before.left + 100), y: Math.round(before.top + 60) };
  await shell.page.mouse.move(pointer.x, pointer.y);
  await shell.page.keyboard.down('Control');
  await shell.page.mouse.wheel({ deltaY: 100 });
  await shell.page.keyboard.up('Control');
  await until(async () => (await itemBox(shell, 's1')).zoom !== before.zoom, 'the zoom to change');
  const after = await itemBox(shell, 's1');
  // Layout rounds boxes to 1/64 pixel, so the zoom read back from a box is that close.
  assert.ok(Math.abs(after.zoom / before.zoom - 1 / Math.E) < 1e-3, `zoomed by ${after.zoom / before.zoom}`);
  // The canvas point under the pointer stayed under it.
  assert.ok(Math.abs((pointer.x - after.left) / after.zoom - (pointer.x - before.left) / before.zoom) < 0.05);
  assert.ok(Math.abs((pointer.y - after.top) / after.zoom - (pointer.y - before.top) / before.zoom) < 0.05);
  await shell.page.click('#zoom-label');
  await shell.page.$eval('#zoom-field', (field) => { field.value = ''; });
  await shell.page.type('#zoom-field', '6401');
  await shell.page.keyboard.press('Enter');
  assert.equal(await shell.page.$eval('.zoom-error', (node) => node.textContent), 'Enter a zoom from 0.001 to 6,400 percent.');
  const unchanged = await itemBox(shell, 's1');
  assert.equal(unchanged.zoom, after.zoom);
  await shell.page.$eval('#zoom-field', (field) => { field.value = ''; });
  await shell.page.type('#zoom-field', '50');
  await shell.page.keyboard.press('Enter');
  assert.ok(Math.abs((await itemBox(shell, 's1')).zoom - 0.5) < 1e-3);
  assert.deepEqual(shell.errors, []);
});

test('a fitted canvas stays centred when the layout around the viewport changes', { skip }, async (t) => {
  const shell = await start(t);
  const centred = () => shell.page.evaluate(() => {
    const viewport = document.getElementById('viewport').getBoundingClientRect();
    const slide = document.querySelector('.scene-item[data-id="s1"]').getBoundingClientRect();
    return Math.abs((slide.top + slide.height / 2) - (viewport.top + viewport.height / 2)) < 1;
  });
  assert.ok(await centred(), 'fitted at the start');
  // A banner above the canvas takes room from the viewport without any window resize.
  await shell.page.evaluate(() => {
    const banner = document.getElementById('banner');
    banner.textContent = 'A line that takes room';
    banner.style.padding = '40px';
    banner.hidden = false;
  });
  await until(centred, 'the slides to be centred again');
});

test('the canvas map is shown from the menu, remembered, and a press on it centres the view there', { skip }, async (t) => {
  const shell = await start(t);
  // The menu refuses commands while the page is still busy drawing its first scene: asked again
  // until the map shows.
  await until(async () => {
    if (await shell.page.$('#canvas-map')) return true;
    await shell.emit('canvas-menu', { action: 'map' });
    await new Promise((resolve) => setTimeout(resolve, 100));
    return Boolean(await shell.page.$('#canvas-map'));
  }, 'the map');
  assert.equal(await shell.page.evaluate(() => localStorage.getItem('tessary.map')), 'true');
  // The second slide's middle on the map: the map fits the 900 × 300 canvas into 200 units across.
  const target = await shell.page.$eval('#canvas-map', (map) => {
    const box = map.getBoundingClientRect();
    const scale = 200 / 900;
    return { x: box.left + 700 * scale, y: box.top + (120 - 300 * scale) / 2 + 150 * scale };
  });
  await shell.page.mouse.click(target.x, target.y);
  const centred = await shell.page.evaluate(() => {
    const viewport = document.getElementById('viewport').getBoundingClientRect();
    const slide = document.querySelector('.scene-item[data-id="s2"]').getBoundingClientRect();
    return [slide.left + slide.width / 2 - (viewport.left + viewport.width / 2),
      slide.top + slide.height / 2 - (viewport.top + viewport.height / 2)];
  });
  assert.ok(centred.every((offset) => Math.abs(offset) < 2), `off centre by ${centred}`);
  assert.deepEqual(await selected(shell), [], 'the press on the map selects nothing');
  // The menu drops a repeat of the same command in quick succession: asked until it hides.
  await until(async () => {
    if (!(await shell.page.$('#canvas-map'))) return true;
    await shell.emit('canvas-menu', { action: 'map' });
    await new Promise((resolve) => setTimeout(resolve, 100));
    return !(await shell.page.$('#canvas-map'));
  }, 'the map to hide');
  assert.equal(await shell.page.evaluate(() => localStorage.getItem('tessary.map')), 'false');
});
