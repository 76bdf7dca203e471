// The presentation player: its rules (the scale of a slide image, the source list, the keys,
// queued moves, the image cache) and the player in the page against a mock shell: moves made
// while the slide list reloads, a deck removed while presenting, and leaving on a slide.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mkdirSync, readFileSync } from 'node:fs';

import { JSDOM } from 'jsdom';

import { chromiumMissing, launchBrowser, openPage as openChromiumPage } from './mock_shell.mjs';

import {
  ImageCache, MESSAGES, QueuedMoves, keyAction, slideScale, sourceFields, sourceOptions, startingSource,
} from '../../desktop/webview/shell.js';

test('a slide is drawn to cover the window at the screen ratio, counted up to 2, within 0.1 and 4', () => {
  const cases = [
    { name: 'full HD window at ratio 2', slide: { width: 1920, height: 1080 }, window: [1920, 1080], ratio: 2, scale: 2 },
    { name: 'a ratio of 3 counts as 2', slide: { width: 1920, height: 1080 }, window: [1920, 1080], ratio: 3, scale: 2 },
    { name: 'half the window at ratio 1', slide: { width: 1920, height: 1080 }, window: [960, 540], ratio: 1, scale: 0.5 },
    { name: 'the larger of the two axes', slide: { width: 1920, height: 1080 }, window: [1000, 1080], ratio: 1, scale: 1 },
    { name: 'a slide without a size counts as 1920 × 1080', slide: { width: null, height: 0 }, window: [960, 540],
      ratio: 1, scale: 0.5 },
    { name: 'never below 0.1', slide: { width: 20000, height: 20000 }, window: [800, 600], ratio: 1, scale: 0.1 },
    { name: 'never above 4', slide: { width: 100, height: 100 }, window: [1920, 1080], ratio: 2, scale: 4 },
    { name: 'an unknown ratio counts as 1', slide: { width: 1920, height: 1080 }, window: [1920, 1080], ratio: undefined,
      scale: 1 },
  ];
  for (const c of cases) {
    const [width, height] = c.window;
    assert.equal(slideScale(c.slide, { width, height }, c.ratio), c.scale, c.name);
  }
});

test('the source list offers all slides, the decks and the PDF selections, and keeps a removed source', () => {
  const collections = {
    decks: [{ id: 'intro', name: 'Intro' }, { id: 'board', name: 'Board' }],
    exportSelections: [{ id: 'print', name: 'Print', format: 'pdf' }, { id: 'web', name: 'Web', format: 'png' }],
  };
  const labels = (options) => options.map((option) => [option.value, option.label, option.disabled]);
  const offered = [['', 'All slides', false], ['deck:intro', 'Intro', false], ['deck:board', 'Board', false],
    ['selection:print', 'Print', false]];
  const cases = [
    { name: 'an existing source', current: 'deck:intro', names: new Map(), extra: [] },
    { name: 'a removed deck under its old name', current: 'deck:gone', names: new Map([['deck:gone', 'Old deck']]),
      extra: [['deck:gone', 'Old deck (removed)', true]] },
    { name: 'a removed source never seen', current: 'selection:lost', names: new Map(),
      extra: [['selection:lost', 'Unavailable deck or selection', true]] },
    { name: 'a PNG selection is not a presentation', current: 'selection:web', names: new Map([['selection:web', 'Web']]),
      extra: [['selection:web', 'Web (removed)', true]] },
  ];
  for (const c of cases)
    assert.deepEqual(labels(sourceOptions(collections, c.current, c.names)), [...offered, ...c.extra], c.name);
});

test('a presentation starts from the active deck, else a deck or selection scope, else all slides', () => {
  const two = [{ id: 'intro' }, { id: 'board' }];
  const cases = [
    ['intro', 'selection:print', two, 'deck:intro'],
    ['gone', 'selection:print', two, 'selection:print'],
    [null, 'selection:print', two, 'selection:print'],
    [null, 'deck:board', two, 'deck:board'],
    [null, '', two, ''],
    [null, 'selection:print', [{ id: 'only' }], 'deck:only'],
    [undefined, undefined, [], ''],
  ];
  for (const [deck, scope, decks, source] of cases)
    assert.equal(startingSource(deck, scope, decks), source, `${deck} ${scope} ${decks.length}`);
  assert.deepEqual(sourceFields('deck:intro'), { deckId: 'intro' });
  assert.deepEqual(sourceFields('selection:print'), { selectionId: 'print' });
  assert.deepEqual(sourceFields(''), {});
});

test('the keys of the player, with the application keeping its own Q, W and S', () => {
  const cases = [
    [{ key: 'ArrowRight' }, 'next'], [{ key: 'PageDown' }, 'next'], [{ key: ' ' }, 'next'], [{ key: 'Enter' }, 'next'],
    [{ key: 'ArrowLeft' }, 'previous'], [{ key: 'PageUp' }, 'previous'], [{ key: 'Backspace' }, 'previous'],
    [{ key: 'Home' }, 'first'], [{ key: 'End' }, 'last'], [{ key: 'b' }, 'black'], [{ key: 'B' }, 'black'],
    [{ key: '.' }, 'black'], [{ key: 'Escape' }, 'leave'], [{ key: 'x' }, null],
    [{ key: 'q', ctrlKey: true }, null], [{ key: 'w', metaKey: true }, null], [{ key: 's', ctrlKey: true }, null],
    [{ key: 'ArrowRight', altKey: true }, null],
  ];
  for (const [event, action] of cases) assert.equal(keyAction(event), action, JSON.stringify(event));
});

test('moves queued while the list loads apply in order once it is in, within the list', () => {
  const cases = [
    { name: 'three steps on', moves: ['next', 'next', 'next'], from: 0, count: 6, at: 3 },
    { name: 'steps stop at the end', moves: ['next', 'next', 'next'], from: 4, count: 6, at: 5 },
    { name: 'back and forth', moves: ['next', 'previous', 'previous'], from: 2, count: 6, at: 1 },
    { name: 'a jump then a step', moves: ['next', 'last', 'previous'], from: 0, count: 6, at: 4 },
    { name: 'the first slide', moves: ['next', 'first'], from: 3, count: 6, at: 0 },
    { name: 'nothing queued', moves: [], from: 2, count: 6, at: 2 },
  ];
  for (const c of cases) {
    const queued = new QueuedMoves();
    for (const move of c.moves) queued.add(move);
    assert.equal(queued.apply(c.from, c.count), c.at, c.name);
    assert.equal(queued.apply(c.at, c.count), c.at, `${c.name}: applied once`);
  }
});

test('the image cache keeps the three latest images and drops the oldest', () => {
  const cache = new ImageCache();
  const keys = [1, 2, 3, 4].map((n) => ImageCache.key(7, `s${n}`, 2));
  keys.forEach((key, n) => cache.put(key, `png${n}`));
  assert.equal(cache.get(keys[0]), undefined);
  assert.deepEqual(keys.slice(1).map((key) => cache.get(key)), ['png1', 'png2', 'png3']);
  assert.notEqual(ImageCache.key(7, 's1', 2), ImageCache.key(8, 's1', 2));
  assert.notEqual(ImageCache.key(7, 's1', 2), ImageCache.key(7, 's1', 1));
});

// --- the player in the page ---------------------------------------------------------------

const folder = new URL('../../desktop/webview/', import.meta.url);
const markup = readFileSync(new URL('index.html', folder), 'utf8').replace(/<script[^>]*><\/script>/, '');
const setIntervalOf = globalThis.setInterval;
globalThis.setInterval = (handler, ms) => {
  const timer = setIntervalOf(handler, ms);
  timer.unref();
  return timer;
};

const slides = [1, 2, 3, 4, 5, 6].map((n) => ({ id: `s${n}`, name: `Slide ${n}`, width: 1920, height: 1080 }));
const pages = slides.map((slide, n) => ({ ...slide, x: n * 2000, y: 0, type: 'frame' }));

function documentState(revision, decks = [{ id: 'intro', name: 'Intro', nodeIds: slides.map((s) => s.id) }]) {
  return { documentId: 'd1', path: '/ws/Deck.lumo', revision, assetRevision: 0, dirty: false, format: 'lumora',
    pages, collections: { decks, exportSelections: [] } };
}

async function until(condition, what) {
  for (let i = 0; i < 400; i++) {
    if (condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  assert.fail(`timed out waiting for ${what}`);
}

// The page with a document open; `service` answers the service methods and may be changed.
async function openPage(service) {
  const dom = new JSDOM(markup, { url: 'http://lumora.localhost/', pretendToBeVisual: true });
  const { window } = dom;
  for (const name of ['window', 'document', 'localStorage', 'Node', 'HTMLElement'])
    globalThis[name] = name === 'window' ? window : window[name];
  window.document.hasFocus = () => true;
  Object.defineProperty(window, 'innerWidth', { value: 1920, configurable: true });
  Object.defineProperty(window, 'innerHeight', { value: 1080, configurable: true });
  Object.defineProperty(window, 'devicePixelRatio', { value: 2, configurable: true });
  const calls = [];
  const listeners = new Map();
  const shell = {
    label: 'main',
    invoke(command, args) {
      calls.push([command, args]);
      if (command === 'canvas_request') {
        const answer = service[args.request.method];
        const value = typeof answer === 'function' ? answer(args.request) : answer;
        return value instanceof Error ? Promise.reject(value) : Promise.resolve(value ?? null);
      }
      if (command === 'presentation_fullscreen') {
        const answer = service.fullscreen?.(args.action) ?? args.action !== 'toggle';
        return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer);
      }
      return Promise.resolve(null);
    },
    listen(event, handler) { listeners.set(event, handler); return () => {}; },
  };
  globalThis.__lumora = shell;
  window.__lumora = shell;
  await import(`${new URL('app.js', folder).href}?run=${Math.random()}`);
  await until(() => calls.some(([command]) => command === 'window_restored'), 'window_restored');
  const requests = (method) => calls.filter(([command, args]) => command === 'canvas_request'
    && args.request.method === method).map(([, args]) => args.request);
  const press = (key) => window.document.dispatchEvent(new window.KeyboardEvent('keydown', { key, bubbles: true }));
  const text = (id) => window.document.getElementById(id)?.textContent;
  return { window, document: window.document, calls, listeners, requests, press, text };
}

function presentationService() {
  const service = {
    revision: 3,
    decks: undefined,
    plan: (request) => ({ documentId: 'd1', revision: service.revision, slides, missingNodeIds: [],
      hiddenNodeIds: [], request }),
  };
  Object.assign(service, {
    status: { workspace: '/ws', outputRoot: '/o', initialDocument: '/ws/Deck.lumo' },
    open_document: () => documentState(service.revision, service.decks),
    get_document_state: () => documentState(service.revision, service.decks),
    get_scene: () => ({ revision: service.revision, dirty: false, nodes: pages }),
    get_studio: { notes: { s2: 'Mention the numbers.' } },
    get_presentation: (request) => service.plan(request),
    render_preview: (request) => ({ data: `png-${request.nodeId}`, mimeType: 'image/png', revision: service.revision }),
  });
  return service;
}

test('the player asks for images at the window scale and shows the slide, its counter and its notes', async () => {
  const service = presentationService();
  const page = await openPage(service);
  page.document.getElementById('present-button').click();
  await until(() => page.text('present-counter') === '1 / 6', 'the first slide');
  assert.deepEqual(page.calls.find(([command]) => command === 'presentation_fullscreen')[1], { action: 'begin' });
  assert.equal(page.requests('render_preview')[0].scale, 2);
  assert.equal(page.requests('render_preview')[0].expectedRevision, 3);
  assert.equal(page.document.getElementById('present-image').getAttribute('src'), 'data:image/png;base64,png-s1');
  assert.equal(page.text('present-notes'), MESSAGES.noNotes);
  assert.equal(page.text('present-fullscreen'), 'Exit full screen');
  page.press('ArrowRight');
  await until(() => page.text('present-counter') === '2 / 6', 'the second slide');
  assert.equal(page.text('present-notes'), 'Mention the numbers.');
  assert.equal(page.text('present-label'), 'Slide 2');
  assert.equal(page.document.getElementById('app').inert, true);
});

test('three Right presses while the slide list reloads move three slides once it is in', async () => {
  const service = presentationService();
  const page = await openPage(service);
  page.document.getElementById('present-button').click();
  await until(() => page.text('present-counter') === '1 / 6', 'the first slide');
  let release;
  const gate = new Promise((resolve) => { release = resolve; });
  const plan = service.plan;
  service.plan = (request) => gate.then(() => plan(request));
  service.revision = 4;
  page.listeners.get('canvas-change')({});
  await until(() => page.requests('get_presentation').length === 2, 'the reload');
  for (let n = 0; n < 3; n++) page.press('ArrowRight');
  assert.equal(page.text('present-counter'), '1 / 6');
  release();
  await until(() => page.text('present-counter') === '4 / 6', 'three slides on');
  assert.equal(page.requests('render_preview').at(-1).expectedRevision, 4);
});

test('the presentation starts from the deck chosen in the decks panel, else the saved PDF export chosen', async () => {
  const twoDecks = [{ id: 'intro', name: 'Intro', nodeIds: ['s1', 's2'] }, { id: 'close', name: 'Close', nodeIds: ['s5', 's6'] }];
  const cases = [
    { name: 'the chosen deck', choose: (page) => page.document.querySelector('#deck-list button[data-id="close"]').click(),
      fields: { deckId: 'close' } },
    { name: 'the saved PDF export', choose: (page) => {
      const list = page.document.getElementById('export-scope');
      list.value = 'selection:print';
      list.dispatchEvent(new page.window.Event('change'));
    }, fields: { selectionId: 'print' } },
    { name: 'nothing chosen', choose: () => {}, fields: {} },
  ];
  for (const c of cases) {
    const service = presentationService();
    const state = () => ({ ...documentState(service.revision, twoDecks),
      collections: { decks: twoDecks, exportSelections: [{ id: 'print', name: 'Print', format: 'pdf', deckId: null,
        nodeIds: ['s3', 's4'], paper: 'legacy', scale: 2 }] } });
    Object.assign(service, { open_document: state, get_document_state: state });
    const page = await openPage(service);
    await until(() => page.document.querySelectorAll('#deck-list button').length === 2, 'the decks panel');
    c.choose(page);
    page.document.getElementById('present-button').click();
    await until(() => page.requests('get_presentation').length === 1, c.name);
    const asked = page.requests('get_presentation')[0];
    assert.deepEqual({ deckId: asked.deckId, selectionId: asked.selectionId },
      { deckId: undefined, selectionId: undefined, ...c.fields }, c.name);
    assert.equal(page.document.getElementById('present-source').value,
      Object.keys(c.fields).length ? `${c.fields.deckId ? 'deck' : 'selection'}:${Object.values(c.fields)[0]}` : '');
  }
});

test('a deck removed while presenting holds the slide and is listed as removed', async () => {
  const service = presentationService();
  const page = await openPage(service);
  page.document.getElementById('present-button').click();
  await until(() => page.text('present-counter') === '1 / 6', 'the first slide');
  assert.deepEqual(page.requests('get_presentation')[0].deckId, 'intro');
  service.decks = [];
  service.revision = 4;
  page.listeners.get('canvas-change')({});
  await until(() => page.text('present-hold-text') === MESSAGES.removed, 'the hold');
  const options = [...page.document.querySelectorAll('#present-source option')].map((option) =>
    [option.textContent, option.disabled]);
  assert.deepEqual(options, [['All slides', false], ['Intro (removed)', true]]);
  page.press('ArrowRight');
  await new Promise((resolve) => setTimeout(resolve, 30));
  assert.equal(page.text('present-counter'), '1 / 6');
  assert.equal(page.document.getElementById('present-image').dataset.slide, 's1');
});

test('leaving on slide 5 ends the full screen and makes slide 5 current in the editor', async () => {
  const service = presentationService();
  const page = await openPage(service);
  page.document.getElementById('present-button').click();
  await until(() => page.text('present-counter') === '1 / 6', 'the first slide');
  for (const key of ['End', 'ArrowLeft']) page.press(key);
  await until(() => page.text('present-counter') === '5 / 6', 'slide 5');
  page.press('Escape');
  await until(() => page.document.querySelector('.slide.current')?.dataset.id === 's5', 'slide 5 in the editor');
  assert.equal(page.document.getElementById('presentation'), null);
  assert.deepEqual(page.calls.filter(([command]) => command === 'presentation_fullscreen').map(([, args]) => args.action),
    ['begin', 'end']);
  assert.equal(page.document.getElementById('app').inert, false);
});

test('a failed reload holds the slide with the message for its cause', async () => {
  const cases = [
    ['No visible slides in this presentation', MESSAGES.noneVisible],
    ['Document not open; call open_document first', MESSAGES.refresh],
  ];
  for (const [error, message] of cases) {
    const service = presentationService();
    const page = await openPage(service);
    page.document.getElementById('present-button').click();
    await until(() => page.text('present-counter') === '1 / 6', 'the first slide');
    service.plan = () => { throw new Error(error); };
    service.get_presentation = () => new Error(error);
    service.revision = 4;
    page.listeners.get('canvas-change')({});
    await until(() => page.text('present-hold-text') === message, message);
    assert.equal(page.document.getElementById('present-update').hidden, false);
  }
});

test('the menu presents from the current slide or from the start', async () => {
  const cases = [['present', 's3', '3 / 6'], ['present-start', 's1', '1 / 6']];
  for (const [action, first, counter] of cases) {
    const service = presentationService();
    const page = await openPage(service);
    await until(() => page.document.querySelectorAll('.slide button').length === 6, 'the slide list');
    page.document.querySelector('.slide[data-id="s3"] button').click();
    page.listeners.get('canvas-menu')({ action, window: 'main' });
    await until(() => page.text('present-counter') === counter, `${action} shows ${counter}`);
    assert.equal(page.requests('render_preview')[0].nodeId, first, action);
  }
});

test('a slide that left the deck holds until Update slides; another source keeps the slide shown', async () => {
  const service = presentationService();
  const page = await openPage(service);
  page.document.getElementById('present-button').click();
  await until(() => page.text('present-counter') === '1 / 6', 'the first slide');
  page.press('ArrowRight');
  await until(() => page.text('present-counter') === '2 / 6', 'the second slide');
  const plan = service.plan;
  service.plan = (request) => ({ ...plan(request), slides: slides.filter((slide) => slide.id !== 's2') });
  service.revision = 4;
  page.listeners.get('canvas-change')({});
  await until(() => page.text('present-hold-text') === MESSAGES.left, 'the hold');
  assert.equal(page.text('present-counter'), '2 / 6');
  page.document.getElementById('present-update').click();
  await until(() => page.text('present-counter') === '2 / 5', 'the updated list');
  assert.equal(page.document.getElementById('present-hold').hidden, true);
  await until(() => page.document.getElementById('present-image').dataset.slide === 's3', 'slide s3 shown');
  page.press('End');
  await until(() => page.text('present-counter') === '5 / 5', 'the last slide');
  const list = page.document.getElementById('present-source');
  let loads = page.requests('get_presentation').length;
  list.value = '';
  list.dispatchEvent(new page.window.Event('change'));
  await until(() => page.requests('get_presentation').length > loads, 'the list of all slides');
  assert.equal(page.requests('get_presentation').at(-1).deckId, undefined);
  service.plan = plan;
  loads = page.requests('get_presentation').length;
  list.value = 'deck:intro';
  list.dispatchEvent(new page.window.Event('change'));
  await until(() => page.requests('get_presentation').length > loads, 'the deck again');
  await until(() => page.text('present-counter') === '6 / 6', 'the same slide in the deck');
  assert.equal(page.document.getElementById('present-image').dataset.slide, 's6');
});

test('a full screen request the window refuses is shown in the player and reported', async () => {
  const service = presentationService();
  service.fullscreen = (action) => (action === 'toggle' ? new Error('The window refused full screen') : false);
  const page = await openPage(service);
  page.document.getElementById('present-button').click();
  await until(() => page.text('present-counter') === '1 / 6', 'the first slide');
  assert.equal(page.text('present-fullscreen'), 'Full screen');
  page.document.getElementById('present-fullscreen').click();
  await until(() => page.text('present-notice') === 'The window refused full screen', 'the notice');
  assert.equal(page.text('present-fullscreen'), 'Full screen');
  assert.ok(page.calls.some(([command, args]) => command === 'frontend_error'
    && args.message === 'The window refused full screen'));
});

test('Tab loops through the visible controls, and B and . black the screen out and back', async () => {
  const service = presentationService();
  const page = await openPage(service);
  page.document.getElementById('present-button').click();
  await until(() => page.text('present-counter') === '1 / 6', 'the first slide');
  const tab = (shiftKey) => page.document.activeElement.dispatchEvent(new page.window.KeyboardEvent('keydown',
    { key: 'Tab', shiftKey, bubbles: true }));
  const focused = () => page.document.activeElement.id;
  const controls = ['present-previous', 'present-next', 'present-source', 'present-notes-button', 'present-black',
    'present-fullscreen', 'present-exit'];
  tab(false);
  const seen = [focused()];
  for (let n = 1; n < controls.length; n++) {
    tab(false);
    seen.push(focused());
  }
  assert.deepEqual(seen, controls);
  tab(false);
  assert.equal(focused(), controls[0]);
  tab(true);
  assert.equal(focused(), controls.at(-1));
  const blackout = () => page.document.getElementById('present-blackout').hidden;
  page.document.getElementById('present-exit').blur();
  for (const [key, hidden] of [['b', false], ['.', true], ['B', false]]) {
    page.press(key);
    assert.equal(blackout(), hidden, key);
  }
});

// --- the player in headless Chromium ----------------------------------------------------------

// A 16 × 9 PNG, drawn as each slide's image.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAABAAAAAJCAIAAAC0SDtlAAAAFklEQVR4nGNkYPjPQApgIkn1qIahqwEAJ/EBEWHgmvUAAAAASUVORK5CYII=';

test('in Chromium the slide is asked for at the scale of the window and the screen', { skip: chromiumMissing() },
  async (t) => {
    const cases = [
      { name: '1920 × 1080 at ratio 2', width: 1920, height: 1080, ratio: 2, scale: 2 },
      { name: 'a ratio of 3 counts as 2', width: 1920, height: 1080, ratio: 3, scale: 2 },
      { name: '960 × 540 at ratio 1', width: 960, height: 540, ratio: 1, scale: 0.5 },
    ];
    const browser = await launchBrowser();
    t.after(() => browser.close());
    for (const c of cases) {
      await t.test(c.name, async () => {
        const service = presentationService();
        const replies = { ...service, render_preview: (request) => ({ data: PNG, revision: 3, nodeId: request.nodeId }) };
        const shell = await openChromiumPage({ browser, replies, commands: { presentation_fullscreen: true },
          viewport: { width: c.width, height: c.height } });
        try {
          await shell.started();
          await shell.page.setViewport({ width: c.width, height: c.height, deviceScaleFactor: c.ratio });
          await shell.waitFor(() => shell.methods().includes('get_scene'), 'the scene');
          await shell.page.click('#present-button');
          const asked = await shell.waitForRequest('render_preview');
          assert.equal(asked.scale, c.scale);
          assert.equal(asked.nodeId, 's1');
          await shell.page.waitForFunction(() => document.getElementById('present-counter')?.textContent === '1 / 6');
          if (c.ratio === 2) {
            await shell.page.keyboard.press('ArrowRight');
            await shell.page.click('#present-notes-button');
            await shell.page.waitForFunction(() => document.getElementById('present-notes')?.textContent
              === 'Mention the numbers.');
            const shots = new URL('../../build/desktop-screenshots/', import.meta.url);
            mkdirSync(shots, { recursive: true });
            await shell.screenshot(new URL('present-mock-notes.png', shots).pathname);
          }
          assert.deepEqual(shell.errors, []);
        } finally {
          await shell.close();
        }
      });
    }
  });

test('a window asked to quit leaves its presentation before it answers ready', async () => {
  const service = presentationService();
  const page = await openPage(service);
  page.document.getElementById('present-button').click();
  await until(() => page.text('present-counter') === '1 / 6', 'the first slide');
  page.listeners.get('canvas-quit')({ token: 'q1' });
  await until(() => page.calls.some(([command]) => command === 'quit_ready'), 'quit_ready');
  const actions = page.calls.filter(([command]) => command === 'presentation_fullscreen').map(([, args]) => args.action);
  assert.deepEqual(actions, ['begin', 'end']);
  assert.ok(page.calls.findIndex(([, args]) => args?.action === 'end')
    < page.calls.findIndex(([command]) => command === 'quit_ready'), 'the presentation ends first');
  assert.equal(page.document.getElementById('present-counter'), null);
});
