// The decks, export and proposals panels in a DOM, against a mock shell that records every
// "canvas_request" and answers from scripted replies: the edits they commit, the questions they
// ask, the file names they suggest, the export checks and the paging and applying of a proposal.
// Run with: node --test tests/desktop/
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { JSDOM } from 'jsdom';

// The panels' own interval timers must not keep the test process alive.
const setIntervalOf = globalThis.setInterval;
globalThis.setInterval = (handler, ms) => {
  const timer = setIntervalOf(handler, ms);
  timer.unref();
  return timer;
};

const dom = new JSDOM('<!doctype html><html><body></body></html>', { url: 'http://lumora.localhost/', pretendToBeVisual: true });
for (const name of ['window', 'document', 'localStorage', 'Node', 'HTMLElement', 'Event'])
  globalThis[name] = name === 'window' ? dom.window : dom.window[name];

const decksModule = await import('../../desktop/webview/decks.js');
const workflowModule = await import('../../desktop/webview/workflow.js');
const { PendingKeys, editRequest, request } = await import('../../desktop/webview/service.js');
const { createState } = await import('../../desktop/webview/state.js');
const { CanvasDecks, deleteDeckLines, savedExportOf, selectedSlides, slug, suggestedStem } = decksModule;
const { COMPARISON_REFRESHED, CanvasWorkflow, checksSummary, deckExportStatus, skipNotes } = workflowModule;

const slide = (id, name, x) => ({ id, name, type: 'frame', x, y: 0, width: 400, height: 300, enabled: true });
const SLIDES = [slide('s1', 'Cover', 0), slide('s2', 'Agenda', 500), slide('s3', 'Numbers', 1000), slide('s4', 'Close', 1500)];
const INTRO = { id: 'deck-intro', name: 'Intro', nodeIds: ['s1', 's2', 's3'], defaultFilename: 'intro.pdf' };
const OTHER = { id: 'deck-other', name: 'Appendix', nodeIds: ['s4'], defaultFilename: 'appendix.pdf' };
const saved = (id, name, scope) => ({ id, name, deckId: null, nodeIds: null, format: 'pdf', paper: 'legacy', scale: 2, ...scope });

function documentState(overrides = {}) {
  return { documentId: 'd1', path: '/ws/Quarterly Review.lumo', revision: 3, assetRevision: 7, dirty: false,
    format: 'lumora', pages: SLIDES, collections: { decks: [INTRO, OTHER], exportSelections: [] }, ...overrides };
}

// The panels with the context the page gives its features, over a shell that records every
// command and answers service methods from `service` (a value, an Error, or a function of the
// request).
function panels(doc, service = {}, { selection = [] } = {}) {
  document.body.replaceChildren();
  const workspace = document.createElement('section');
  workspace.id = 'workspace';
  const panes = document.createElement('div');
  panes.className = 'panes';
  workspace.append(panes);
  document.body.append(workspace);
  const calls = [];
  const listeners = new Map();
  const shown = { statuses: [], errors: [] };
  globalThis.__lumora = {
    label: 'main',
    invoke(command, args) {
      calls.push([command, args]);
      const answer = command === 'canvas_request' ? service[args.request.method] : service[`shell:${command}`];
      const value = typeof answer === 'function' ? answer(command === 'canvas_request' ? args.request : args) : answer;
      return value instanceof Error ? Promise.reject(value) : Promise.resolve(value ?? null);
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
      return () => {};
    },
  };
  const state = createState();
  Object.assign(state, { document: doc, selection, page: doc.pages[0], exportFolder: '/ws/out' });
  const keys = new PendingKeys('ui-edit-');
  const features = [];
  const context = {
    state, request, invoke: (command, args) => globalThis.__lumora.invoke(command, args),
    listen: (event, handler) => globalThis.__lumora.listen(event, handler),
    showStatus: (text) => shown.statuses.push(text),
    showError: (error) => shown.errors.push(String(error?.message ?? error)),
    clearBanner: () => {},
    async commit(method, fields) {
      const answer = await request(editRequest(keys, state.document, method, fields).request);
      for (const feature of features) feature.sceneDrawn?.();
      return answer;
    },
    view: { drawDocument() {}, drawSlides() {}, drawScene() {}, queueRaster() {}, async renderScene() {},
      viewportSize: () => ({ width: 1000, height: 700 }), fitScene() {}, rememberViewSoon() {}, choosePage() {},
      setPreview() {}, viewport: () => null },
    addActions() {},
  };
  const decks = new CanvasDecks(context);
  const workflow = new CanvasWorkflow(context);
  features.push(decks, workflow);
  for (const feature of features) feature.documentShown();
  for (const feature of features) feature.sceneDrawn();
  const requests = (method) => calls.filter(([command, args]) => command === 'canvas_request'
    && args.request.method === method).map(([, args]) => args.request);
  return { calls, requests, state, decks, workflow, shown, listeners };
}

async function until(condition, what) {
  for (let i = 0; i < 200; i++) {
    if (condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  assert.fail(`timed out waiting for ${what}`);
}

const click = (id) => document.getElementById(id).click();
// Presses a button that opens a question, and waits for the question.
async function ask(id) {
  click(id);
  await until(() => document.getElementById('panel-dialog'), 'the question');
}
const dialog = () => document.getElementById('panel-dialog');
const dialogButton = (label) => [...dialog().querySelectorAll('button')].find((button) => button.textContent === label);
const operationsOf = (requests) => requests('apply_operations').map((body) => body.operations);

test('the slug of a text keeps letters, digits, "_" and "-" and joins the rest into one "-"', () => {
  const cases = [
    ['Board PDF', 'board-pdf'], ['  Q3 — Results!  ', 'q3-results'], ['Ｆｕｌｌ width', 'full-width'],
    ['Ünïcode Straße', 'ünïcode-straße'], ['snake_case-name', 'snake_case-name'], ['***', 'document'], ['', 'document'],
  ];
  for (const [text, expected] of cases) assert.equal(slug(text), expected, text);
});

test('the selected slides are the selection entries that are slides, in selection order, each once', () => {
  const doc = documentState({ pages: [...SLIDES, { ...slide('c1', 'Badge', 3000), reusable: true }] });
  const cases = [
    { name: 'slide ids', selection: ['s3', 's1'], slides: ['s3', 's1'] },
    { name: 'elements and a component are left out', selection: ['n7', 's2', 'c1'], slides: ['s2'] },
    { name: 'entries as objects, by id or by their slide', selection: [{ id: 's4' }, { id: 'n7', rootId: 's1' }], slides: ['s4', 's1'] },
    { name: 'a slide twice', selection: ['s2', { id: 's2' }], slides: ['s2'] },
    { name: 'nothing', selection: [], slides: [] },
  ];
  for (const c of cases) assert.deepEqual(selectedSlides(c.selection, doc), c.slides, c.name);
});

test('the suggested file name follows the scope', () => {
  const doc = documentState({ collections: { decks: [INTRO, OTHER],
    exportSelections: [saved('export-board', 'Board PDF', { deckId: 'deck-intro' }), saved('export-png', 'Stills PNG', { nodeIds: ['s1'] })] } });
  const cases = [
    { name: 'two consecutive slides of a deck', slides: ['s2', 's3'], stem: 'intro-slides-2-3' },
    { name: 'slides 1 and 3 of a deck', slides: ['s1', 's3'], stem: 'quarterly-review-selected-2-slides' },
    { name: 'slides of two decks', slides: ['s3', 's4'], stem: 'quarterly-review-selected-2-slides' },
    { name: 'one slide', slides: ['s3'], stem: 'numbers' },
    { name: 'one slide without a name', slides: ['s9'], stem: 'slide', pages: [...SLIDES, slide('s9', '', 2000)] },
    { name: 'a saved export, its format dropped', scope: 'selection:export-board', stem: 'board' },
    { name: 'a saved export of the other format', scope: 'selection:export-png', stem: 'stills-png' },
    { name: 'every slide', all: true, stem: 'quarterly-review' },
  ];
  for (const c of cases) {
    const document_ = c.pages ? { ...doc, pages: c.pages } : doc;
    const stem = suggestedStem({ scope: c.scope ?? '', collections: doc.collections, slides: c.slides ?? [],
      all: Boolean(c.all), format: 'pdf', document: document_ });
    assert.equal(stem, c.stem, c.name);
  }
});

test('the export panel suggests the file name of the selected slides and of a saved export', () => {
  const doc = documentState({ collections: { decks: [INTRO, OTHER],
    exportSelections: [saved('export-board', 'Board PDF', { deckIds: ['deck-intro', 'deck-other'] })] } });
  const cases = [
    { selection: ['s3', 's2'], expected: 'intro-slides-2-3.pdf' },
    { selection: ['s1', 's3'], expected: 'quarterly-review-selected-2-slides.pdf' },
    { selection: ['s1'], scope: 'selection:export-board', expected: 'board.pdf' },
  ];
  for (const c of cases) {
    const { decks, state } = panels(doc, {}, { selection: c.selection });
    state.format = 'pdf';
    if (c.scope) {
      const select = document.getElementById('export-scope');
      select.value = c.scope;
      select.dispatchEvent(new Event('change'));
    }
    decks.draw();
    assert.equal(document.getElementById('export-filename').value, c.expected, c.expected);
  }
});

test('"New deck" commits one set_deck with a new id and the selected slides in selection order', async () => {
  const { requests } = panels(documentState(), { apply_operations: { revision: 4 } }, { selection: ['s3', 's1', 'n7'] });
  await ask('new-deck-button');
  assert.equal(dialog().querySelector('h2').textContent, 'New deck');
  const field = dialog().querySelector('input');
  assert.equal(field.maxLength, 240);
  field.value = 'Highlights';
  dialogButton('Create').click();
  await until(() => requests('apply_operations').length === 1, 'the set_deck');
  const [operations] = operationsOf(requests);
  assert.equal(operations.length, 1);
  const [{ op, deck }] = operations;
  assert.equal(op, 'set_deck');
  assert.match(deck.id, /^deck-[0-9a-f-]{36}$/);
  assert.deepEqual({ name: deck.name, nodeIds: deck.nodeIds }, { name: 'Highlights', nodeIds: ['s3', 's1'] });
  assert.ok(requests('apply_operations')[0].idempotencyKey.startsWith('ui-edit-'));
});

test('a cancelled "New deck" commits nothing, and without selected slides it is not offered', async () => {
  const { requests } = panels(documentState(), {}, { selection: ['s2'] });
  await ask('new-deck-button');
  dialogButton('Cancel').click();
  await new Promise((resolve) => setTimeout(resolve, 20));
  assert.equal(requests('apply_operations').length, 0);
  panels(documentState(), {}, { selection: [] });
  assert.equal(document.getElementById('new-deck-button').disabled, true);
});

test('deleting a deck says what becomes of each saved export that names it', async () => {
  const exportSelections = [
    saved('e1', 'Board pack', { deckIds: ['deck-intro', 'deck-other'] }),
    saved('e2', 'Intro only', { deckIds: ['deck-intro'] }),
    saved('e3', 'Fixed intro', { deckId: 'deck-intro' }),
    saved('e4', 'Unrelated', { nodeIds: ['s4'] }),
  ];
  const expected = [
    'Intro will be removed from Decks. Its slides stay on the canvas.',
    'Board pack will export Appendix only.',
    'Intro only will export the remaining slides as one PDF.',
    'Fixed intro will keep the current slides as a fixed list.',
  ];
  assert.deepEqual(deleteDeckLines(INTRO, [INTRO, OTHER], exportSelections), expected);
  const { requests, decks } = panels(documentState({ collections: { decks: [INTRO, OTHER], exportSelections } }),
    { apply_operations: { revision: 4 } });
  decks.activeId = 'deck-intro';
  decks.draw();
  await ask('delete-deck-button');
  assert.equal(dialog().querySelector('h2').textContent, 'Delete deck?');
  assert.deepEqual([...dialog().querySelectorAll('p')].map((line) => line.textContent), expected);
  dialogButton('Delete').click();
  await until(() => requests('apply_operations').length === 1, 'the remove_deck');
  assert.deepEqual(operationsOf(requests)[0], [{ op: 'remove_deck', id: 'deck-intro' }]);
});

test('refilling a deck asks first when slides leave it or a saved export changes, and not when nothing changes', async () => {
  const cases = [
    { name: 'add slides already in the deck', how: 'add-deck-button', selection: ['s1', 's2'], asks: null, commits: null },
    { name: 'add a new slide', how: 'add-deck-button', selection: ['s4', 's1'], asks: null, commits: ['s1', 's2', 's3', 's4'] },
    { name: 'add with a saved export over the deck', how: 'add-deck-button', selection: ['s4'], asks: 'Add slides?',
      exports: [saved('e1', 'Board', { deckId: 'deck-intro' })], commits: ['s1', 's2', 's3', 's4'],
      lines: ['Intro will contain 4 slides.', 'Saved export selections that will change'] },
    { name: 'replace', how: 'replace-deck-button', selection: ['s4'], asks: 'Replace slides?', commits: ['s4'],
      lines: ['Intro will contain 1 slide.', 'Slides leaving the deck stay on the canvas.'], leaving: ['Cover', 'Agenda', 'Numbers'] },
  ];
  for (const c of cases) {
    const { requests, decks } = panels(documentState({ collections: { decks: [INTRO, OTHER], exportSelections: c.exports ?? [] } }),
      { apply_operations: { revision: 4 } }, { selection: c.selection });
    decks.activeId = 'deck-intro';
    decks.draw();
    if (c.asks) await ask(c.how);
    else click(c.how);
    await new Promise((resolve) => setTimeout(resolve, 20));
    if (c.asks) {
      assert.equal(dialog().querySelector('h2').textContent, c.asks, c.name);
      assert.deepEqual([...dialog().querySelectorAll('p')].map((line) => line.textContent), c.lines, c.name);
      if (c.leaving) assert.deepEqual([...dialog().querySelectorAll('li')].map((item) => item.textContent), c.leaving, c.name);
      [...dialog().querySelectorAll('button')].at(-1).click();
    } else {
      assert.equal(dialog(), null, c.name);
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
    const sent = operationsOf(requests);
    if (!c.commits) assert.equal(sent.length, 0, c.name);
    else assert.deepEqual(sent, [[{ op: 'set_deck', deck: { id: 'deck-intro', name: 'Intro', nodeIds: c.commits } }]], c.name);
  }
});

test('a deck chosen as the scope exports as a PDF of that deck; a saved export sends only its id until changed', () => {
  const exportSelections = [saved('export-board', 'Board', { deckId: 'deck-intro', format: 'pdf', paper: 'a4', scale: 3 })];
  const { decks, state } = panels(documentState({ collections: { decks: [INTRO, OTHER], exportSelections } }));
  const select = document.getElementById('export-scope');
  select.value = 'deck:deck-other';
  select.dispatchEvent(new Event('change'));
  assert.deepEqual(decks.exportRequest(), { deckId: 'deck-other', format: 'pdf', paper: 'legacy', scale: 2 });
  assert.equal(document.getElementById('export-scope-button').textContent, 'Export deck');
  select.value = 'selection:export-board';
  select.dispatchEvent(new Event('change'));
  assert.deepEqual(decks.exportRequest(), { selectionId: 'export-board' });
  assert.equal(state.format, 'pdf');
  // A scale that the list lacks is added to it, in order.
  assert.deepEqual([...document.querySelectorAll('#export-scale option')].map((option) => option.textContent),
    ['0.5×', '1×', '2×', '3×', '4×']);
  assert.equal(document.getElementById('export-scale').value, '3');
  const paper = document.getElementById('export-paper');
  paper.value = 'letter';
  paper.dispatchEvent(new Event('change'));
  assert.deepEqual(decks.exportRequest(), { selectionId: 'export-board', format: 'pdf', paper: 'letter', scale: 3 });
  assert.equal(document.getElementById('export-scope-button').textContent, 'Export saved selection');
});

test('the export checks are summarised by the first that applies of blockers, warnings and skips', () => {
  const ready = (id, warnings = []) => ({ id, name: id, ready: true, warnings, issues: [] });
  const cases = [
    { name: 'an error', report: { ready: false, roots: [], error: 'Select 1–256 slides' }, summary: 'Export blocked' },
    { name: 'nothing visible', report: { ready: false, roots: [] }, summary: 'No visible slides selected' },
    { name: 'one of three not ready, with warnings', summary: '1 export blocker',
      report: { ready: false, roots: [ready('a', ['x extends beyond the page bounds']), { id: 'b', ready: false, error: 'Bad' }, ready('c')] } },
    { name: 'two not ready', summary: '2 export blockers',
      report: { ready: false, roots: [{ id: 'a', ready: false }, { id: 'b', ready: false }] } },
    { name: 'warnings', summary: '3 layout warnings', report: { ready: true, roots: [ready('a', ['w1', 'w2']), ready('b', ['w3'])] } },
    { name: 'one warning', summary: '1 layout warning', report: { ready: true, roots: [ready('a', ['w1'])] } },
    { name: 'missing slides', summary: 'Some slides or decks will be skipped',
      report: { ready: true, roots: [ready('a')], missingNodeIds: ['gone'] } },
    { name: 'all ready', summary: 'Ready to export', report: { ready: true, roots: [ready('a')] } },
  ];
  for (const c of cases) assert.equal(checksSummary(c.report, skipNotes(c.report)), c.summary, c.name);
  assert.deepEqual(skipNotes({ missingNodeIds: ['a', 'b'] }, ['No visible slides in Extra.']),
    ['No visible slides in Extra.', 'Skipped 2 missing slides.']);
});

test('a missing image with a candidate path is imported from it without a dialog, and checked again', async () => {
  const report = { ready: false, assetRevision: 7, missingNodeIds: [],
    roots: [{ id: 's1', name: 'Cover', ready: true, warnings: [], issues: [] },
      { id: 's2', name: 'Agenda', ready: false, error: 'Missing image asset images/logo.png: No such file or directory' },
      { id: 's3', name: 'Numbers', ready: true, warnings: [], issues: [] }],
    assets: [{ url: 'images/logo.png', status: 'missing', error: 'Missing image asset images/logo.png',
      candidatePath: '/ws/images/logo.png' }, { url: 'photos/far.jpg', status: 'missing', error: 'Missing' },
    { url: 'ok.png', status: 'local' }] };
  const { requests, calls, workflow } = panels(documentState(), {
    preflight_document: report, cache_asset: { sha256: 'ab' }, get_document_state: documentState({ assetRevision: 8 }),
  }, { selection: ['s1', 's2', 's3'] });
  await workflow.check();
  assert.equal(document.getElementById('checks-summary').textContent, '1 export blocker');
  assert.equal(document.getElementById('checks-panel').open, true);
  assert.deepEqual(requests('preflight_document')[0].nodeIds, ['s1', 's2', 's3']);
  const assets = [...document.querySelectorAll('.check-asset')].map((row) => row.textContent);
  assert.deepEqual(assets, ['logo.pngImport linked file', 'far.jpgRelink file']);
  document.querySelector('.check-import').click();
  await until(() => requests('preflight_document').length === 2, 'the second check');
  const [sent] = requests('cache_asset');
  assert.deepEqual({ url: sent.url, sourcePath: sent.sourcePath, documentId: sent.documentId },
    { url: 'images/logo.png', sourcePath: '/ws/images/logo.png', documentId: 'd1' });
  assert.equal(calls.filter(([command]) => command.startsWith('choose_')).length, 0);
});

test('exporting the scope stops at a check that is not ready', async () => {
  const { requests, workflow } = panels(documentState(), {
    preflight_document: { ready: false, roots: [{ id: 's1', ready: false, error: 'Bad' }], assets: [] },
  }, { selection: ['s1'] });
  await assert.rejects(workflow.exportScope(), { message: 'Resolve the export blockers listed in Export checks.' });
  assert.equal(requests('export_document').length, 0);
});

test('"Save portable copy" packages to the chosen path and counts the assets', async () => {
  for (const [assets, text] of [[2, 'Saved portable copy · 2 assets'], [1, 'Saved portable copy · 1 asset'], [0, 'Saved portable copy · 0 assets']]) {
    const { requests, shown, workflow } = panels(documentState(), {
      'shell:choose_new_document': '/ws/Portable.lumo', package_document: { assets, path: '/ws/Portable.lumo' } });
    await workflow.portableCopy();
    assert.deepEqual(requests('package_document').map((body) => [body.path, body.expectedRevision]), [['/ws/Portable.lumo', 3]]);
    assert.deepEqual(shown.statuses, [text]);
  }
});

test('the deck export reports what it wrote and what it skipped', () => {
  const cases = [
    { answer: { complete: true, outputs: [{ path: '/o/intro.pdf' }], skippedDecks: [], missingSlides: [] }, text: 'Exported 1 PDF' },
    { answer: { complete: true, outputs: [{}, {}], skippedDecks: [{ deckName: 'Extra' }, { deckName: 'Old' }],
      missingSlides: [{ deckName: 'Intro', nodeIds: ['x'] }, { deckName: 'Appendix', nodeIds: ['y', 'z'] }] },
    text: 'Exported 2 PDFs. No visible slides in Extra, Old. Skipped 1 missing slide in Intro. Skipped 2 missing slides in Appendix.' },
  ];
  for (const c of cases) assert.equal(deckExportStatus(c.answer), c.text);
});

test('the deck export sheet plans the checked decks with their file names, then exports them', async () => {
  const plan = { plans: [{ deckId: 'deck-intro', deckName: 'Intro', filename: 'intro.pdf' }], skippedDecks: [],
    missingSlides: [], check: { ready: true, roots: [{ id: 's1', ready: true, warnings: [] }], assets: [] } };
  const { requests, shown, workflow } = panels(documentState({ exportNames: { 'deck-other': 'extra.pdf' } }), {
    export_decks: (body) => (body.planOnly ? plan : { complete: true, outputs: [{ path: '/ws/out/intro.pdf' }],
      skippedDecks: [], missingSlides: [] }) });
  await workflow.openDeckExport();
  const names = [...document.querySelectorAll('.deck-export-name')].map((field) => field.value);
  assert.deepEqual(names, ['intro.pdf', 'extra.pdf']);
  document.querySelector('.deck-export-check[data-id="deck-other"]').checked = false;
  await workflow.exportDecks();
  const [planned, written] = requests('export_decks');
  assert.equal(planned.planOnly, true);
  assert.equal(planned.includeChecks, true);
  assert.deepEqual({ deckIds: written.deckIds, filenames: written.filenames, planOnly: written.planOnly,
    collisionPolicy: written.collisionPolicy, destination: written.destination },
  { deckIds: ['deck-intro'], filenames: { 'deck-intro': 'intro.pdf' }, planOnly: false, collisionPolicy: 'version',
    destination: '/ws/out' });
  assert.deepEqual(shown.statuses, ['Exporting PDFs…', 'Exported 1 PDF']);
  assert.equal(document.getElementById('checks-summary').textContent, 'Ready to export');
});

// A stored preview of a batch that touches six slides, paged four at a time.
function proposalService(overrides = {}) {
  const roots = ['s1', 's2', 's3', 's4', 's5', 's6'];
  let revision = 3;
  const service = {
    list_previews: { previews: [{ previewId: 'p1', label: 'Brighter titles', actor: 'mcp', operationCount: 6, current: true,
      idempotencyKey: 'agent-1', revision: 3, slides: ['Cover', 'Agenda', 'Numbers', 'Close', 'Five', 'Six'] }] },
    get_preview: (body) => {
      const offset = body.rootOffset ?? 0;
      const images = roots.slice(offset, offset + body.rootLimit).map((rootId) => ({ rootId,
        before: { data: 'AAAA', mimeType: 'image/png' }, after: rootId === 's6' ? { missing: true } : { data: 'BBBB' } }));
      return { previewId: 'p1', affectedRoots: roots, images, rootOffset: offset, revision, assetRevision: 7,
        idempotencyKey: 'agent-1', nextRootOffset: offset + images.length < roots.length ? offset + images.length : null,
        changes: { nodeChanges: [{ id: 's1/title', name: 'Title', kind: 'update', fields: ['color', 'fontSize'] },
          { id: 's6', name: '', kind: 'delete', fields: [] }] } };
    },
    get_preview_status: { current: true },
    apply_preview: { revision: 5, committed: true },
    ...overrides,
  };
  return { service, setRevision: (next) => { revision = next; } };
}

test('a proposal over six slides shows slides 1–4 of 6, and Next shows 5–6', async () => {
  const { service } = proposalService();
  const { requests } = panels(documentState(), service);
  await until(() => document.querySelector('.proposal-item button'), 'the proposal list');
  assert.equal(document.querySelector('.proposal-title').textContent, 'Brighter titles · Agent · 6 changes');
  assert.equal(document.querySelector('.proposal-slides').textContent, 'Cover, Agenda and 4 more');
  document.querySelector('.proposal-item button').click();
  await until(() => document.getElementById('proposal-range'), 'the first window');
  assert.equal(document.getElementById('proposal-range').textContent, 'Slides 1–4 of 6');
  assert.equal(document.querySelectorAll('.proposal-root').length, 4);
  assert.equal(document.querySelector('.proposal-count').textContent, '2 elements changed');
  assert.deepEqual([...document.querySelectorAll('.proposal-changes li')].map((line) => line.textContent),
    ['Title: color, fontSize', 'Element: delete']);
  assert.equal(document.getElementById('proposal-previous').disabled, true);
  click('proposal-next');
  await until(() => document.getElementById('proposal-range')?.textContent === 'Slides 5–6 of 6', 'the second window');
  assert.deepEqual(requests('get_preview').map((body) => [body.rootOffset, body.rootLimit]), [[0, 4], [4, 4]]);
  assert.equal(document.getElementById('proposal-next').disabled, true);
  assert.equal(document.querySelectorAll('.proposal-root').length, 2);
  assert.equal(document.querySelector('.proposal-root[data-id="s6"] .proposal-side:last-child').textContent, 'AfterSlide absent');
});

test('after an unrelated edit Apply first shows the refreshed comparison, and applies only when pressed again', async () => {
  const { service, setRevision } = proposalService();
  const { requests, shown, state } = panels(documentState(), service);
  await until(() => document.querySelector('.proposal-item button'), 'the proposal list');
  document.querySelector('.proposal-item button').click();
  await until(() => document.getElementById('proposal-apply'), 'the proposal');
  assert.equal(document.getElementById('proposal-apply').disabled, false);
  // Someone else edits the document elsewhere; the page has the new revision before the
  // proposal is checked again.
  state.document = documentState({ revision: 4 });
  setRevision(4);
  click('proposal-apply');
  await until(() => shown.statuses.includes(COMPARISON_REFRESHED), 'the refreshed comparison');
  assert.equal(requests('apply_preview').length, 0);
  assert.equal(requests('get_preview').length, 2);
  click('proposal-apply');
  await until(() => requests('apply_preview').length === 1, 'the apply');
  const [applied] = requests('apply_preview');
  assert.deepEqual({ previewId: applied.previewId, idempotencyKey: applied.idempotencyKey, expectedRevision: applied.expectedRevision },
    { previewId: 'p1', idempotencyKey: 'agent-1', expectedRevision: 4 });
  await until(() => shown.statuses.includes('Proposal applied'), 'the applied status');
});

test('a proposal that no longer holds is out of date and cannot be applied', async () => {
  const cases = [
    { name: 'not current', status: { current: false } },
    { name: 'expired', status: new Error('Preview expired; create it again') },
  ];
  for (const c of cases) {
    const { service } = proposalService({ get_preview_status: c.status });
    const { requests, state, workflow } = panels(documentState(), service);
    await until(() => document.querySelector('.proposal-item button'), 'the proposal list');
    document.querySelector('.proposal-item button').click();
    await until(() => document.getElementById('proposal-apply'), 'the proposal');
    state.document = documentState({ revision: 4 });
    workflow.sceneDrawn();
    await until(() => document.getElementById('proposal-outdated'), `${c.name}: the out-of-date notice`);
    assert.equal(document.getElementById('proposal-outdated').textContent,
      'This proposal is out of date: the document changed where it applies. Discard it, or ask the agent to propose again.');
    assert.equal(document.getElementById('proposal-apply').disabled, true, c.name);
    assert.equal(requests('apply_preview').length, 0, c.name);
  }
});

test('a deck export that stops says how many PDFs it saved before it stopped', async () => {
  const plan = { plans: [], skippedDecks: [], missingSlides: [], check: { ready: true, roots: [], assets: [] } };
  const cases = [
    { name: 'after one file', answer: { complete: false, error: 'No space left on device', outputs: [{ path: '/o/intro.pdf' }] },
      status: 'Export stopped · 1 PDF saved', error: 'No space left on device', written: ['intro.pdf'] },
    { name: 'before any file', answer: new Error('Cannot export Intro. Bad image'), status: 'Export stopped',
      error: 'Cannot export Intro. Bad image', written: [] },
  ];
  for (const c of cases) {
    const { shown, workflow } = panels(documentState(), { export_decks: (body) => (body.planOnly ? plan : c.answer) });
    await workflow.openDeckExport();
    await workflow.exportDecks();
    assert.equal(document.getElementById('deck-export-status').textContent, c.status, c.name);
    assert.deepEqual(shown.errors, [c.error], c.name);
    assert.deepEqual([...document.querySelectorAll('#deck-export-written li')].map((item) => item.textContent), c.written, c.name);
  }
});

test('a saved export keeps the scope of the first that is given of decks, the chosen export, a deck and slides', () => {
  const base = { id: 'export-1', name: 'Board', slides: ['s2'], format: 'png', paper: 'a4', scale: 3 };
  const cases = [
    { name: 'a list of decks', given: { deckIds: ['deck-intro'], deck: INTRO }, scope: { deckIds: ['deck-intro'], format: 'pdf' } },
    { name: 'the chosen export over decks', given: { chosen: { deckIds: ['deck-other'] }, deck: INTRO },
      scope: { deckIds: ['deck-other'], format: 'pdf' } },
    { name: 'the chosen deck', given: { deck: INTRO, chosen: { deckId: 'deck-other' } }, scope: { deckId: 'deck-intro' } },
    { name: 'the chosen export over one deck', given: { chosen: { deckId: 'deck-other' } }, scope: { deckId: 'deck-other' } },
    { name: 'the slides of the scope', given: {}, scope: { nodeIds: ['s2'] } },
  ];
  for (const c of cases) {
    assert.deepEqual(savedExportOf({ ...base, ...c.given }),
      { id: 'export-1', name: 'Board', deckId: null, nodeIds: null, format: 'png', paper: 'a4', scale: 3, ...c.scope }, c.name);
  }
});

test('the deck export sheet saves the checked decks as a saved export selection', async () => {
  const plan = { plans: [], skippedDecks: [], missingSlides: [], check: { ready: true, roots: [], assets: [] } };
  const { requests, workflow } = panels(documentState(), { export_decks: plan, apply_operations: { revision: 4 } });
  await workflow.openDeckExport();
  document.querySelector('.deck-export-check[data-id="deck-intro"]').checked = false;
  document.getElementById('deck-export-selection-name').value = ' Appendix pack ';
  document.getElementById('deck-export-save-selection').click();
  await until(() => requests('apply_operations').length === 1, 'the saved export');
  const [[{ op, selection }]] = operationsOf(requests);
  assert.equal(op, 'set_export_selection');
  assert.match(selection.id, /^export-[0-9a-f-]{36}$/);
  assert.deepEqual({ ...selection, id: null }, { id: null, name: 'Appendix pack', deckId: null, nodeIds: null,
    deckIds: ['deck-other'], format: 'pdf', paper: 'legacy', scale: 2 });
  assert.ok(document.getElementById('deck-export-sheet'), 'the sheet stays open');
});

test('"Export decks…" in a document without decks says to make one first', async () => {
  const { shown } = panels(documentState({ collections: { decks: [], exportSelections: [] } }));
  document.getElementById('export-decks-button').click();
  await until(() => shown.errors.length === 1, 'the error');
  assert.deepEqual(shown.errors, ['Make a deck first.']);
  assert.equal(document.getElementById('deck-export-sheet'), null);
});

test('renaming a deck commits only a changed, non-empty name', async () => {
  const cases = [
    { name: 'a new name', typed: 'Opening act', commits: [{ op: 'set_deck', deck: { id: 'deck-intro', name: 'Opening act', nodeIds: ['s1', 's2', 's3'] } }] },
    { name: 'the same name', typed: 'Intro', commits: null },
    { name: 'only blanks', typed: '   ', commits: null },
  ];
  for (const c of cases) {
    const { requests, decks } = panels(documentState(), { apply_operations: { revision: 4 } });
    decks.activeId = 'deck-intro';
    decks.draw();
    await ask('rename-deck-button');
    assert.equal(dialog().querySelector('input').value, 'Intro', c.name);
    dialog().querySelector('input').value = c.typed;
    dialogButton('Rename').click();
    await new Promise((resolve) => setTimeout(resolve, 20));
    assert.deepEqual(operationsOf(requests), c.commits ? [c.commits] : [], c.name);
  }
});

test('a slide of the active deck moves up and down with move_slide, and the selection follows it', async () => {
  const cases = [
    { name: 'up', pick: 1, button: 'deck-up-button', target: 's2', index: 0 },
    { name: 'down', pick: 1, button: 'deck-down-button', target: 's2', index: 2 },
  ];
  for (const c of cases) {
    const { requests } = panels(documentState({ collections: { decks: [INTRO], exportSelections: [] } }),
      { move_slide: { revision: 4 } });
    assert.equal(document.getElementById('deck-up-button').disabled, true, `${c.name}: nothing picked yet`);
    document.querySelectorAll('#deck-slides button')[c.pick].click();
    click(c.button);
    await until(() => requests('move_slide').length === 1, `${c.name}: the move`);
    const [sent] = requests('move_slide');
    assert.deepEqual([sent.deckId, sent.target, sent.index], ['deck-intro', c.target, c.index], c.name);
    assert.ok(sent.idempotencyKey.startsWith('ui-edit-'), c.name);
    assert.ok(document.querySelectorAll('#deck-slides li')[c.index].classList.contains('selected'), c.name);
  }
});

test('showing a deck frames its slides on the whole canvas', () => {
  const { decks, state } = panels(documentState());
  Object.assign(state, { solo: true, scene: { nodes: SLIDES.map(({ id, x, y, width, height }) => ({ id, x, y, width, height })) } });
  decks.showDeck(INTRO);
  // Slides 1–3 span 1400 × 300 canvas units in a 1000 × 700 viewport.
  const zoom = Math.min((1000 - 96) / 1400, (700 - 120) / 300);
  assert.equal(state.solo, false);
  assert.equal(state.fit, false);
  assert.equal(state.zoom, zoom);
  assert.equal(state.panX, (1000 - 1400 * zoom) / 2);
  assert.equal(state.panY, (700 - 300 * zoom) / 2);
});
