// The page's controller: it starts the window, owns the page state, talks to the document
// service through the shell, keeps the view in step with the service's documents, commits
// edits, saves, renames, saves copies and converts, and answers the quit handshake. It shows
// only what the service reports; every change goes out as a request checked against the
// document's revision.

import { closeWindow, invoke, listen, onCloseRequested, windowLabel } from './bridge.js';
import { CanvasDecks } from './decks.js';
import { ask as askDialog } from './dialog.js';
import { byId, el, setText } from './dom.js';
import { CanvasEditor } from './editor.js';
import { CanvasNavigation } from './navigation.js';
import { CanvasSelection } from './selection.js';
import { MenuController, PUSH_INTERVAL_MS, Recents, SHORTCUT_GROUPS, windowLabels } from './menus.js';
import { CanvasShell } from './shell.js';
import {
  PendingKeys, editRequest, isRevisionConflict, messageOf, request, saveRequest, shownError, uuid,
} from './service.js';
import {
  REFRESH_INTERVAL_MS, RefreshQueue, acceptsRefresh, baseName, changedFrom, clampZoom, createState, crowdedRoots,
  exportedText, fileName, firstPage, folderOf, isNative, isUntitled, occupied, rasterRatio, sceneLabel, settlePage, shownPages,
} from './state.js';
import { CanvasWorkflow } from './workflow.js';

const state = createState();
const editKeys = new PendingKeys('ui-edit-');
const saveKeys = new PendingKeys('ui-save-');
const opened = [];
let status = {};
let lastQuitToken = null;
let lastView = null;
let viewTimer = null;
let viewChain = Promise.resolve();
let rasterTimer = null;
let rasterBusy = false;
let rasterAgain = false;
let highlightTimer = null;
let closing = false;

// Errors: shown in the banner and reported to the shell, after the rewrite for the action.
// While a modal dialog is open the banner's text shows inside the top-most one too, where the
// person is looking; the backdrop would hide the page's own banner.
function topDialog() {
  return [...document.querySelectorAll('[role="dialog"][aria-modal="true"]')].filter((node) => node.isConnected).at(-1)
    ?? null;
}

function showInDialog(text, kind) {
  const dialog = topDialog();
  if (!dialog) return;
  let line = dialog.querySelector(':scope > .dialog-banner');
  if (!line) {
    line = el('p', { class: 'dialog-banner' });
    const heading = dialog.querySelector(':scope > h2');
    if (heading) heading.after(line);
    else dialog.prepend(line);
  }
  line.textContent = text;
  line.className = `dialog-banner ${kind}`;
  line.setAttribute('role', kind === 'error' ? 'alert' : 'status');
}

function showError(error, action = 'any') {
  const text = shownError(action, error);
  const banner = byId('banner');
  banner.textContent = text;
  banner.className = 'banner error';
  banner.setAttribute('role', 'alert');
  banner.hidden = false;
  showInDialog(text, 'error');
  invoke('frontend_error', { message: text }).catch(() => {});
  return text;
}

function showStatus(text) {
  const banner = byId('banner');
  banner.textContent = text;
  banner.className = 'banner status';
  banner.setAttribute('role', 'status');
  banner.hidden = false;
  showInDialog(text, 'status');
}

function clearBanner() {
  byId('banner').hidden = true;
  topDialog()?.querySelector(':scope > .dialog-banner')?.remove();
}

// Home screen: the service's facts, the samples and the recent documents.
function fact(list, name, value) {
  list.append(el('dt', { text: name }), el('dd', { text: value ?? '—' }));
}

function showHome() {
  const facts = byId('facts');
  facts.replaceChildren();
  fact(facts, 'Workspace', status.workspace ?? status.root);
  fact(facts, 'Socket', status.socket ?? status.socketPath);
  fact(facts, 'Exports', state.exportFolder);
  const samples = byId('samples');
  samples.replaceChildren(
    el('button', { type: 'button', class: 'sample', text: 'Invoice', onclick: () => openSample('invoice', 'Invoice') }),
    el('button', { type: 'button', class: 'sample', text: 'Presentation decks',
      onclick: () => openSample('three-decks', 'Presentation decks') }),
  );
}

function drawRecents(list) {
  const recents = byId('recents');
  recents.replaceChildren(...list.map((entry) => el('li', { class: entry.pinned ? 'pinned' : '' },
    el('button', { type: 'button', class: 'recent', title: entry.path, text: fileName(entry.path),
      onclick: () => openPath(entry.path).catch((error) => showError(error, 'open')) }),
    el('button', { type: 'button', class: 'pin', title: entry.pinned ? 'Unpin' : 'Pin',
      'aria-pressed': entry.pinned ? 'true' : 'false', text: entry.pinned ? '★' : '☆',
      onclick: () => recents_.togglePin(entry.path) }))));
  if (!list.length) recents.append(el('li', { class: 'empty', text: 'No recent documents' }));
}

const recents_ = new Recents({ storage: globalThis.localStorage, invoke, redraw: drawRecents });

// The modal dialog of the page: a title, a line, an optional field and its buttons.
function ask({ title, text, field, value = '', buttons }) {
  return askDialog({ state, title, lines: text ? [text] : [], field, value, buttons });
}

// Drawing the document: its name and save state, the slide list, the canvas items.
function saveStateText() {
  const doc = state.document;
  if (!doc) return '';
  let text = doc.dirty ? 'Edited' : 'Saved';
  if (doc.diskChanged || doc.diskRefreshError) text += ' · File changed on disk';
  return text;
}

function actionTitle(verb, action, actor) {
  if (!action) return verb;
  const label = typeof action === 'string' ? action : action.label ?? action.name ?? '';
  const who = actor === 'mcp' ? ' (agent edit)' : actor === 'chat' ? ' (chat edit)' : '';
  return `${verb}: ${label}${who}`;
}

function drawDocument() {
  const doc = state.document;
  byId('home').hidden = Boolean(doc);
  byId('workspace').hidden = !doc;
  for (const id of ['save-as-button', 'rename-button', 'export-button', 'home-button'])
    byId(id).disabled = !doc;
  byId('save-button').disabled = !doc || !doc.dirty;
  byId('undo-button').disabled = !doc?.canUndo;
  byId('redo-button').disabled = !doc?.canRedo;
  byId('undo-button').title = `${actionTitle('Undo', doc?.undoAction, doc?.undoActor ?? doc?.undoAction?.actor)} (Ctrl+Z)`;
  byId('redo-button').title = `${actionTitle('Redo', doc?.redoAction, doc?.redoActor ?? doc?.redoAction?.actor)} (Ctrl+Shift+Z)`;
  byId('convert-button').hidden = !doc || isNative(doc);
  showPanels();
  if (!doc) return;
  setText('document-name', fileName(doc.path));
  byId('document-name').title = doc.path ?? '';
  setText('save-state', saveStateText());
  const disk = byId('disk-banner');
  disk.hidden = !(doc.diskChanged || doc.diskRefreshError);
  if (!disk.hidden) {
    disk.replaceChildren(
      el('span', { text: doc.diskRefreshError || 'The file changed outside the app. Reload keeps this version in Undo.' }),
      el('button', { type: 'button', text: 'Reload from disk', onclick: () => reloadFromDisk() }),
      el('button', { type: 'button', text: 'Save a copy', onclick: () => saveAs({ copy: true }) }));
  }
}

function drawSlides() {
  const pages = shownPages(state.document);
  const nodes = new Map((state.scene?.nodes ?? []).map((node) => [node.id, node]));
  byId('slides').replaceChildren(...pages.map((page) => {
    const node = nodes.get(page.id);
    const label = page.name || node?.name || page.id;
    const picture = node?.data
      ? el('img', { class: 'thumbnail', alt: '', src: `data:image/png;base64,${node.data}` })
      : el('span', { class: 'thumbnail missing', text: 'Preview unavailable' });
    const classes = ['slide', page.id === state.page?.id ? 'current' : '', state.agentRoots.has(page.id) ? 'agent-changed' : ''];
    return el('li', { class: classes.filter(Boolean).join(' '), 'data-id': page.id },
      el('button', { type: 'button', title: node?.error ?? label, onclick: () => choosePage(page.id) },
        picture, el('span', { class: 'slide-name', text: label })));
  }));
}

function viewportSize() {
  const viewport = byId('viewport');
  return { width: Math.max(1, viewport.clientWidth), height: Math.max(1, viewport.clientHeight) };
}

function sceneBounds() {
  const nodes = state.scene?.nodes ?? [];
  const chosen = state.solo && state.page ? nodes.filter((node) => node.id === state.page.id) : nodes;
  if (!chosen.length) return null;
  const left = Math.min(...chosen.map((node) => node.x));
  const top = Math.min(...chosen.map((node) => node.y));
  const right = Math.max(...chosen.map((node) => node.x + node.width));
  const bottom = Math.max(...chosen.map((node) => node.y + node.height));
  return { left, top, width: Math.max(1, right - left), height: Math.max(1, bottom - top) };
}

function fitScene() {
  const bounds = sceneBounds();
  if (!bounds) return;
  const { width, height } = viewportSize();
  const decks = !state.solo && (state.document?.collections?.decks?.length ?? 0) > 0;
  const gutter = decks ? 104 : 0;
  state.zoom = clampZoom(Math.min((width - 96 - gutter) / bounds.width, (height - 120) / bounds.height));
  state.panX = (width - bounds.width * state.zoom) / 2 - bounds.left * state.zoom + gutter / 2;
  state.panY = (height - bounds.height * state.zoom) / 2 - bounds.top * state.zoom;
  state.fit = true;
}

function drawScene() {
  const nodes = state.scene?.nodes ?? [];
  const shown = state.solo && state.page ? nodes.filter((node) => node.id === state.page.id) : nodes;
  const crowded = crowdedRoots(shown, state.zoom);
  const label = (node) => {
    const { deck, name } = sceneLabel(state.document, node);
    return el('span', { class: crowded.has(node.id) ? 'scene-label crowded' : 'scene-label' },
      deck ? el('span', { class: 'scene-deck', text: `${deck} · ` }) : null, name);
  };
  byId('scene').replaceChildren(...shown.map((node) => el('div', {
    class: ['scene-item', node.id === state.page?.id ? 'current' : '', state.agentRoots.has(node.id) ? 'agent-changed' : '']
      .filter(Boolean).join(' '), 'data-id': node.id,
    title: node.error ?? '',
    style: { left: `${state.panX + node.x * state.zoom}px`, top: `${state.panY + node.y * state.zoom}px`,
      width: `${node.width * state.zoom}px`, height: `${node.height * state.zoom}px` },
  }, label(node),
  node.data || !node.error ? null : el('span', { class: 'missing', text: 'Preview unavailable' }))));
  setText('scene-count', `${nodes.length} objects`);
  setText('zoom-label', `${Math.round(state.zoom * 100)}%`);
  const issues = nodes.filter((node) => node.error).length;
  setText('preview-issues', issues ? `${issues} preview ${issues === 1 ? 'issue' : 'issues'}` : '');
  queueRaster();
}

// The canvas raster: drawn by the service for the visible part at the screen's resolution.
// Redraws gather for a frame; while a gesture previews, its raster is asked for at once, as the
// one request under way already paces them.
function queueRaster() {
  if (rasterTimer !== null) return;
  rasterTimer = setTimeout(() => {
    rasterTimer = null;
    drawRaster();
  }, state.previewOperations ? 0 : 16);
}

async function drawRaster() {
  const doc = state.document;
  if (!doc) return;
  if (rasterBusy) {
    rasterAgain = true;
    return;
  }
  rasterBusy = true;
  const { width, height } = viewportSize();
  const ratio = rasterRatio(globalThis.devicePixelRatio || 1, width, height);
  const asked = { documentId: doc.documentId, revision: doc.revision, assetRevision: doc.assetRevision ?? 0,
    zoom: state.zoom, panX: state.panX, panY: state.panY, solo: state.solo, page: state.page?.id };
  try {
    const answer = await request({
      method: 'render_viewport', documentId: doc.documentId, expectedRevision: doc.revision,
      x: -state.panX / state.zoom, y: -state.panY / state.zoom, zoom: state.zoom * ratio,
      width: Math.max(1, Math.floor(width * ratio)), height: Math.max(1, Math.floor(height * ratio)),
      ...(state.previewOperations ? { previewOperations: state.previewOperations } : {}),
    });
    const now = state.document;
    if (now && now.documentId === asked.documentId && now.revision === asked.revision
        && (now.assetRevision ?? 0) === asked.assetRevision && answer?.data) {
      const raster = byId('raster');
      raster.src = `data:${answer.mimeType ?? 'image/png'};base64,${answer.data}`;
      raster.style.width = `${width}px`;
      raster.style.height = `${height}px`;
      raster.hidden = false;
      raster.dataset.revision = String(asked.revision);
      if (asked.zoom !== state.zoom || asked.panX !== state.panX || asked.panY !== state.panY) rasterAgain = true;
    }
  } catch (error) {
    if (!isRevisionConflict(error)) showError(error);
  } finally {
    rasterBusy = false;
    if (rasterAgain) {
      rasterAgain = false;
      queueRaster();
    }
  }
}

async function renderScene({ fit = false } = {}) {
  const doc = state.document;
  if (!doc) return;
  const serial = ++state.serial;
  state.busy = true;
  try {
    const answer = await request({ method: 'get_scene', documentId: doc.documentId });
    if (serial !== state.serial || state.document?.documentId !== doc.documentId) return;
    state.scene = answer;
    if (answer.document) state.document = { ...state.document, ...answer.document };
    else state.document = { ...state.document, revision: answer.revision, dirty: answer.dirty };
    if (!state.heldPage && !(state.page && shownPages(state.document).some((page) => page.id === state.page.id)))
      state.page = firstPage(shownPages(state.document));
    if (fit || state.fit) fitScene();
    drawDocument();
    drawSlides();
    drawScene();
    notifyFeatures('sceneDrawn');
  } finally {
    if (serial === state.serial) state.busy = false;
    refreshes.release();
  }
}

function choosePage(id) {
  const page = shownPages(state.document).find((candidate) => candidate.id === id);
  if (!page) return;
  state.page = page;
  state.heldPage = null;
  if (state.solo) fitScene();
  drawSlides();
  drawScene();
  rememberViewSoon();
}

// Opening documents. A gesture, an export or an open dialog holds the page where it is; a
// load or a scene still on its way does not, since the newer load's serial drops its answer.
function mayNavigate() {
  return !(state.drag || state.gesture || state.exporting || state.modal);
}

async function loadDocument(path) {
  if (!path || !path.trim()) return;
  if (!mayNavigate()) throw new Error('Wait for the current action to finish.');
  const serial = ++state.serial;
  state.busy = true;
  let answer;
  try {
    answer = await request({ method: 'open_document', path });
  } finally {
    if (serial === state.serial) state.busy = false;
  }
  if (serial !== state.serial) return;
  Object.assign(state, { document: answer, scene: null, page: null, solo: false, mode: 'scene', fit: true,
    heldPage: null, selection: [], agentRoots: new Set() });
  clearBanner();
  drawDocument();
  notifyFeatures('documentShown');
  // The document is shown whatever the shell answers; a refusal is shown, not fatal.
  await invoke('set_window_document', { path: answer.path }).catch((error) => showError(error));
  await recents_.remember(answer.path);
  await renderScene({ fit: true });
  if (answer.recovered && answer.dirty) {
    const key = `varnel.restored:${answer.documentId}:${answer.savedSha256 ?? ''}`;
    if (!localStorage.getItem(key)) {
      localStorage.setItem(key, '1');
      showStatus('Unsaved changes from your last session were restored.');
    }
  }
  rememberViewSoon();
}

// A path chosen by the person: in this window when it shows nothing, else in a new window.
async function openPath(path) {
  if (!path) return;
  if (state.document) {
    if (state.document.path === path) return;
    await invoke('new_window', { path, view: null });
    return;
  }
  await loadDocument(path);
}

async function openChosen() {
  const path = await invoke('choose_document');
  if (path) await openPath(path).catch((error) => { throw new Error(shownError('open', error)); });
}

async function openSample(name, title) {
  try {
    let path = await invoke('open_sample', { name, title });
    if (!path) path = status.sampleRoot ? `${status.sampleRoot}/samples/${name}.lumo` : `samples/${name}.lumo`;
    await openPath(path);
  } catch (error) {
    showError(error, 'open');
  }
}

function goHome() {
  if (!mayNavigate()) return;
  ++state.serial;
  Object.assign(state, { document: null, scene: null, page: null, solo: false, heldPage: null });
  byId('raster').hidden = true;
  drawDocument();
  showHome();
  recents_.refresh();
}

// Refresh: take the service's newer state of the shown document and redraw when it moved.
async function refresh() {
  const held = state.document;
  if (!held || occupied(state)) return;
  try {
    const answer = await request({ method: 'get_document_state', documentId: held.documentId });
    if (state.document !== held || occupied(state) || !acceptsRefresh(state, answer)) return;
    const changed = changedFrom(held, answer);
    if (changed) {
      const { held: removed } = settlePage(state, answer);
      if (removed) showStatus('This slide was removed or hidden. Choose another slide to continue.');
    }
    state.document = answer;
    drawDocument();
    if (changed) await renderScene();
    notifyFeatures('documentRefreshed');
    if (answer.revision !== held.revision) await highlightAgentChanges(answer);
  } catch (error) {
    setText('save-state', shownError('any', error));
  }
}

// The slides that an agent's last change touched light up for a moment, so that a person sees
// where an edit made over the socket or in chat landed.
const AGENT_ACTORS = ['mcp', 'chat'];
const MAX_HIGHLIGHTED_NODES = 200;
const HIGHLIGHT_MS = 1600;

async function highlightAgentChanges(shown) {
  const review = await request({ method: 'get_review', documentId: shown.documentId });
  const last = review?.changes?.at(-1);
  if (!last || !AGENT_ACTORS.includes(last.actor) || state.document?.documentId !== shown.documentId) return;
  const ids = [...new Set((last.nodeChanges ?? []).filter((change) => change.kind !== 'delete' && change.id)
    .map((change) => change.id))].slice(0, MAX_HIGHLIGHTED_NODES);
  if (!ids.length) return;
  const located = await request({ method: 'locate_nodes', documentId: shown.documentId, nodeIds: ids });
  if (state.document?.documentId !== shown.documentId) return;
  state.agentRoots = new Set((located?.nodes ?? []).map((node) => node.rootId).filter(Boolean));
  drawScene();
  drawSlides();
  clearTimeout(highlightTimer);
  highlightTimer = setTimeout(() => {
    state.agentRoots = new Set();
    drawScene();
    drawSlides();
  }, HIGHLIGHT_MS);
}

const refreshes = new RefreshQueue(state, () => { refresh(); });

// Committing a change: one request checked against the revision it was made at, with a key
// that a retry of the same request keeps; afterwards the page reads the state again.
async function commit(method, fields = {}) {
  if (state.busy || !state.document) throw new Error('Wait for the current action to finish.');
  const { identity, request: body } = editRequest(editKeys, state.document, method, fields);
  state.busy = true;
  state.pendingEdit = body;
  let answer = null;
  let failure = null;
  try {
    try {
      answer = await request(body);
    } catch (error) {
      if (method !== 'apply_preview') throw error;
      answer = await request(body);
    }
    editKeys.settle(identity);
    state.pendingEdit = null;
  } catch (error) {
    failure = error;
  } finally {
    state.busy = false;
  }
  await afterChange({ byOthers: false });
  if (failure) throw failure;
  if (answer?.warning) showError(answer.warning);
  return answer;
}

async function afterChange({ byOthers }) {
  const doc = state.document;
  if (!doc) return;
  try {
    const answer = await request({ method: 'get_document_state', documentId: doc.documentId });
    if (state.document?.documentId !== doc.documentId) return;
    settlePage(state, answer, { byOthers });
    state.document = answer;
    drawDocument();
    await renderScene();
  } catch (error) {
    setText('save-state', shownError('any', error));
  }
}

const undo = () => commit('undo');
const redo = () => commit('redo');

async function reloadFromDisk() {
  try {
    await commit('reload_document', { discardUnsaved: true });
    await refresh();
  } catch (error) {
    showError(error);
  }
}

// Saving: an untitled document is named first; the key is kept while the revision stays.
async function save() {
  const doc = state.document;
  if (!doc) return;
  if (state.busy) throw new Error('Wait for the current action to finish.');
  const workspace = status.workspace ?? status.root;
  if (isUntitled(doc.path, workspace, localStorage.getItem(`varnel.named:${doc.path}`))) {
    const folder = workspace ? fileName(workspace) : '';
    const { choice, value } = await ask({ title: 'Name this document',
      text: `lumora keeps it in ${folder || 'your workspace folder'}. To put a copy somewhere else, choose Save As.`,
      field: 'Name', value: baseName(doc.path), buttons: [{ label: 'Cancel', value: null }, { label: 'Save', value: 'save' }] });
    if (choice !== 'save') return;
    await renameTo(value);
  }
  const current = state.document;
  const { identity, request: body } = saveRequest(saveKeys, current);
  state.pendingSave = body;
  state.busy = true;
  let answer;
  try {
    answer = await request(body);
    saveKeys.settle(identity);
    state.pendingSave = null;
  } finally {
    state.busy = false;
  }
  await afterChange({ byOthers: false });
  if (answer?.warning) showError(answer.warning);
}

async function renameTo(name) {
  const doc = state.document;
  const trimmed = String(name ?? '').trim();
  if (!trimmed) throw new Error('Enter a name for the document.');
  state.busy = true;
  let answer;
  try {
    answer = await request({ method: 'rename_document', documentId: doc.documentId, name: trimmed });
  } finally {
    state.busy = false;
  }
  const renamed = answer?.path ? answer : await request({ method: 'get_document_state', documentId: doc.documentId });
  localStorage.setItem(`varnel.named:${renamed.path}`, '1');
  state.document = { ...state.document, ...renamed };
  await invoke('set_window_document', { path: state.document.path }).catch((error) => showError(error));
  await recents_.remember(state.document.path);
  drawDocument();
}

async function rename() {
  const doc = state.document;
  if (!doc) return;
  const { choice, value } = await ask({ title: 'Rename document', field: 'Name', value: baseName(doc.path),
    buttons: [{ label: 'Cancel', value: null }, { label: 'Rename', value: 'rename' }] });
  if (choice === 'rename') await renameTo(value);
}

// Save As and Save a Copy: the method follows the document's format and the new folder.
async function saveAs({ copy = false } = {}) {
  const doc = state.document;
  if (!doc) return;
  const path = await invoke('choose_new_document', { sourcePath: doc.path });
  if (!path) return;
  if (path === doc.path) throw new Error('Choose a new filename.');
  let method = 'package_document';
  if (copy) method = 'save_document';
  else if (!isNative(doc)) method = 'migrate_document';
  else if (folderOf(path) === folderOf(doc.path)) method = 'save_document';
  state.busy = true;
  let answer;
  try {
    answer = await request({ method, documentId: doc.documentId, expectedRevision: doc.revision,
      idempotencyKey: `ui-copy-${uuid()}`, path });
  } finally {
    state.busy = false;
  }
  if (copy) {
    showStatus(`Saved a copy as ${fileName(answer?.path ?? path)}.`);
    return;
  }
  await loadDocument(answer?.path ?? path);
}

async function convert() {
  const doc = state.document;
  if (!doc) return;
  const path = await invoke('choose_new_document', { sourcePath: doc.path });
  if (!path) return;
  state.busy = true;
  let answer;
  try {
    answer = await request({ method: 'migrate_document', documentId: doc.documentId, expectedRevision: doc.revision,
      idempotencyKey: `ui-migrate-${uuid()}`, path });
  } finally {
    state.busy = false;
  }
  await loadDocument(answer?.path ?? path);
}

// Export of the whole document: checked first, then written to the export folder.
async function exportDocument() {
  const doc = state.document;
  if (!doc) return;
  state.exporting = true;
  try {
    const checks = await request({ method: 'preflight_document', documentId: doc.documentId });
    if (checks && checks.ready === false) throw new Error('Resolve the export blockers listed in Export checks.');
    const format = state.format === 'pdf' || shownPages(doc).length !== 1 ? 'pdf' : 'png';
    const answer = await request({ method: 'export_document', documentId: doc.documentId,
      expectedRevision: doc.revision, expectedAssetRevision: checks?.assetRevision ?? doc.assetRevision ?? 0,
      format, destination: state.exportFolder, collisionPolicy: 'version',
      filename: `${baseName(doc.path)}.${format}` });
    showStatus(exportedText(answer, shownPages(doc).length));
  } finally {
    state.exporting = false;
    refreshes.release();
  }
}

// The window's view, for the shell to restore it.
function currentView() {
  if (!state.document) return null;
  const { width, height } = viewportSize();
  return {
    mode: state.solo ? 'page' : 'scene', rootId: state.page?.id ?? null, nodeId: null, nodeIds: state.selection,
    snap: null, deckId: null, exportScope: null, zoom: clampZoom(state.zoom),
    centerX: (width / 2 - state.panX) / state.zoom, centerY: (height / 2 - state.panY) / state.zoom,
    fit: state.fit, shell: null, studio: null, filmstrip: state.filmstrip,
    sidebars: state.sidebars, scrollLeft: 0, scrollTop: 0,
    // The shell takes a rail width map or none at all: a null map is not a view it restores.
    ...(state.railWidths ? { railWidths: state.railWidths } : {}),
    ...Object.assign({}, ...features.map((feature) => feature.viewFields?.())),
  };
}

function rememberView() {
  if (!state.initialized || state.restoring || state.busy) return viewChain;
  const view = currentView();
  const text = JSON.stringify([state.document?.path ?? null, view]);
  if (text === lastView) return viewChain;
  lastView = text;
  viewChain = viewChain.then(() => invoke('remember_view', { view })).catch(() => { lastView = null; });
  return viewChain;
}

function rememberViewSoon() {
  clearTimeout(viewTimer);
  viewTimer = setTimeout(rememberView, 200);
}

function restoreView(view) {
  if (!view) return;
  state.restoring = true;
  const page = shownPages(state.document).find((candidate) => candidate.id === view.rootId);
  if (page) state.page = page;
  state.solo = view.mode === 'page' && Boolean(page);
  for (const side of ['document', 'export'])
    if (typeof view.sidebars?.[side] === 'boolean') state.sidebars = { ...state.sidebars, [side]: view.sidebars[side] };
  if (typeof view.filmstrip === 'boolean') state.filmstrip = view.filmstrip;
  showPanels();
  if (view.fit === false && Number.isFinite(view.zoom)) {
    const { width, height } = viewportSize();
    state.zoom = clampZoom(view.zoom);
    state.fit = false;
    state.panX = width / 2 - (view.centerX ?? 0) * state.zoom;
    state.panY = height / 2 - (view.centerY ?? 0) * state.zoom;
  } else fitScene();
  drawSlides();
  drawScene();
  notifyFeatures('viewRestored', view);
  state.restoring = false;
}

// A window opened on one element (a component's source): its slide alone, the element selected.
function focusRoot(rootId, nodeId) {
  const page = shownPages(state.document).find((candidate) => candidate.id === rootId);
  if (!page) return;
  state.page = page;
  state.solo = true;
  state.mode = 'page';
  if (nodeId) state.selection = [nodeId];
  fitScene();
  drawSlides();
  drawScene();
}

async function flushSession() {
  await rememberView();
  await invoke('flush_session');
}

// Quit: answer each token once; a changed document waits for the person's answer.
// A window that quits or closes leaves a running presentation first, so its frame is restored.
async function leavePresentation() {
  await Promise.all(features.map((feature) => feature.leave?.()));
}

async function answerQuit(token) {
  if (token === lastQuitToken) return;
  lastQuitToken = token;
  let ready = false;
  let ask_ = false;
  try {
    if (state.busy) throw new Error('Wait for the current action to finish before quitting.');
    await leavePresentation();
    const doc = state.document;
    if (doc?.dirty && state.settledRevision !== doc.revision) ask_ = true;
    else {
      await flushSession();
      ready = true;
    }
  } catch (error) {
    showError(error);
  }
  await invoke('quit_ready', { token, ready }).catch(() => {});
  if (ask_ && !state.modal) {
    try {
      if (await settleUnsaved()) await invoke('quit_app');
    } catch (error) {
      showError(error);
    }
  }
}

// Unsaved changes not yet settled: whether the person still has to answer for them.
const unsettled = () => Boolean(state.document?.dirty && state.settledRevision !== state.document.revision);

// Asks whether to save the changed document, unless another window shows it too; true once the
// changes are saved or left to the session, false when the person cancels.
async function settleUnsaved() {
  const doc = state.document;
  let windows = [];
  try {
    windows = (await invoke('list_windows'))?.windows ?? [];
  } catch {
    windows = [];
  }
  const others = windows.filter((window) => window.label !== windowLabel() && window.path === doc.path);
  if (!others.length) {
    const { choice } = await ask({ title: `Save changes to ${fileName(doc.path)}?`,
      text: 'If you don’t save, lumora keeps your changes and restores them when you next open this document. '
        + 'The file on disk stays as it was.',
      buttons: [{ label: 'Cancel', value: null }, { label: 'Don’t Save', value: 'discard' }, { label: 'Save', value: 'save' }] });
    if (choice === null) return false;
    if (choice === 'save') await save();
  }
  state.settledRevision = state.document?.revision;
  return true;
}

// The window's close request: refused while an action runs or while the person still decides
// about unsaved changes; otherwise the window's view and session are kept, then it closes.
async function answerClose() {
  if (closing || state.modal) return;
  closing = true;
  try {
    if (state.busy) throw new Error('Wait for the current action to finish before closing.');
    await leavePresentation();
    if (unsettled() && !(await settleUnsaved())) return;
    await flushSession();
    await closeWindow();
  } catch (error) {
    showError(error);
  } finally {
    closing = false;
  }
}

// The window switcher: one button per window; the same document's windows are told apart by
// their view number. A second call, Escape or a click elsewhere hides it.
function hideWindows() {
  byId('window-list')?.remove();
}

async function toggleWindows() {
  if (byId('window-list')) {
    hideWindows();
    return;
  }
  const windows = (await invoke('list_windows'))?.windows ?? [];
  const labels = windowLabels(windows);
  const list = el('div', { class: 'window-list', id: 'window-list', role: 'menu' },
    ...windows.map((window, at) => el('button', { type: 'button', role: 'menuitem', title: window.path ?? '',
      text: labels[at], 'data-label': window.label, onclick: () => {
        hideWindows();
        invoke('focus_window', { label: window.label }).catch((error) => showError(error));
      } })));
  hideWindows();
  document.body.append(list);
  list.querySelector('button')?.focus();
}

// Menu commands the page carries out.
function toggleMode(solo) {
  if (!state.page && solo) return;
  state.solo = solo;
  state.mode = solo ? 'page' : 'scene';
  fitScene();
  drawScene();
  rememberViewSoon();
}

function zoomBy(factor) {
  const { width, height } = viewportSize();
  const zoom = clampZoom(state.zoom * factor);
  state.panX = width / 2 - ((width / 2 - state.panX) / state.zoom) * zoom;
  state.panY = height / 2 - ((height / 2 - state.panY) / state.zoom) * zoom;
  state.zoom = zoom;
  state.fit = false;
  drawScene();
  rememberViewSoon();
}

const actions = {
  'new-document': () => invoke('new_window', { path: null, view: null }),
  view: () => invoke('new_window', { path: state.document.path, view: currentView() }),
  open: () => openChosen(),
  'recent-clear': () => recents_.clear(),
  save: () => save(),
  'save-as': () => saveAs(),
  export: () => exportDocument(),
  undo: () => undo(),
  redo: () => redo(),
  'mode-canvas': () => toggleMode(false),
  'mode-slide': () => toggleMode(true),
  'zoom-in': () => zoomBy(1.25),
  'zoom-out': () => zoomBy(0.8),
  'zoom-actual': () => zoomBy(1 / state.zoom),
  'fit-all': () => { fitScene(); drawScene(); },
  windows: () => toggleWindows(),
  'sidebar-document': () => setPanels({ sidebars: { ...state.sidebars, document: !state.sidebars.document } }),
  'sidebar-inspector': () => setPanels({ sidebars: { ...state.sidebars, export: !state.sidebars.export } }),
  thumbnails: () => setPanels({ filmstrip: !state.filmstrip }),
  'all-panels': () => toggleAllPanels(),
  help: () => toggleShortcuts(),
  shortcuts: () => toggleShortcuts(),
  'appearance-system': () => setTheme('system'),
  'appearance-light': () => setTheme('light'),
  'appearance-dark': () => setTheme('dark'),
};

// The side panels and the slide strip: the navigator (the slide list) on the left, the inspector
// (the panel rail) on the right, and the thumbnails in the list. Each choice is kept for the
// next window and in the window's view.
const SIDEBARS_KEY = 'tessary.sidebars';
const FILMSTRIP_KEY = 'tessary.filmstrip';

function readPanels() {
  try {
    const stored = JSON.parse(localStorage.getItem(SIDEBARS_KEY) ?? 'null');
    if (stored && typeof stored === 'object') {
      for (const side of ['document', 'export'])
        if (typeof stored[side] === 'boolean') state.sidebars[side] = stored[side];
    }
  } catch {
    // An unreadable choice leaves the panels shown.
  }
  const strip = localStorage.getItem(FILMSTRIP_KEY);
  if (strip === 'shown' || strip === 'hidden') state.filmstrip = strip === 'shown';
}

function showPanels() {
  byId('slides').hidden = !state.sidebars.document;
  byId('slides').classList.toggle('no-thumbnails', !state.filmstrip);
  const rail = byId('panel-rail');
  if (rail) rail.hidden = !state.sidebars.export;
}

function setPanels({ sidebars = state.sidebars, filmstrip = state.filmstrip }) {
  state.sidebars = { ...sidebars };
  state.filmstrip = filmstrip;
  localStorage.setItem(SIDEBARS_KEY, JSON.stringify(state.sidebars));
  localStorage.setItem(FILMSTRIP_KEY, filmstrip ? 'shown' : 'hidden');
  showPanels();
  if (state.fit) fitScene();
  drawScene();
  rememberViewSoon();
}

const allPanelsShown = () => state.sidebars.document && state.sidebars.export && state.filmstrip;

function toggleAllPanels() {
  const shown = !allPanelsShown();
  setPanels({ sidebars: { document: shown, export: shown }, filmstrip: shown });
}

// The keyboard-shortcuts sheet: opens, or closes when open; focus goes back where it was.
function toggleShortcuts() {
  const open = byId('shortcuts');
  if (open) {
    open.remove();
    state.modal = false;
    const back = state.sheetFocus;
    (back?.isConnected ? back : byId('viewport'))?.focus();
    return;
  }
  state.sheetFocus = document.activeElement;
  const sheet = el('div', { class: 'dialog sheet', role: 'dialog', 'aria-modal': 'true' },
    el('h2', { text: 'Keyboard shortcuts' }),
    el('p', { text: 'Double-click text to edit it. Right-click a slide or an element for more actions. '
      + 'To find any command by name, press ⌘K.' }),
    ...SHORTCUT_GROUPS.map(([group, rows]) => el('section', {}, el('h3', { text: group }),
      el('dl', { class: 'keys' }, ...rows.flatMap(([label, keys]) => [el('dt', { text: label }), el('dd', { text: keys })])))),
    el('div', { class: 'dialog-buttons' }, el('button', { type: 'button', text: 'Done', onclick: toggleShortcuts })));
  const backdrop = el('div', { class: 'backdrop', id: 'shortcuts',
    onclick: (event) => { if (event.target === backdrop) toggleShortcuts(); } }, sheet);
  state.modal = true;
  document.body.append(backdrop);
  sheet.querySelector('button').focus();
}

function setTheme(theme) {
  state.theme = theme;
  document.documentElement.dataset.theme = theme;
}

function inTextField() {
  const active = document.activeElement;
  return Boolean(active && (['INPUT', 'TEXTAREA', 'SELECT'].includes(active.tagName) || active.isContentEditable));
}

// The feature modules: each is built once with the same small set of functions and may answer
// the page's moments (documentShown, sceneDrawn) and add menu actions of its own.
const FEATURES = [CanvasEditor, CanvasNavigation, CanvasSelection, CanvasDecks, CanvasWorkflow, CanvasShell];
const features = [];

function notifyFeatures(moment, ...args) {
  for (const feature of features) feature[moment]?.(...args);
}

function setPreview(operations) {
  state.previewOperations = operations?.length ? operations : null;
  queueRaster();
}

const context = {
  state, request, commit, showError, showStatus, clearBanner, invoke, listen,
  view: { drawDocument, drawSlides, drawScene, queueRaster, renderScene, viewportSize, fitScene,
    rememberViewSoon, choosePage, setPreview, viewport: () => byId('viewport'), refresh: () => refresh() },
  addActions: (more) => Object.assign(actions, more),
  features,
  // A feature that changed the selection says so; every feature may answer `selectionChanged()`.
  selectionChanged: () => notifyFeatures('selectionChanged'),
};

const menus = new MenuController({
  label: windowLabel(),
  invoke,
  page: {
    facts: () => ({
      document: state.document, modal: state.modal, review: state.review, presenting: state.presenting,
      busy: occupied(state), sceneLoaded: Boolean(state.scene), selected: state.selection.length,
      inTextField: inTextField(), dirty: state.document?.dirty, solo: state.solo,
      canUndo: state.document?.canUndo, canRedo: state.document?.canRedo, currentSlide: state.page,
      sidebars: state.sidebars, filmstrip: state.filmstrip, theme: state.theme, allPanels: allPanelsShown(),
      can: (what) => ((what === 'previous-slide' || what === 'next-slide') && shownPages(state.document).length > 1)
        || features.some((feature) => feature.can?.(what)),
    }),
    action: async (id) => actions[id]?.(),
    showError: (error) => showError(error),
    hasFocus: () => document.hasFocus(),
  },
});

function wireControls() {
  const run = (id) => () => menus.run(id);
  byId('open-button').addEventListener('click', run('open'));
  byId('save-button').addEventListener('click', run('save'));
  byId('save-as-button').addEventListener('click', run('save-as'));
  byId('rename-button').addEventListener('click', () => rename().catch((error) => showError(error)));
  byId('convert-button').addEventListener('click', () => convert().catch((error) => showError(error)));
  byId('undo-button').addEventListener('click', run('undo'));
  byId('redo-button').addEventListener('click', run('redo'));
  byId('export-button').addEventListener('click', () => exportDocument().catch((error) => showError(error, 'export')));
  byId('home-button').addEventListener('click', goHome);
  document.addEventListener('keydown', (event) => menus.keyCapture(event), true);
  document.addEventListener('keydown', (event) => { if (event.key === 'Escape') hideWindows(); });
  document.addEventListener('pointerdown', (event) => {
    if (!event.target.closest?.('#window-list')) hideWindows();
  });
  onCloseRequested(() => answerClose());
  document.addEventListener('keydown', (event) => menus.keyBubble(event));
  window.addEventListener('focus', () => {
    menus.push(true);
    refresh();
  });
  window.addEventListener('blur', () => {
    rememberView();
    invoke('restore_keyboard').catch(() => {});
  });
  window.addEventListener('storage', (event) => {
    if (event.key === 'tessary.recents') recents_.refresh();
  });
  window.addEventListener('resize', () => {
    if (state.fit) fitScene();
    drawScene();
  });
  setInterval(refresh, REFRESH_INTERVAL_MS);
  setInterval(() => menus.push(), PUSH_INTERVAL_MS);
}

// The start of the window.
async function start() {
  listen('canvas-change', () => {
    refreshes.queue();
    if (!state.document) recents_.refresh();
  });
  listen('canvas-open', (payload) => {
    const path = typeof payload === 'string' ? payload : payload?.path;
    if (!state.initialized) opened.push(path);
    else loadDocument(path).catch((error) => showError(error, 'open'));
  });
  listen('canvas-menu', (payload) => menus.menuEvent(payload));
  listen('canvas-session-error', (payload) => showError(messageOf(payload?.message ?? payload)));
  listen('canvas-quit', (payload) => answerQuit(typeof payload === 'object' ? payload?.token : payload));
  // One controller per feature module, each given the same context.
  for (const Feature of FEATURES) features.push(new Feature(context));
  readPanels();
  wireControls();
  await invoke('window_ready');
  try {
    status = await request({ method: 'status' });
    byId('connection').textContent = 'Connected';
    byId('connection').className = 'connection connected';
    const workspace = status.workspace ?? status.root;
    state.exportFolder = localStorage.getItem(`varnel.exportDestination:${workspace}`) || status.outputRoot;
    showHome();
    await recents_.refresh();
    if (status.initialDocument) {
      await loadDocument(status.initialDocument).catch((error) => showError(error, 'open'));
      if (status.initialView) restoreView(status.initialView);
      else if (status.focusRoot) focusRoot(status.focusRoot, status.focusNode);
    }
    state.initialized = true;
    await rememberView();
    if (state.document) {
      request({ method: 'publish_editor_state', documentId: state.document.documentId, nodeIds: [],
        active: document.hasFocus() }).catch(() => {});
    }
    await invoke('window_restored');
    if (status.sessionNotice) showError(status.sessionNotice);
    for (const path of opened.splice(0)) {
      if (path && path !== state.document?.path) await openPath(path).catch((error) => showError(error, 'open'));
    }
  } catch (error) {
    byId('connection').textContent = 'Disconnected';
    byId('connection').className = 'connection disconnected';
    showError(error);
    if (!state.initialized) await invoke('window_restored').catch(() => {});
  }
}

start();
