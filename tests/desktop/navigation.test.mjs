// Moving around the canvas without a window: wheel zoom and pan, zooming about a point, the
// zoom menu's field, fitting, the click after a pan, the navigation keys and slide stepping.
// Run with: node --test
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  ClickGuard, PanDrag, ZOOM_PERCENT_ERROR, centredOnMap, fitBounds, mapMapping, navigationKey, steppedSlide, wheelPan,
  wheelPixels, wheelZoomFactor, zoomAbout, zoomFromPercent,
} from '../../desktop/webview/navigation.js';

const near = (actual, expected, what) => assert.ok(Math.abs(actual - expected) < 1e-9, `${what}: ${actual} ≠ ${expected}`);

test('a wheel step with Command zooms by e^(−dy/100), at most by e either way, about the pointer', () => {
  const cases = [
    { name: 'dy 100 zooms out by 1/e', dy: 100, factor: 1 / Math.E },
    { name: 'dy −30 zooms in by e^0.3', dy: -30, factor: Math.exp(0.3) },
    { name: 'dy 500 is held to 1/e', dy: 500, factor: 1 / Math.E },
    { name: 'dy −400 is held to e', dy: -400, factor: Math.E },
    { name: 'dy 0 keeps the zoom', dy: 0, factor: 1 },
  ];
  for (const c of cases) near(wheelZoomFactor(c.dy), c.factor, c.name);
  // About the pointer: the canvas point under (300, 200) stays under it.
  const view = { zoom: 2, panX: 40, panY: -10 };
  const zoomed = zoomAbout(view, 300, 200, wheelZoomFactor(100));
  near(zoomed.zoom, 2 / Math.E, 'zoom');
  near((300 - zoomed.panX) / zoomed.zoom, (300 - view.panX) / view.zoom, 'canvas x under the pointer');
  near((200 - zoomed.panY) / zoomed.zoom, (200 - view.panY) / view.zoom, 'canvas y under the pointer');
});

test('zooming stays within 0.00001 and 64', () => {
  assert.equal(zoomAbout({ zoom: 64, panX: 0, panY: 0 }, 10, 10, 1.25).zoom, 64);
  assert.equal(zoomAbout({ zoom: 0.00001, panX: 0, panY: 0 }, 10, 10, 0.8).zoom, 0.00001);
  // A held zoom does not move the view either.
  assert.deepEqual(zoomAbout({ zoom: 64, panX: 5, panY: 7 }, 10, 10, 2), { zoom: 64, panX: 5, panY: 7 });
});

test('wheel deltas count lines as 16 pixels and pages as the viewport; Shift turns a vertical step sideways', () => {
  assert.deepEqual(wheelPixels({ deltaMode: 0, deltaX: 3, deltaY: 5 }, 700), { dx: 3, dy: 5 });
  assert.deepEqual(wheelPixels({ deltaMode: 1, deltaX: 0, deltaY: 2 }, 700), { dx: 0, dy: 32 });
  assert.deepEqual(wheelPixels({ deltaMode: 2, deltaX: 0, deltaY: 1 }, 700), { dx: 0, dy: 700 });
  const view = { panX: 100, panY: 50 };
  assert.deepEqual(wheelPan(view, { dx: 0, dy: 30 }, false), { panX: 100, panY: 20 });
  assert.deepEqual(wheelPan(view, { dx: 0, dy: 30 }, true), { panX: 70, panY: 50 }, 'Shift pans horizontally');
  assert.deepEqual(wheelPan(view, { dx: 10, dy: 30 }, true), { panX: 90, panY: 20 }, 'a trackpad keeps both');
});

test('the zoom menu takes 0.001 to 6400 percent and refuses anything else', () => {
  const accepted = [['100', 1], ['6400', 64], ['6,400%', 64], ['0.001', 0.00001], [' 250 % ', 2.5]];
  for (const [text, zoom] of accepted) near(zoomFromPercent(text), zoom, text);
  for (const text of ['6401', '6,401', '0.0009', '0', '-5', '', 'abc', 'Infinity']) {
    assert.throws(() => zoomFromPercent(text), { message: ZOOM_PERCENT_ERROR }, text);
  }
});

test('fitting centres the bounds with 48 pixels clear and keeps the zoom in range', () => {
  const view = fitBounds({ left: 100, top: 50, width: 1000, height: 500 }, { width: 1096, height: 996 });
  assert.equal(view.zoom, 1);
  assert.equal(view.panX, 1096 / 2 - 600);
  assert.equal(view.panY, 996 / 2 - 300);
  assert.equal(fitBounds({ left: 0, top: 0, width: 0.1, height: 0.1 }, { width: 800, height: 600 }).zoom, 64);
  assert.equal(fitBounds({ left: 0, top: 0, width: 1, height: 1 }, { width: 10, height: 10 }).zoom, 1,
    'a viewport narrower than its margins still fits at one pixel');
});

test('a pan that moved 2 pixels leaves its click to the selection; 3 pixels swallow it for 250 ms', () => {
  for (const [distance, swallowed] of [[2, false], [3, true]]) {
    let now = 1000;
    const guard = new ClickGuard(() => now);
    const pan = new PanDrag({ x: 50, y: 50 }, { panX: 10, panY: 20 });
    assert.deepEqual(pan.move({ x: 50 + distance, y: 50 }), { panX: 10 + distance, panY: 20 }, 'one to one');
    guard.panEnded(pan.moved);
    assert.equal(guard.swallows(), swallowed, `${distance} px`);
    now += 250;
    assert.equal(guard.swallows(), false, `${distance} px, 250 ms later`);
  }
});

test('the canvas map fits every slide into 200 × 120 and centres the view on the point pressed', () => {
  const nodes = [{ x: 0, y: 0, width: 400, height: 300 }, { x: 500, y: 0, width: 400, height: 300 }];
  const mapping = mapMapping(nodes);
  near(mapping.scale, 200 / 900, 'the wider side fills the map');
  near(mapping.offsetX, 0, 'no room left across');
  near(mapping.offsetY, (120 - 300 * mapping.scale) / 2, 'centred down');
  // The map point at the second slide's middle centres the view on it, keeping the zoom.
  const middle = { x: mapping.offsetX + 700 * mapping.scale, y: mapping.offsetY + 150 * mapping.scale };
  const view = centredOnMap(mapping, middle, { zoom: 2, panX: 0, panY: 0 }, { width: 800, height: 600 });
  near(view.zoom, 2, 'zoom');
  near((400 - view.panX) / view.zoom, 700, 'canvas x at the viewport centre');
  near((300 - view.panY) / view.zoom, 150, 'canvas y at the viewport centre');
  assert.equal(mapMapping([]), null);
});

test('the navigation keys', () => {
  const cases = [
    [{ key: 'PageDown' }, 'next-slide'],
    [{ key: 'PageUp' }, 'previous-slide'],
    [{ key: 'h' }, 'tool-hand'],
    [{ key: 'v' }, 'tool-select'],
    [{ key: '!', code: 'Digit1', shiftKey: true }, 'fit-all'],
    [{ key: '@', code: 'Digit2', shiftKey: true }, 'fit-selection'],
    [{ key: 'f' }, 'fit-selection'],
    [{ key: '0' }, 'zoom-actual'],
    [{ key: '=' }, 'zoom-in'],
    [{ key: '+', shiftKey: true }, 'zoom-in'],
    [{ key: '-' }, 'zoom-out'],
    [{ key: '=', ctrlKey: true }, 'zoom-in'],
    [{ key: '-', metaKey: true }, 'zoom-out'],
    [{ key: '0', ctrlKey: true }, 'zoom-actual'],
    [{ key: 'h', ctrlKey: true }, null],
    [{ key: 'v', altKey: true }, null],
    [{ key: 'a' }, null],
  ];
  for (const [event, action] of cases) assert.equal(navigationKey(event), action, JSON.stringify(event));
});

test('stepping goes to the neighbour in the order shown, and from a removed slide to its old neighbours', () => {
  const pages = [{ id: 'a' }, { id: 'b' }, { id: 'd' }];
  assert.equal(steppedSlide(pages, 'a', 1).id, 'b');
  assert.equal(steppedSlide(pages, 'b', -1).id, 'a');
  assert.equal(steppedSlide(pages, 'd', 1).id, 'd', 'the last slide stays');
  const held = { order: ['a', 'b', 'c', 'd'] };
  assert.equal(steppedSlide(pages, 'c', 1, held).id, 'd');
  assert.equal(steppedSlide(pages, 'c', -1, held).id, 'b');
  assert.equal(steppedSlide([], 'a', 1), null);
});

// Both canvas modules on one canvas in a DOM, the hand tool chosen: a pan's click reaches the
// selection only when the pan did not move.
test('with the hand tool a press pans; its click selects only when the pan moved under 3 pixels', async () => {
  const { JSDOM } = await import('jsdom');
  const { CanvasNavigation } = await import('../../desktop/webview/navigation.js');
  const { CanvasSelection } = await import('../../desktop/webview/selection.js');
  const dom = new JSDOM('<div id="viewport"><div id="scene"><div class="scene-item" data-id="s1"></div></div></div>'
    + '<span id="zoom-label"></span>');
  globalThis.document = dom.window.document;
  const viewport = dom.window.document.getElementById('viewport');
  viewport.getBoundingClientRect = () => ({ left: 0, top: 0, width: 800, height: 600 });
  const features = [];
  const state = { document: { documentId: 'd1', revision: 1, pages: [] }, initialized: true, selection: [],
    scene: { nodes: [{ id: 's1', x: 0, y: 0, width: 100, height: 80 }] }, zoom: 1, panX: 0, panY: 0 };
  const context = {
    state, features, addActions: () => {}, showError: (error) => assert.fail(String(error)),
    request: async (body) => (body.method === 'get_editor_geometry'
      ? { nodes: [{ path: 's1', parent: null, matrix: [1, 0, 0, 1, 0, 0], width: 100, height: 80 }] } : null),
    view: { viewport: () => viewport, viewportSize: () => ({ width: 800, height: 600 }), drawScene: () => {},
      rememberViewSoon: () => {}, setPreview: () => {}, fitScene: () => {}, choosePage: () => {} },
  };
  let now = 0;
  const navigation = new CanvasNavigation(context, { now: () => now });
  features.push(navigation, new CanvasSelection(context, { hitTest: (nodes) => nodes[0], storage: null }));
  navigation.setTool('hand');
  const item = dom.window.document.querySelector('.scene-item');
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  const send = async (type, x) => {
    const event = new dom.window.MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: 20, button: 0 });
    Object.defineProperty(event, 'pointerId', { value: 7 });
    item.dispatchEvent(event);
    await settle();
    await settle();
  };
  for (const [distance, selected] of [[3, []], [2, ['s1']]]) {
    state.selection = [];
    await send('pointerdown', 20);
    await send('pointermove', 20 + distance);
    await send('pointerup', 20 + distance);
    await send('click', 20 + distance);
    assert.deepEqual(state.selection, selected, `${distance} px`);
    assert.equal(state.panX, distance, `${distance} px: the view follows the pointer`);
    state.panX = 0;
    now += 1000;
  }
});
