// The canvas editor in headless Chromium against the mock shell: a drag previews through the
// viewport raster and commits one update at the revision it began at, a short press commits
// nothing, and a text draft that meets a conflicting change is kept.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { test } from 'node:test';

import { chromiumMissing, openPage } from './mock_shell.mjs';

const skip = chromiumMissing();
const SHOTS = new URL('../../build/desktop-screenshots/', import.meta.url);
mkdirSync(SHOTS, { recursive: true });
const shot = (shell, name) => shell.screenshot(new URL(name, SHOTS).pathname);
const PIXEL = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';

function deck(revision) {
  return { documentId: 'd1', path: '/ws/Deck.lumo', revision, assetRevision: 0, dirty: revision > 3,
    format: 'lumora', canUndo: false, canRedo: false,
    pages: [{ id: 's1', name: 'One', x: 0, y: 0, width: 400, height: 300 }] };
}

// The slide, a free rectangle at (100, 100), a text at (100, 200) and a vertical stack of three
// flow squares at (300, 20), as the service answers them.
function geometry(text = 'Hello') {
  const record = (path, extra) => ({ path, parent: 's1', index: 0, childCount: 0, clips: [], locked: false,
    positionMode: 'free', parentLayout: 'none', canReorder: true, background: '#ffffff', ...extra });
  return { documentId: 'd1', fonts: [], nodes: [
    { ...record('s1', { parent: null, kind: 'frame', childCount: 4, matrix: [1, 0, 0, 1, 0, 0], width: 400, height: 300,
      properties: { x: 0, y: 0 } }) },
    record('a', { kind: 'rectangle', index: 0, matrix: [1, 0, 0, 1, 100, 100], width: 100, height: 50,
      localX: 100, localY: 100, properties: { type: 'rectangle', x: 100, y: 100 }, editSignature: 'sig-a' }),
    record('t', { kind: 'text', index: 1, matrix: [1, 0, 0, 1, 100, 200], width: 200, height: 40, localX: 100,
      localY: 200, properties: { type: 'text', x: 100, y: 200, content: text, fontSize: 24 },
      editSignature: `sig-${text}` }),
    record('stack', { kind: 'frame', index: 2, childCount: 3, matrix: [1, 0, 0, 1, 300, 20], width: 80, height: 260,
      localX: 300, localY: 20, properties: { type: 'frame', x: 300, y: 20, layout: 'vertical' } }),
    ...[0, 1, 2].map((i) => record(`f${i}`, { parent: 'stack', kind: 'rectangle', index: i, positionMode: 'flow',
      parentLayout: 'vertical', matrix: [1, 0, 0, 1, 300, 20 + 90 * i], width: 80, height: 80, localX: 0,
      localY: 90 * i, properties: { type: 'rectangle' } })),
  ] };
}

// A page showing the deck at revision 3; `revision` is what the service reports from then on.
async function showDeck(t, extra = {}) {
  const service = { revision: 3 };
  const shell = await openPage({ replies: {
    status: { workspace: '/ws', outputRoot: '/ws/out', initialDocument: '/ws/Deck.lumo' },
    open_document: deck(3),
    get_document_state: () => deck(service.revision),
    get_scene: () => ({ revision: service.revision, dirty: false,
      nodes: [{ id: 's1', name: 'One', x: 0, y: 0, width: 400, height: 300 }] }),
    get_editor_geometry: () => geometry(),
    render_viewport: { data: PIXEL, mimeType: 'image/png', diagnostics: [] },
    apply_operations: () => ({ revision: ++service.revision }),
    ...extra,
  } });
  t.after(() => shell.close());
  await shell.started();
  await shell.page.waitForSelector('.scene-item[data-id="s1"]');
  // Where the slide sits on screen and at what zoom, read from its scene item each time: the page
  // may still be settling its layout when the document first shows.
  const place = () => shell.page.evaluate(() => {
    const box = document.querySelector('.scene-item[data-id="s1"]').getBoundingClientRect();
    return { left: box.left, top: box.top, zoom: box.width / 400 };
  });
  const at = async (x, y) => {
    const slide = await place();
    return { x: slide.left + x * slide.zoom, y: slide.top + y * slide.zoom, zoom: slide.zoom };
  };
  for (let seen = null, tries = 0; tries < 50; ++tries) {
    const now = JSON.stringify(await place());
    if (now === seen) break;
    seen = now;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return { shell, service, at };
}

const round = (value) => Math.round(value * 100) / 100;
// The pointer was moved over the slide: its geometry is asked for and answered before a press.
async function geometryShown(shell) {
  await shell.waitForRequest('get_editor_geometry');
  await new Promise((resolve) => setTimeout(resolve, 200));
}
const applies = (shell) => shell.requests().filter((request) => request.method === 'apply_operations');

test('a drag previews in the viewport raster and commits one operation at its start revision', { skip }, async (t) => {
  const cases = [
    // A drag of 30 × 20 slide units from a handle's middle, give or take a screen pixel.
    { name: 'the south-east resize handle of the rectangle', select: [150, 125], handle: 'se', by: [30, 20],
      check: (op) => op.op === 'update' && op.target === 'a' && Object.keys(op.patch).join() === 'width,height'
        && Math.abs(op.patch.width - 130) < 1 && Math.abs(op.patch.height - 70) < 1 },
    { name: 'the last of a vertical stack above the first', press: [340, 240], by: [0, -210],
      check: (op) => JSON.stringify(op) === JSON.stringify({ op: 'move', target: 'f2', parent: 'stack', index: 0 }) },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const { shell, at } = await showDeck(t);
      const { mouse } = shell.page;
      const hover = await at(...(c.select ?? c.press));
      await mouse.move(hover.x, hover.y);
      await geometryShown(shell);
      let start = hover;
      if (c.handle) {
        await mouse.click(hover.x, hover.y);
        const handle = await shell.page.waitForSelector(`.resize-handle[data-edge="${c.handle}"]`);
        const box = await handle.boundingBox();
        start = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
        await mouse.move(start.x, start.y);
      }
      const before = shell.calls.length;
      await mouse.down();
      const [dx, dy] = c.by.map((value) => value * hover.zoom);
      for (let step = 1; step <= 10; ++step) await mouse.move(start.x + (dx * step) / 10, start.y + (dy * step) / 10);
      await shell.waitForRequest('render_viewport',
        (request) => request.previewOperations?.length === 1 && c.check(request.previewOperations[0]), before);
      assert.deepEqual(applies(shell), [], 'nothing is committed during the drag');
      await mouse.up();
      const commit = await shell.waitForRequest('apply_operations');
      assert.equal(commit.expectedRevision, 3);
      assert.equal(commit.operations.length, 1);
      assert.ok(c.check(commit.operations[0]), JSON.stringify(commit.operations));
      // What was committed is what the last preview showed.
      const previews = shell.requests().filter((request) => request.previewOperations);
      assert.deepEqual(previews.at(-1).previewOperations, commit.operations);
      // The redraw after the commit, then no second edit and no preview left on the rasters.
      await shell.waitForRequest('get_scene', () => true, shell.calls.findIndex(([, args]) => args?.request === commit));
      await new Promise((resolve) => setTimeout(resolve, 150));
      assert.equal(applies(shell).length, 1);
      const last = shell.requests().filter((request) => request.method === 'render_viewport').at(-1);
      assert.equal(last.previewOperations, undefined);
      assert.deepEqual(shell.errors, []);
      await shot(shell, `editor-mock-drag-${c.handle ? 'resize' : 'reorder'}.png`);
    });
  }
});

test('a press and release within 3 pixels sends no edit', { skip }, async (t) => {
  const { shell, at } = await showDeck(t);
  const { mouse } = shell.page;
  const start = await at(150, 125);
  await mouse.move(start.x, start.y);
  await geometryShown(shell);
  await mouse.down();
  await mouse.move(start.x + 2, start.y);
  await mouse.up();
  await new Promise((resolve) => setTimeout(resolve, 150));
  assert.deepEqual(applies(shell), []);
  assert.ok(!shell.requests().some((request) => request.previewOperations));
});

test('a text edit answered with a revision conflict keeps the draft beside the current text', { skip }, async (t) => {
  let conflicted = false;
  const { shell, service, at } = await showDeck(t, {
    get_editor_geometry: () => geometry(conflicted ? 'Changed by the agent' : 'Hello'),
    apply_operations: () => {
      conflicted = true;
      service.revision = 4;
      throw new Error('Revision conflict: expected 3, current 4');
    },
  });
  const { page } = shell;
  const text = await at(150, 220);
  await page.mouse.move(text.x, text.y);
  await geometryShown(shell);
  // A double click, its two presses a little apart as a person's are.
  await page.mouse.click(text.x, text.y);
  await new Promise((resolve) => setTimeout(resolve, 120));
  await page.mouse.click(text.x, text.y, { count: 2 });
  await page.waitForSelector('.text-editor-field');
  assert.equal(await page.$eval('.text-editor-field', (field) => field.value), 'Hello');
  await page.keyboard.type('Good morning');
  await page.keyboard.down('Control');
  await page.keyboard.press('Enter');
  await page.keyboard.up('Control');
  const commit = await shell.waitForRequest('apply_operations');
  assert.equal(commit.expectedRevision, 3);
  assert.deepEqual(commit.expectedNodes, { t: 'sig-Hello' });
  assert.deepEqual(commit.operations, [{ op: 'update', target: 't', patch: { content: 'Good morning' } }]);
  await page.waitForSelector('.text-editor-current-text');
  const shown = await page.evaluate(() => ({
    draft: document.querySelector('.text-editor-field')?.value,
    current: document.querySelector('.text-editor-current-text').textContent,
    message: document.querySelector('.text-editor-message')?.textContent,
    banner: document.getElementById('banner').textContent,
    apply: [...document.querySelectorAll('.text-editor-buttons button')].map((button) => button.textContent),
  }));
  const message = 'The document changed. Your draft is kept. Review the current text, then apply or cancel.';
  await shot(shell, 'editor-mock-text-conflict.png');
  assert.deepEqual(shown, { draft: 'Good morning', current: 'Changed by the agent', message, banner: message,
    apply: ['Cancel', 'Apply draft'] });

  // Leaving the editor does not commit the draft in conflict; applying it explicitly does, at the
  // revision it was reviewed against.
  await page.keyboard.press('Escape');
  await page.waitForFunction((text) => document.querySelector('.text-editor-message')?.textContent === text, {},
    'Review the current text, then apply or cancel your draft.');
  assert.equal(applies(shell).length, 1);
  shell.replies.apply_operations = () => ({ revision: ++service.revision });
  await page.click('.text-editor-buttons .primary');
  const second = await shell.waitForRequest('apply_operations', () => true,
    shell.calls.findIndex(([, args]) => args?.request === commit) + 1);
  assert.equal(second.expectedRevision, 4);
  assert.deepEqual(second.expectedNodes, { t: 'sig-Changed by the agent' });
  assert.deepEqual(second.operations, [{ op: 'update', target: 't', patch: { content: 'Good morning' } }]);
  await page.waitForFunction(() => !document.querySelector('.text-editor-field'));
});

test('a selected element is resized by its handles and nudged by the arrow keys', { skip }, async (t) => {
  const { shell, at } = await showDeck(t);
  const { page } = shell;
  const shape = await at(150, 125);
  await page.mouse.move(shape.x, shape.y);
  await geometryShown(shell);
  await page.mouse.click(shape.x, shape.y);
  await page.waitForSelector('.resize-handle[data-edge="se"]');
  // Patches as functions of the zoom: the view is fitted again after each edit.
  const cases = [
    { name: 'the south-east handle dragged', drag: { edge: 'se', by: [40, 20] },
      patch: (zoom) => ({ width: round(100 + 40 / zoom), height: round(50 + 20 / zoom) }) },
    { name: 'the west handle dragged keeps the east edge', drag: { edge: 'w', by: [30, 0] },
      patch: (zoom) => ({ width: round(100 - 30 / zoom), x: round(100 + 30 / zoom), y: 100 }) },
    { name: 'the right arrow key', key: ['ArrowRight'], patch: () => ({ x: 101, y: 100 }) },
    { name: 'Shift and the down arrow key', key: ['Shift', 'ArrowDown'], patch: () => ({ x: 100, y: 110 }) },
    { name: 'the right arrow key on the focused east handle', focus: 'e', key: ['ArrowRight'],
      patch: () => ({ width: 101 }) },
    { name: 'Shift and the up arrow key on the focused north handle', focus: 'n', key: ['Shift', 'ArrowUp'],
      patch: () => ({ height: 60, x: 100, y: 90 }) },
  ];
  for (const c of cases) {
    const after = shell.calls.length;
    const { zoom } = await at(0, 0);
    if (c.drag) {
      await page.waitForSelector(`.resize-handle[data-edge="${c.drag.edge}"]`);
      const box = await page.$eval(`.resize-handle[data-edge="${c.drag.edge}"]`, (handle) => {
        const rect = handle.getBoundingClientRect();
        return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
      });
      await page.mouse.move(box.x, box.y);
      await page.mouse.down();
      await page.mouse.move(box.x + c.drag.by[0] / 2, box.y + c.drag.by[1] / 2);
      await page.mouse.move(box.x + c.drag.by[0], box.y + c.drag.by[1]);
      await page.mouse.up();
    } else {
      if (c.focus) {
        await page.waitForSelector(`.resize-handle[data-edge="${c.focus}"]`);
        await page.focus(`.resize-handle[data-edge="${c.focus}"]`);
      } else await page.focus('#viewport');
      for (const key of c.key.slice(0, -1)) await page.keyboard.down(key);
      await page.keyboard.press(c.key.at(-1));
      for (const key of c.key.slice(0, -1)) await page.keyboard.up(key);
    }
    const commit = await shell.waitForRequest('apply_operations', () => true, after);
    assert.deepEqual(commit.operations, [{ op: 'update', target: 'a', patch: c.patch(zoom) }], c.name);
    await shell.waitForRequest('get_scene', () => true, after);
  }
  assert.deepEqual(shell.errors, []);
});

test('a text draft whose element another actor removed stays to be copied or discarded', { skip }, async (t) => {
  let removed = false;
  const { shell, service, at } = await showDeck(t, {
    get_editor_geometry: () => {
      const answer = geometry();
      if (removed) answer.nodes = answer.nodes.filter((node) => node.path !== 't');
      return answer;
    },
  });
  const { page } = shell;
  const text = await at(150, 220);
  await page.mouse.move(text.x, text.y);
  await geometryShown(shell);
  await page.mouse.click(text.x, text.y);
  await new Promise((resolve) => setTimeout(resolve, 120));
  await page.mouse.click(text.x, text.y, { count: 2 });
  await page.waitForSelector('.text-editor-field');
  await page.keyboard.type('Kept words');
  // The agent deletes the text: the page hears of it and draws the scene again.
  removed = true;
  service.revision = 4;
  await shell.emit('canvas-change', {});
  await page.waitForFunction(() => [...document.querySelectorAll('.text-editor-buttons button')]
    .some((button) => button.textContent === 'Copy draft'));
  assert.equal(await page.$eval('.text-editor-field', (field) => field.value), 'Kept words');
  const after = shell.calls.length;
  await page.click('.text-editor-buttons ::-p-text(Copy draft)');
  assert.deepEqual(await shell.waitForCommand('write_clipboard', () => true, after),
    { plainText: 'Kept words', payload: '' });
  await page.waitForFunction(() => document.getElementById('banner').textContent === 'Draft copied.');
  await page.click('.text-editor-buttons ::-p-text(Discard)');
  await page.waitForFunction(() => !document.querySelector('.text-editor-field'));
  assert.deepEqual(applies(shell), []);
});

test('Escape selects the parent of the one selected element', { skip }, async (t) => {
  const { shell, at } = await showDeck(t);
  const { page } = shell;
  const square = await at(340, 150);
  await page.mouse.move(square.x, square.y);
  await geometryShown(shell);
  await page.mouse.click(square.x, square.y);
  await page.waitForSelector('.resize-handle');
  await page.focus('#viewport');
  await page.keyboard.press('Escape');
  // The arrow key now moves the stack, the square's parent.
  await page.keyboard.press('ArrowRight');
  const commit = await shell.waitForRequest('apply_operations');
  assert.deepEqual(commit.operations, [{ op: 'update', target: 'stack', patch: { x: 301, y: 20 } }]);
});
