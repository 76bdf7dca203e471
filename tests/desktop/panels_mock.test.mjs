// The decks, export checks and proposals panels of the whole page in headless Chromium against
// the mock shell: what a person reads in them and the requests their buttons send.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, test } from 'node:test';

import { chromiumMissing, launchBrowser, openPage } from './mock_shell.mjs';

const skip = chromiumMissing();
const SHOTS = new URL('../../build/desktop-screenshots/', import.meta.url);

const slide = (id, name, x) => ({ id, name, type: 'frame', x, y: 0, width: 400, height: 300, enabled: true });
const SLIDES = ['Cover', 'Agenda', 'Numbers', 'Close', 'Five', 'Six'].map((name, index) => slide(`s${index + 1}`, name, index * 500));
const INTRO = { id: 'deck-intro', name: 'Intro', nodeIds: ['s1', 's2', 's3'], defaultFilename: 'intro.pdf' };
const OTHER = { id: 'deck-other', name: 'Appendix', nodeIds: ['s4'], defaultFilename: 'appendix.pdf' };
const saved = (id, name, scope) => ({ id, name, deckId: null, nodeIds: null, format: 'pdf', paper: 'legacy', scale: 2, ...scope });
const EXPORTS = [
  saved('export-board', 'Board PDF', { deckIds: ['deck-intro', 'deck-other'] }),
  saved('export-intro', 'Intro alone', { deckIds: ['deck-intro'] }),
  saved('export-fixed', 'Fixed intro', { deckId: 'deck-intro' }),
];

function documentState(revision = 3) {
  return { documentId: 'd1', path: '/ws/Quarterly Review.lumo', revision, assetRevision: 7, dirty: false, format: 'lumora',
    canUndo: false, canRedo: false, pages: SLIDES, exportNames: {},
    collections: { decks: [INTRO, OTHER], exportSelections: EXPORTS } };
}

const scene = (revision = 3) => ({ revision, dirty: false, nodes: SLIDES.map(({ id, name, x, y, width, height }) =>
  ({ id, name, x, y, width, height })) });

// A page showing the document, with the replies of `more` on top.
async function shown(browser, more = {}) {
  let revision = 3;
  const shell = await openPage({ browser, replies: {
    status: { workspace: '/ws', outputRoot: '/ws/out', initialDocument: '/ws/Quarterly Review.lumo' },
    open_document: documentState(), get_document_state: () => documentState(revision), get_scene: () => scene(revision),
    list_previews: { previews: [] }, ...more,
  } });
  await shell.started();
  await shell.page.waitForSelector('#deck-list .deck');
  return { shell, setRevision: (next) => { revision = next; } };
}

const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((node) => node.textContent));

let browser;
before(async () => { if (!skip) browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('deleting a deck reads what happens to each saved export, then removes it', { skip }, async (t) => {
  const { shell } = await shown(browser, { apply_operations: { revision: 4 } });
  t.after(() => shell.close());
  const { page } = shell;
  await page.click('#deck-list button[data-id="deck-intro"]');
  await page.click('#delete-deck-button');
  await page.waitForSelector('#panel-dialog');
  assert.deepEqual(await texts(page, '#panel-dialog h2'), ['Delete deck?']);
  assert.deepEqual(await texts(page, '#panel-dialog p'), [
    'Intro will be removed from Decks. Its slides stay on the canvas.',
    'Board PDF will export Appendix only.',
    'Intro alone will export the remaining slides as one PDF.',
    'Fixed intro will keep the current slides as a fixed list.',
  ]);
  mkdirSync(SHOTS, { recursive: true });
  await shell.screenshot(new URL('panels-delete-deck.png', SHOTS).pathname);
  await page.click('#panel-dialog button[data-choice="delete"]');
  const sent = await shell.waitForRequest('apply_operations');
  assert.deepEqual(sent.operations, [{ op: 'remove_deck', id: 'deck-intro' }]);
  assert.equal(sent.expectedRevision, 3);
});

test('a saved export "Board PDF" suggests board.pdf, and the current slide its own name', { skip }, async (t) => {
  const { shell } = await shown(browser);
  t.after(() => shell.close());
  const { page } = shell;
  const filename = () => page.$eval('#export-filename', (field) => field.value);
  await page.select('#export-scope', 'selection:export-board');
  assert.equal(await filename(), 'board.pdf');
  assert.equal(await page.$eval('#export-scope-button', (button) => button.textContent), 'Export saved selection');
  await page.select('#export-scope', '');
  await page.select('#export-format', 'pdf');
  await page.click('#slides li[data-id="s3"] button');
  await shell.waitFor(async () => (await filename()) === 'numbers.pdf', 'the slide name', 2000).catch(() => {});
  assert.equal(await filename(), 'numbers.pdf');
});

test('export checks: one of three slides not ready is one blocker, and a linked file is imported without a dialog',
  { skip }, async (t) => {
    const report = { ready: false, assetRevision: 7, missingNodeIds: [], revision: 3,
      roots: [{ id: 's1', name: 'Cover', ready: true, warnings: ['heading extends beyond the page bounds'],
        issues: [{ message: 'heading extends beyond the page bounds', path: 'heading' }], pngBytes: 10 },
      { id: 's2', name: 'Agenda', ready: false, error: 'Missing image asset images/logo.png: No such file or directory' },
      { id: 's3', name: 'Numbers', ready: true, warnings: [], issues: [], pngBytes: 10 }],
      assets: [{ url: 'images/logo.png', status: 'missing', error: 'Missing image asset images/logo.png',
        candidatePath: '/ws/images/logo.png' }] };
    const { shell } = await shown(browser, { preflight_document: report, cache_asset: { documentId: 'd1', revision: 3 } });
    t.after(() => shell.close());
    const { page } = shell;
    await page.click('#check-button');
    await page.waitForSelector('.check-import');
    assert.equal(await page.$eval('#checks-summary', (node) => node.textContent), '1 export blocker');
    assert.equal(await page.$eval('#checks-panel', (node) => node.open), true);
    assert.deepEqual(await texts(page, '.check-import'), ['Import linked file']);
    await shell.screenshot(new URL('panels-export-checks.png', SHOTS).pathname);
    const checks = shell.methods().filter((method) => method === 'preflight_document').length;
    await page.click('.check-import');
    const imported = await shell.waitForRequest('cache_asset');
    assert.deepEqual([imported.url, imported.sourcePath], ['images/logo.png', '/ws/images/logo.png']);
    await shell.waitFor(() => shell.methods().filter((method) => method === 'preflight_document').length > checks,
      'the check again');
    assert.ok(!shell.commandNames().some((command) => command.startsWith('choose_')));
  });

// Six slides touched by one stored batch, paged four at a time.
function proposal(revisionOf) {
  const roots = SLIDES.map((page) => page.id);
  return {
    list_previews: { previews: [{ previewId: 'p1', label: 'Brighter titles', actor: 'mcp', operationCount: 6, current: true,
      idempotencyKey: 'agent-1', revision: 3, slides: SLIDES.map((page) => page.name) }] },
    get_preview: (request) => {
      const offset = request.rootOffset;
      const images = roots.slice(offset, offset + request.rootLimit).map((rootId) => ({ rootId,
        before: { missing: true }, after: { missing: true } }));
      return { previewId: 'p1', affectedRoots: roots, images, rootOffset: offset, revision: revisionOf(),
        assetRevision: 7, idempotencyKey: 'agent-1', changes: { nodeChanges: [] },
        nextRootOffset: offset + images.length < roots.length ? offset + images.length : null };
    },
  };
}

test('a proposal over six slides shows 1–4 of 6, and Next shows 5–6', { skip }, async (t) => {
  const { shell } = await shown(browser, proposal(() => 3));
  t.after(() => shell.close());
  const { page } = shell;
  await page.waitForSelector('.proposal-item button');
  await page.click('.proposal-item button');
  await page.waitForSelector('#proposal-range');
  assert.equal(await page.$eval('#proposal-range', (node) => node.textContent), 'Slides 1–4 of 6');
  await shell.screenshot(new URL('panels-proposal.png', SHOTS).pathname);
  await page.click('#proposal-next');
  await page.waitForFunction(() => document.getElementById('proposal-range')?.textContent === 'Slides 5–6 of 6');
  assert.equal((await page.$$('.proposal-root')).length, 2);
});

test('after an unrelated edit, Apply first shows the comparison again and applies only when pressed again',
  { skip }, async (t) => {
    let revision = 3;
    // The check of the proposal after the edit is left unanswered, so the edit reaches the page
    // before the proposal is looked at again.
    const { shell, setRevision } = await shown(browser, { ...proposal(() => revision),
      get_preview_status: () => new Promise(() => {}), apply_preview: { revision: 5, committed: true } });
    t.after(() => shell.close());
    const { page } = shell;
    await page.waitForSelector('.proposal-item button');
    await page.click('.proposal-item button');
    await page.waitForSelector('#proposal-apply:not([disabled])');
    const scenes = shell.methods().filter((method) => method === 'get_scene').length;
    revision = 4;
    setRevision(4);
    await shell.emit('canvas-change', {});
    await shell.waitFor(() => shell.methods().filter((method) => method === 'get_scene').length > scenes, 'the redraw');
    await page.click('#proposal-apply');
    await page.waitForFunction(() => document.getElementById('banner').textContent
      === 'The document changed. The comparison is up to date now. Check it, then apply.');
    assert.ok(!shell.methods().includes('apply_preview'));
    await page.click('#proposal-apply');
    const applied = await shell.waitForRequest('apply_preview');
    assert.deepEqual([applied.previewId, applied.idempotencyKey, applied.expectedRevision], ['p1', 'agent-1', 4]);
    await page.waitForFunction(() => document.getElementById('banner').textContent === 'Proposal applied');
  });

test('the active deck and the export scope come back with the window view and go out with it', { skip }, async (t) => {
  const view = { mode: 'scene', rootId: 's1', nodeId: null, nodeIds: [], snap: null, deckId: 'deck-other',
    exportScope: 'deck:deck-intro', zoom: 1, centerX: 0, centerY: 0, fit: true };
  const { shell } = await shown(browser, { status: { workspace: '/ws', outputRoot: '/ws/out',
    initialDocument: '/ws/Quarterly Review.lumo', initialView: view } });
  t.after(() => shell.close());
  const { page } = shell;
  await page.waitForSelector('#deck-list .deck.active');
  assert.equal(await page.$eval('#deck-list .deck.active button', (button) => button.dataset.id), 'deck-other');
  assert.equal(await page.$eval('#export-scope', (select) => select.value), 'deck:deck-intro');
  const sent = shell.calls.length;
  await page.click('#deck-list button[data-id="deck-intro"]');
  const remembered = await shell.waitForCommand('remember_view', (args) => args.view?.deckId === 'deck-intro', sent);
  assert.equal(remembered.view.exportScope, 'deck:deck-intro');
});
