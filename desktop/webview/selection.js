// The window's selection on the canvas: which elements are selected, how presses, drags, boxes
// and keys change it, how the selected elements are moved, duplicated, grouped, aligned,
// distributed and deleted through the service's selection actions, how they are copied and
// pasted through the shell's clipboard, and how the selection is kept in step with the coding
// agent's through the service's editor state. Every change of the document goes through the
// page's edit path.

import { ask } from './dialog.js';
import { el } from './dom.js';
import { dragDelta, hitTest as recordAt, movedFrom } from './geometry.js';
import { isRevisionConflict, messageOf } from './service.js';
import { shownPages } from './state.js';

export const MAX_SELECTED = 512;
export const SELECTION_LIMIT_ERROR = 'Select at most 512 elements.';
export const GRID_ERROR = 'Enter grid spacing from 0 to 10,000.';
export const SNAP_KEY = 'tessary.snap';
export const MAX_GRID = 10000;
export const DOUBLE_CLICK_MS = 500;
export const DOUBLE_CLICK_PX = 5;
export const SNAP_TOLERANCE_PX = 6;
export const PUBLISH_DELAY_MS = 80;
export const CLIPBOARD_FORMAT = 'tessary-clipboard';
export const PASTED_TEXT_HANDLE = 'pastedText';

// The text element a plain-text paste inserts.
export function pastedTextNode(text) {
  return { type: 'text', name: 'Text', content: text, fontFamily: 'Inter', fontSize: 24, fill: '#252b29', x: 40, y: 40 };
}

// Entries: {rootId, path, record}; `record.parent` is the parent's path (none for a root).
// Only top-level entries are kept: an entry whose ancestor is selected too is dropped. The
// `parents` map gives the parent path of a path within a root (from its geometry).
export function topLevelEntries(entries, parentOf = (entry) => entry.record?.parent ?? null) {
  const selected = new Set(entries.map((entry) => `${entry.rootId}\u0000${entry.path}`));
  const seen = new Set();
  const kept = [];
  for (const entry of entries) {
    const key = `${entry.rootId}\u0000${entry.path}`;
    if (seen.has(key)) continue;
    seen.add(key);
    let ancestor = false;
    for (const parent of parentOf(entry, true) ?? []) {
      if (selected.has(`${entry.rootId}\u0000${parent}`)) {
        ancestor = true;
        break;
      }
    }
    if (!ancestor) kept.push(entry);
  }
  return kept;
}

// The paths of an entry's ancestors, nearest first, read from its root's geometry records.
export function ancestorPaths(path, records) {
  const byPath = new Map(records.map((record) => [record.path, record]));
  const paths = [];
  let parent = byPath.get(path)?.parent ?? null;
  while (parent && !paths.includes(parent)) {
    paths.push(parent);
    parent = byPath.get(parent)?.parent ?? null;
  }
  return paths;
}

// The selection a list of entries may become, or the refusal when it is too large.
export function checkedSelection(entries) {
  if (entries.length > MAX_SELECTED) throw new Error(SELECTION_LIMIT_ERROR);
  return entries;
}

// The body of a move or duplicate by drag: the pointer's movement in canvas units, whole units
// or tenths from zoom 4 up; with Shift the movement keeps to the axis it moved more along.
export function dragBody({ nodeIds, dx, dy, zoom, shift = false, alt = false, snap }) {
  const body = { action: alt ? 'duplicate' : 'move', nodeIds, ...dragDelta({ x: dx, y: dy }, zoom, shift) };
  if (snap) body.snap = snap;
  return body;
}

// Snap settings from the page's local storage: {"objects": true, "grid": 0} unless stored.
export function readSnap(storage) {
  const defaults = { objects: true, grid: 0 };
  try {
    const stored = JSON.parse(storage?.getItem(SNAP_KEY) ?? 'null');
    if (!stored || typeof stored !== 'object') return defaults;
    const grid = Number(stored.grid);
    return { objects: stored.objects !== false,
      grid: Number.isFinite(grid) && grid >= 0 && grid <= MAX_GRID ? grid : 0 };
  } catch {
    return defaults;
  }
}

export function writeSnap(storage, { objects, grid }) {
  const spacing = typeof grid === 'string' && grid.trim() === '' ? NaN : Number(grid);
  if (!Number.isFinite(spacing) || spacing < 0 || spacing > MAX_GRID) throw new Error(GRID_ERROR);
  const settings = { objects: Boolean(objects), grid: spacing };
  storage?.setItem(SNAP_KEY, JSON.stringify(settings));
  return settings;
}

// The snap settings a move request carries: 6 screen pixels of tolerance in canvas units.
export const snapRequest = (snap, zoom) => ({ ...snap, tolerance: SNAP_TOLERANCE_PX / zoom });

// Whether a press continues the last one as a double click: the same root within 500 ms and
// 5 screen pixels.
export function isDoubleClick(previous, press) {
  if (!previous || previous.rootId !== press.rootId) return false;
  return press.time - previous.time <= DOUBLE_CLICK_MS
    && Math.hypot(press.x - previous.x, press.y - previous.y) < DOUBLE_CLICK_PX;
}

export const movedEnough = movedFrom;

// The canvas box around an element's four corners through its matrix, moved by its slide's
// place on the canvas.
export function elementBounds(record, rootX = 0, rootY = 0) {
  const [a, b, c, d, e, f] = record.matrix ?? [1, 0, 0, 1, 0, 0];
  const corners = [[0, 0], [record.width, 0], [0, record.height], [record.width, record.height]]
    .map(([x, y]) => [a * x + c * y + e + rootX, b * x + d * y + f + rootY]);
  const xs = corners.map(([x]) => x);
  const ys = corners.map(([, y]) => y);
  const left = Math.min(...xs);
  const top = Math.min(...ys);
  return { left, top, width: Math.max(...xs) - left, height: Math.max(...ys) - top };
}

// A box from two corner points, in any order.
export function boxOf(start, end) {
  const left = Math.min(start.x, end.x);
  const top = Math.min(start.y, end.y);
  return { left, top, width: Math.abs(end.x - start.x), height: Math.abs(end.y - start.y) };
}

const inside = (inner, outer) => inner.left >= outer.left && inner.top >= outer.top
  && inner.left + inner.width <= outer.left + outer.width && inner.top + inner.height <= outer.top + outer.height;

function overlapArea(a, b) {
  const width = Math.min(a.left + a.width, b.left + b.width) - Math.max(a.left, b.left);
  const height = Math.min(a.top + a.height, b.top + b.height) - Math.max(a.top, b.top);
  return width > 0 && height > 0 ? width * height : 0;
}

export const slideBox = (node) => ({ left: node.x, top: node.y, width: node.width, height: node.height });

// The unlocked elements (not the slide) of one slide lying wholly inside a canvas box.
export function elementsInside(box, records, root) {
  return records.filter((record) => record.parent && !record.locked
    && inside(elementBounds(record, root.x, root.y), box));
}

// The unlocked slides lying wholly inside a canvas box.
export const slidesInside = (box, nodes) => nodes.filter((node) => !node.locked && inside(slideBox(node), box));

// The slide a box overlaps most, passing over slides with an error; none when it overlaps none.
export function mostOverlapped(box, nodes) {
  let best = null;
  let area = 0;
  for (const node of nodes) {
    if (node.error) continue;
    const overlap = overlapArea(box, slideBox(node));
    if (overlap > area) {
      area = overlap;
      best = node;
    }
  }
  return best;
}

// The plain text a copy puts beside the payload: each element's resolved content, else its
// name; the non-empty ones joined by line feeds.
export function clipboardText(payload) {
  return (payload?.nodes ?? []).map((node) => {
    const resolved = node.resolved ?? {};
    const content = typeof resolved.content === 'string' ? resolved.content : '';
    return content || (typeof resolved.name === 'string' ? resolved.name : '');
  }).filter((text) => text !== '').join('\n');
}

// The element payload a clipboard read brings: its "payload", else its "text", read as JSON
// and taken only in the application's own format.
export function clipboardPayload(read) {
  for (const text of [read?.payload, read?.text]) {
    if (typeof text !== 'string' || !text.trim()) continue;
    try {
      const value = JSON.parse(text);
      if (value && value.format === CLIPBOARD_FORMAT) return value;
    } catch {
      // Not a payload: the text is pasted as text.
    }
  }
  return null;
}

// Where a paste goes: the selected element when it is an unlocked frame or group, else the
// current slide, else the document. Whole slides always go to the document, after the current
// slide in the active deck.
export function pasteTarget({ payload, primary, page, deck }) {
  const wholeSlides = (payload?.nodes ?? []).length > 0 && payload.nodes.every((node) => !node.parent);
  if (wholeSlides) {
    const target = { parent: 'document' };
    if (deck) {
      target.deckId = deck.id;
      if (page && (deck.nodeIds ?? []).includes(page.id)) target.afterId = page.id;
    }
    return target;
  }
  const kind = primary?.record?.kind;
  if (primary && !primary.record?.locked && (kind === 'frame' || kind === 'group')) return { parent: primary.path };
  if (page) return { parent: page.id };
  return { parent: 'document' };
}

const sameIds = (a, b) => Array.isArray(a) && Array.isArray(b) && a.length === b.length
  && a.every((id, index) => id === b[index]);

// The selection's exchange with the service's editor state: publishing the window's selection,
// taking a selection the agent set. `page` gives the ids and whether publishing may run;
// `apply(ids)` makes ids the selection and answers whether it did.
export class EditorSync {
  constructor({ request, page, apply, timers = globalThis }) {
    this.request = request;
    this.page = page;
    this.applyIds = apply;
    this.timers = timers;
    this.generation = 0;
    this.seenSerial = 0;
    this.appliedSerial = 0;
    this.agreedGeneration = -1;
    this.running = false;
    this.timer = null;
  }

  // The selection or the document changed: publish 80 ms later.
  changed() {
    this.generation += 1;
    this.schedule();
  }

  schedule() {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      this.publish();
    }, PUBLISH_DELAY_MS);
  }

  async publish() {
    const documentId = this.page.documentId();
    if (!documentId) return null;
    if (this.running || !this.page.mayPublish()) {
      // One request at a time; a held-off change is sent 80 ms after the page is free.
      this.schedule();
      return null;
    }
    const nodeIds = this.page.ids();
    const generation = this.generation;
    this.running = true;
    let answer = null;
    try {
      answer = await this.request({ method: 'publish_editor_state', documentId, nodeIds, active: this.page.active(),
        expectedSerial: this.seenSerial, acknowledgedSerial: this.appliedSerial });
    } catch {
      answer = null;
    } finally {
      this.running = false;
    }
    if (answer && this.page.documentId() === documentId) await this.take(answer, nodeIds, generation);
    return answer;
  }

  // A record of the service's (a publish answer or this window's context in a poll).
  async take(record, sent, generation) {
    const serial = Number(record.serial) || 0;
    if (serial > this.seenSerial) this.seenSerial = serial;
    if (sameIds(record.nodeIds, sent)) {
      this.agreedGeneration = generation;
      if (record.origin === 'mcp' && serial > this.appliedSerial) this.appliedSerial = serial;
      return;
    }
    if (record.origin === 'mcp' && serial > this.appliedSerial) {
      if (generation !== this.generation) return;
      if (await this.applyIds(record.nodeIds ?? [], generation)) this.appliedSerial = serial;
      return;
    }
    this.schedule();
  }

  // The page's refresh: read this window's record and take a newer one.
  async poll() {
    const documentId = this.page.documentId();
    if (!documentId || this.running || this.timer !== null || !this.page.mayPublish()) return;
    const generation = this.generation;
    let answer;
    try {
      answer = await this.request({ method: 'get_editor_state', documentId });
    } catch {
      return;
    }
    if (this.page.documentId() !== documentId) return;
    const record = (answer?.windows ?? []).find((window) => window.documentId === documentId);
    if (!record) return;
    const serial = Number(record.serial) || 0;
    const newer = serial > this.seenSerial || (record.origin === 'mcp' && serial > this.appliedSerial);
    if (newer || (record.origin !== 'mcp' && !sameIds(record.nodeIds, this.page.ids())))
      await this.take(record, this.page.ids(), generation);
  }
}

const onFormField = (target) => Boolean(target?.closest?.('input, textarea, select, [contenteditable="true"]'));
const command = (event) => event.metaKey || event.ctrlKey;

// The selection of one window: built once with the page's context. `hitTest` and the editor's
// entry points come from the element editing module; a test may pass stand-ins.
export class CanvasSelection {
  constructor(context, { hitTest = recordAt, storage = globalThis.localStorage, now = () => Date.now() } = {}) {
    this.context = context;
    this.state = context.state;
    this.storage = storage;
    this.now = now;
    this.hitTest = hitTest;
    this.entries = [];
    this.gesture = null;
    this.lastPress = null;
    this.acting = false;
    this.snap = readSnap(storage);
    this.geometry = new Map();
    this.sync = new EditorSync({
      request: context.request,
      page: {
        documentId: () => this.state.document?.documentId ?? null,
        ids: () => this.ids(),
        active: () => Boolean(globalThis.document?.hasFocus?.()),
        mayPublish: () => this.state.initialized !== false && !this.state.busy && !this.state.drag
          && !this.state.gesture && !this.hasDraft() && !this.acting,
      },
      apply: (ids, generation) => this.applyIds(ids, generation),
    });
    context.addActions({
      duplicate: () => this.act('duplicate'),
      delete: () => this.remove(),
      group: () => this.act('group'),
      ungroup: () => this.act('ungroup'),
      copy: () => this.copy(),
      cut: () => this.cut(),
      paste: () => this.paste(),
      'select-all': () => this.selectAll(),
      ...Object.fromEntries(['left', 'center', 'right', 'top', 'middle', 'bottom'].map((edge) =>
        [`align-${edge}`, () => this.act('align', { alignment: edge, reference: this.entries.length > 1 ? 'selection' : 'parent' })])),
      ...Object.fromEntries(['horizontal', 'vertical'].map((axis) =>
        [`distribute-${axis}`, () => this.act('distribute', { axis })])),
    });
    this.wire();
  }

  ids() {
    return this.entries.map((entry) => entry.path);
  }

  primary() {
    return this.entries.at(-1) ?? null;
  }

  // Whether an inline text edit or another draft of the element editing is open.
  hasDraft() {
    return Boolean(this.state.draft || this.editor()?.draft);
  }

  editor() {
    return (this.context.features ?? []).find((feature) => typeof feature.geometryFor === 'function') ?? null;
  }

  // The geometry records of a root: the editor's cached answer, else asked here.
  async records(rootId) {
    const editor = this.editor();
    if (editor) {
      const answer = await editor.geometryFor(rootId);
      return Array.isArray(answer) ? answer : answer?.nodes ?? [];
    }
    const doc = this.state.document;
    const key = `${doc.documentId}:${doc.revision}:${doc.assetRevision ?? 0}:${rootId}`;
    if (!this.geometry.has(key)) {
      if (this.geometry.size > 64) this.geometry.clear();
      const pending = this.context.request({ method: 'get_editor_geometry', documentId: doc.documentId,
        expectedRevision: doc.revision, nodeId: rootId });
      this.geometry.set(key, pending);
      pending.catch(() => this.geometry.delete(key));
    }
    const answer = await this.geometry.get(key);
    return answer?.nodes ?? [];
  }

  sceneNode(rootId) {
    return (this.state.scene?.nodes ?? []).find((node) => node.id === rootId) ?? null;
  }

  entryFor(rootId, record) {
    return { rootId, path: record?.path ?? rootId, record: record ?? { path: rootId, parent: null } };
  }

  // Makes `entries` the selection (top-level ones only, at most 512).
  select(entries, { quiet = false } = {}) {
    const kept = topLevelEntries(entries, (entry) => entry.ancestors ?? []);
    try {
      checkedSelection(kept);
    } catch (error) {
      if (!quiet) this.context.showError(error);
      return false;
    }
    const before = this.ids();
    this.entries = kept;
    this.state.selection = this.ids();
    if (!sameIds(before, this.state.selection)) {
      this.sync.changed();
      this.tellOthers();
    }
    this.draw();
    return true;
  }

  clear() {
    this.select([]);
  }

  // The other feature modules hear of a new selection: the element editing places its handles
  // for a single selected element.
  tellOthers() {
    for (const feature of this.context.features ?? []) {
      if (feature === this) continue;
      if (feature.selectionChanged) feature.selectionChanged(this.entries);
      else if (feature === this.editor()) feature.place?.();
    }
  }

  // Entries with their ancestors for the records of one root.
  withAncestors(entries, records) {
    return entries.map((entry) => ({ ...entry, ancestors: ancestorPaths(entry.path, records) }));
  }

  // A list of ids the agent selected: located, then their geometry. Nothing is applied when
  // the selection changed meanwhile, a draft exists or the page is busy.
  async applyIds(ids, generation) {
    const doc = this.state.document;
    if (!doc) return false;
    let located = [];
    if (ids.length) {
      const answer = await this.context.request({ method: 'locate_nodes', documentId: doc.documentId, nodeIds: ids });
      located = answer?.nodes ?? [];
    }
    const entries = [];
    for (const { rootId, path } of located) {
      const records = await this.records(rootId).catch(() => []);
      const record = records.find((candidate) => candidate.path === path)
        ?? (path === rootId ? { path: rootId, parent: null } : null);
      if (record) entries.push({ ...this.entryFor(rootId, record), ancestors: ancestorPaths(path, records) });
    }
    if (generation !== this.sync.generation || this.hasDraft() || this.state.busy || this.state.document !== doc)
      return false;
    const last = entries.at(-1);
    if (this.state.solo && last && last.rootId !== this.state.page?.id) this.context.view.choosePage(last.rootId);
    return this.select(entries, { quiet: true });
  }

  // The page's moments.
  documentShown() {
    this.entries = [];
    this.state.selection = [];
    this.geometry.clear();
    this.sync.changed();
    this.draw();
  }

  sceneDrawn() {
    // Entries whose slide is gone are dropped; the outlines follow the new scene.
    const roots = new Set((this.state.scene?.nodes ?? []).map((node) => node.id));
    const kept = this.entries.filter((entry) => roots.has(entry.rootId));
    if (kept.length !== this.entries.length) this.select(kept, { quiet: true });
    this.refreshRecords();
    this.draw();
  }

  documentRefreshed() {
    this.sync.poll();
  }

  // The element editing selects the element it edits by itself: the entries follow the page's
  // selection when it was set outside this module.
  adoptPageSelection() {
    const page = this.state.selection ?? [];
    const ids = page.map((entry) => (typeof entry === 'string' ? entry : entry?.path)).filter(Boolean);
    if (sameIds(ids, this.ids())) return;
    this.sync.changed();
    this.applyIds(ids, this.sync.generation).catch(() => {});
  }

  viewChanged() {
    this.draw();
  }

  // After the document changed, the entries take the new geometry of their roots.
  async refreshRecords() {
    const doc = this.state.document;
    if (!doc || !this.entries.length) return;
    const entries = this.entries;
    const roots = [...new Set(entries.map((entry) => entry.rootId))];
    const records = new Map();
    for (const root of roots) records.set(root, await this.records(root).catch(() => null));
    if (this.entries !== entries || this.state.document !== doc) return;
    this.entries = entries.map((entry) => {
      const found = records.get(entry.rootId)?.find((record) => record.path === entry.path);
      return found ? { ...entry, record: found } : entry;
    });
    // The new geometry is at hand now: the element editing places its handles on it again.
    this.tellOthers();
    this.draw();
  }

  // The canvas box of the selection, for fitting the view to it.
  selectionBounds() {
    const boxes = this.entries.map((entry) => this.bounds(entry)).filter(Boolean);
    if (!boxes.length) return null;
    const left = Math.min(...boxes.map((box) => box.left));
    const top = Math.min(...boxes.map((box) => box.top));
    const right = Math.max(...boxes.map((box) => box.left + box.width));
    const bottom = Math.max(...boxes.map((box) => box.top + box.height));
    return { left, top, width: right - left, height: bottom - top };
  }

  bounds(entry) {
    const root = this.sceneNode(entry.rootId);
    if (!root) return null;
    if (entry.path === entry.rootId || !entry.record?.matrix)
      return entry.path === entry.rootId ? slideBox(root) : null;
    return elementBounds(entry.record, root.x, root.y);
  }

  // Drawing: one outline per entry, the marquee and the snap lines, over the canvas.
  layer() {
    const viewport = this.context.view.viewport();
    if (!viewport) return null;
    let layer = viewport.querySelector('.selection-layer');
    if (!layer) {
      layer = el('div', { class: 'selection-layer', 'aria-hidden': 'true' });
      viewport.append(layer);
    }
    return layer;
  }

  screenBox(box) {
    const { zoom, panX, panY } = this.state;
    return { left: `${panX + box.left * zoom}px`, top: `${panY + box.top * zoom}px`,
      width: `${box.width * zoom}px`, height: `${box.height * zoom}px` };
  }

  draw() {
    const layer = this.layer();
    if (!layer) return;
    const offset = this.gesture?.delta ?? null;
    const outlines = this.entries.map((entry) => {
      const box = this.bounds(entry);
      if (!box) return null;
      const moved = offset ? { ...box, left: box.left + offset[0], top: box.top + offset[1] } : box;
      return el('div', { class: entry === this.primary() ? 'selection-box primary' : 'selection-box',
        'data-path': entry.path, 'data-root': entry.rootId, style: this.screenBox(moved) });
    });
    const parts = [...outlines];
    if (this.entries.length > 1 && !this.gesture) {
      const box = this.selectionBounds();
      if (box) {
        const place = this.screenBox(box);
        // The move handle: a press on it drags the whole selection.
        parts.push(el('div', { class: 'selection-count move-handle', text: `${this.entries.length} selected`,
          style: { left: place.left, top: `calc(${place.top} - 22px)` } }));
      }
    }
    if (this.gesture?.box && this.gesture.moved)
      parts.push(el('div', { class: 'marquee', style: this.screenBox(boxOf(this.gesture.start, this.gesture.last)) }));
    const { zoom, panX, panY } = this.state;
    for (const guide of this.gesture?.guides ?? []) {
      const position = Number(guide.position);
      parts.push(guide.axis === 'x'
        ? el('div', { class: 'snap-line vertical', style: { left: `${panX + position * zoom}px` } })
        : el('div', { class: 'snap-line horizontal', style: { top: `${panY + position * zoom}px` } }));
    }
    layer.replaceChildren(...parts.filter(Boolean));
    this.updateTools();
  }

  // The selection's toolbar: the actions, copy and paste, and the snap settings.
  buildTools() {
    const line = globalThis.document?.querySelector('#workspace .document-line');
    if (!line || globalThis.document.getElementById('selection-tools')) return;
    const fail = (run) => () => Promise.resolve().then(run).catch((error) => this.context.showError(error));
    const button = (id, text, run) => el('button', { type: 'button', id, text, 'data-action': id, onclick: fail(run) });
    const choice = (label, options, run) => {
      const field = el('select', { 'aria-label': label, 'data-action': label },
        el('option', { value: '', text: label }), ...options.map(([value, text]) => el('option', { value, text })));
      field.addEventListener('change', () => {
        const value = field.value;
        field.value = '';
        if (value) fail(() => run(value))();
      });
      return field;
    };
    const objects = el('input', { type: 'checkbox', id: 'snap-objects', checked: this.snap.objects });
    const grid = el('input', { type: 'text', id: 'snap-grid', inputmode: 'decimal', value: String(this.snap.grid),
      'aria-label': 'Grid spacing' });
    const saveSnap = () => {
      try {
        this.snap = writeSnap(this.storage, { objects: objects.checked, grid: grid.value });
      } catch (error) {
        this.context.showError(error);
        grid.value = String(this.snap.grid);
      }
    };
    objects.addEventListener('change', saveSnap);
    grid.addEventListener('change', saveSnap);
    this.tools = el('div', { class: 'selection-tools', id: 'selection-tools', role: 'toolbar', 'aria-label': 'Selection' },
      button('selection-duplicate', 'Duplicate', () => this.act('duplicate')),
      button('selection-delete', 'Delete', () => this.remove()),
      button('selection-group', 'Group', () => this.act('group')),
      button('selection-ungroup', 'Ungroup', () => this.act('ungroup')),
      choice('Align', [['left', 'Left'], ['center', 'Centre'], ['right', 'Right'], ['top', 'Top'], ['middle', 'Middle'],
        ['bottom', 'Bottom']], (alignment) => this.act('align', { alignment,
        reference: this.entries.length > 1 ? 'selection' : 'parent' })),
      choice('Distribute', [['horizontal', 'Horizontally'], ['vertical', 'Vertically']],
        (axis) => this.act('distribute', { axis })),
      button('selection-copy', 'Copy', () => this.copy()),
      button('selection-cut', 'Cut', () => this.cut()),
      button('selection-paste', 'Paste', () => this.paste()),
      el('label', { class: 'snap-setting' }, objects, 'Snap'),
      el('label', { class: 'snap-setting' }, 'Grid', grid));
    line.after(this.tools);
    this.updateTools();
  }

  // The buttons follow the selection: nothing acts while busy; a locked element allows only
  // copy and paste; grouping needs two elements and ungrouping groups only.
  updateTools() {
    if (!this.tools) return;
    const busy = Boolean(this.state.busy || this.acting);
    const none = this.entries.length === 0;
    const locked = this.entries.some((entry) => entry.record?.locked);
    const groups = !none && this.entries.every((entry) => entry.record?.kind === 'group');
    const disabled = {
      'selection-duplicate': busy || none || locked, 'selection-delete': busy || none || locked,
      'selection-group': busy || this.entries.length < 2 || locked, 'selection-ungroup': busy || !groups || locked,
      Align: busy || none || locked, Distribute: busy || this.entries.length < 3 || locked,
      'selection-copy': busy || none, 'selection-cut': busy || none || locked, 'selection-paste': busy,
    };
    for (const control of this.tools.querySelectorAll('[data-action]'))
      control.disabled = Boolean(disabled[control.dataset.action]);
  }

  // The menu bar's selection items follow the same rules as the toolbar's buttons.
  can(what) {
    if (this.state.busy || this.acting || this.entries.some((entry) => entry.record?.locked)) return false;
    const count = this.entries.length;
    if (what === 'group') return count >= 2;
    if (what === 'ungroup') return count > 0 && this.entries.every((entry) => entry.record?.kind === 'group');
    if (what.startsWith('align-')) return count > 0;
    if (what.startsWith('distribute-')) return count >= 3;
    return false;
  }

  // Pointer input.
  wire() {
    const viewport = this.context.view.viewport();
    if (!viewport) return;
    viewport.addEventListener('pointerdown', (event) => {
      this.press(event).catch((error) => this.context.showError(error));
    });
    viewport.addEventListener('pointermove', (event) => this.move(event));
    viewport.addEventListener('pointerup', (event) => {
      this.release(event).catch((error) => this.context.showError(error));
    });
    viewport.addEventListener('pointercancel', () => this.cancel());
    // A press the navigation took for a pan that did not move still clicks: it selects.
    viewport.addEventListener('click', (event) => {
      const navigation = this.navigation();
      if (!navigation?.pressTaken) return;
      navigation.pressTaken = false;
      this.clickSelect(event).catch((error) => this.context.showError(error));
    });
    viewport.addEventListener('pointerover', (event) => {
      const item = event.target?.closest?.('.scene-item');
      if (item && this.state.document) this.records(item.dataset.id).catch(() => {});
    });
    globalThis.document?.addEventListener('keydown', (event) => this.key(event));
    // The menu bar's Cut, Copy and Paste reach the page as clipboard events: the "before" events
    // are claimed on the canvas so the engine offers them, and the events run the actions.
    for (const kind of ['copy', 'cut', 'paste']) {
      globalThis.document?.addEventListener(`before${kind}`, (event) => {
        if (this.clipboardTarget(event)) event.preventDefault();
      });
      globalThis.document?.addEventListener(kind, (event) => {
        if (!this.clipboardTarget(event)) return;
        event.preventDefault();
        ({ copy: () => this.copy(), cut: () => this.cut(), paste: () => this.paste() })[kind]()
          .catch((error) => this.context.showError(error));
      });
    }
    viewport.addEventListener('lostpointercapture', (event) => {
      if (this.gesture?.pointerId === event.pointerId) this.cancel();
    });
    // The outlines follow every redraw of the scene, whoever moved the view.
    const scene = globalThis.document?.getElementById('scene');
    if (scene && globalThis.MutationObserver)
      new MutationObserver(() => this.draw()).observe(scene, { childList: true });
    globalThis.addEventListener?.('pointerup', () => {
      if (!this.gesture) setTimeout(() => this.adoptPageSelection(), 0);
    });
    globalThis.addEventListener?.('focus', () => this.sync.schedule());
    globalThis.addEventListener?.('blur', () => this.sync.schedule());
    this.buildTools();
  }

  canvasPoint(event) {
    const rect = this.context.view.viewport().getBoundingClientRect();
    const screen = { x: event.clientX - rect.left, y: event.clientY - rect.top };
    return { screen, canvas: { x: (screen.x - this.state.panX) / this.state.zoom,
      y: (screen.y - this.state.panY) / this.state.zoom } };
  }

  navigation() {
    return (this.context.features ?? []).find((feature) => typeof feature.panning === 'function') ?? null;
  }

  // Whether a press is the selection's at all.
  takes(event) {
    if (event.button !== 0 || !this.state.document || !this.state.scene) return false;
    // Selecting changes no document, so a press selects even while a request is under way; a
    // move it starts is refused at its release if the page is still busy then.
    if (this.state.modal || this.hasDraft() || this.gesture) return false;
    if (this.navigation()?.panning()) return false;
    const target = event.target;
    if (onFormField(target) || target?.closest?.('.resize-handle, [data-handle]')) return false;
    const button = target?.closest?.('button');
    if (button && !button.closest('.scene-item, .move-handle')) return false;
    return true;
  }

  async press(event) {
    // A press on a resize handle belongs to the element editing.
    const handle = event.button === 0 ? event.target?.closest?.('.resize-handle, [data-handle]') : null;
    if (handle) {
      const primary = this.primary();
      if (primary && !this.state.busy && !this.navigation()?.panning()) {
        this.editor()?.takePress?.(event, { rootId: primary.rootId, node: primary.record,
          edge: handle.dataset.edge ?? handle.dataset.handle ?? null });
      }
      return;
    }
    if (!this.takes(event)) return;
    const { screen, canvas } = this.canvasPoint(event);
    const item = event.target?.closest?.('.scene-item');
    const onHandle = Boolean(event.target?.closest?.('.move-handle'));
    const rootId = item?.dataset.id ?? (onHandle ? this.primary()?.rootId : null) ?? null;
    const root = rootId ? this.sceneNode(rootId) : null;
    const time = this.now();
    const press = { rootId, x: screen.x, y: screen.y, time };
    const double = isDoubleClick(this.lastPress, press);
    this.lastPress = press;
    const viewport = this.context.view.viewport();
    const gesture = {
      pointerId: event.pointerId, start: canvas, last: canvas, startScreen: screen, lastScreen: screen,
      rootId, shift: event.shiftKey, alt: event.altKey, box: false, onSlide: Boolean(root), moved: false,
      hit: null, double, revision: this.state.document.revision, delta: null, guides: [], body: null,
      wasSelected: false, ready: null,
    };
    this.gesture = gesture;
    this.state.drag = true;
    viewport.setPointerCapture?.(event.pointerId);
    viewport.focus?.({ preventScroll: true });
    event.preventDefault();
    // The hit needs the root's geometry: a release that comes first waits for it.
    gesture.ready = this.settlePress(event, gesture, { root, rootId, canvas, onHandle });
    await gesture.ready;
  }

  // The rest of a press once the root's geometry is at hand: the hit, the selection it makes,
  // whether it draws a box, and the hand-over to the element editing.
  async settlePress(event, gesture, { root, rootId, canvas, onHandle }) {
    if (!root) {
      gesture.box = true;
      return;
    }
    let hit;
    if (onHandle) hit = this.primary();
    else {
      const records = await this.records(rootId).catch(() => []);
      if (this.gesture !== gesture && !gesture.released) return;
      const slidePoint = { x: canvas.x - root.x, y: canvas.y - root.y };
      const record = this.hitTest ? this.hitTest(records, slidePoint, this.state.zoom) : null;
      hit = record ? { ...this.entryFor(rootId, record), ancestors: ancestorPaths(record.path, records) }
        : { ...this.entryFor(rootId, null), ancestors: [] };
      if (event.altKey && record?.parent) {
        const parent = records.find((candidate) => candidate.path === record.parent);
        if (parent) gesture.parentHit = { ...this.entryFor(rootId, parent), ancestors: ancestorPaths(parent.path, records) };
      }
    }
    gesture.hit = hit;
    if (command(event)) {
      gesture.box = true;
      return;
    }
    // A press on the slide itself draws a box when the slide is worked on (slide view, or it
    // fills more than half the viewport); small slides are dragged.
    if (hit.path === rootId) {
      const { width, height } = this.context.view.viewportSize();
      const big = root.width * this.state.zoom > width / 2 || root.height * this.state.zoom > height / 2;
      if (this.state.solo || big) {
        gesture.box = true;
        return;
      }
    }
    const selected = this.entries.some((entry) => entry.rootId === hit.rootId && entry.path === hit.path);
    gesture.wasSelected = selected;
    if (!gesture.shift && !selected) this.select([hit]);
    else if (gesture.shift) {
      if (selected) this.select(this.entries.filter((entry) => !(entry.rootId === hit.rootId && entry.path === hit.path)));
      else this.select([...this.entries, hit]);
    }
    // One selected element in a flow layout, neither Option nor Shift: the editor reorders it.
    const only = this.entries.length === 1 ? this.entries[0] : null;
    const editor = this.editor();
    if (editor?.takePress && only && !gesture.released && !gesture.shift && !gesture.alt
        && only.record?.positionMode === 'flow' && only.path === hit.path) {
      // The editor owns the pointer from here when it takes the press; else the press stays ours.
      this.gesture = null;
      this.state.drag = null;
      if (editor.takePress(event, { rootId: only.rootId, node: only.record })) {
        this.draw();
        return;
      }
      this.gesture = gesture;
      this.state.drag = true;
    }
  }

  // The hit of a plain click: selected alone, or added or removed with Shift.
  async clickSelect(event) {
    if (event.button !== 0 || !this.state.document || this.hasDraft() || this.gesture) return;
    if (onFormField(event.target)) return;
    const item = event.target?.closest?.('.scene-item');
    const root = item ? this.sceneNode(item.dataset.id) : null;
    if (!root) {
      if (!event.shiftKey) this.clear();
      return;
    }
    const { canvas } = this.canvasPoint(event);
    const records = await this.records(root.id).catch(() => []);
    const record = this.hitTest?.(records, { x: canvas.x - root.x, y: canvas.y - root.y }, this.state.zoom) ?? null;
    const hit = { ...this.entryFor(root.id, record), ancestors: record ? ancestorPaths(record.path, records) : [] };
    const selected = this.entries.some((entry) => entry.rootId === hit.rootId && entry.path === hit.path);
    if (!event.shiftKey) this.select([hit]);
    else if (selected) this.select(this.entries.filter((entry) => !(entry.rootId === hit.rootId && entry.path === hit.path)));
    else this.select([...this.entries, hit]);
  }

  move(event) {
    const gesture = this.gesture;
    if (!gesture || event.pointerId !== gesture.pointerId) return;
    const { screen, canvas } = this.canvasPoint(event);
    gesture.last = canvas;
    gesture.lastScreen = screen;
    if (!gesture.moved && !movedEnough(gesture.startScreen, screen)) return;
    gesture.moved = true;
    if (gesture.box) {
      this.draw();
      return;
    }
    if (!gesture.hit || !this.entries.length) return;
    gesture.body = dragBody({ nodeIds: this.ids(), dx: canvas.x - gesture.start.x, dy: canvas.y - gesture.start.y,
      zoom: this.state.zoom, shift: event.shiftKey, alt: gesture.alt || event.altKey,
      snap: snapRequest(this.snap, this.state.zoom) });
    this.previewSoon(gesture);
  }

  // One preview at a time; a newer body waits for the running one and goes only when it differs.
  async previewSoon(gesture) {
    if (gesture.previewing) return;
    const doc = this.state.document;
    while (this.gesture === gesture && gesture.body && JSON.stringify(gesture.body) !== gesture.previewed) {
      const body = gesture.body;
      gesture.previewed = JSON.stringify(body);
      gesture.previewing = true;
      try {
        const answer = await this.context.request({ method: 'preview_selection', documentId: doc.documentId,
          expectedRevision: gesture.revision, ...body });
        if (this.gesture !== gesture) break;
        gesture.delta = Array.isArray(answer?.delta) ? answer.delta : [body.dx, body.dy];
        gesture.guides = answer?.guides ?? [];
        this.context.view.setPreview(answer?.operations ?? null);
        this.draw();
      } catch (error) {
        if (this.gesture === gesture && !isRevisionConflict(error)) this.context.showError(error);
        break;
      } finally {
        gesture.previewing = false;
      }
    }
  }

  // The gesture is over. A move being committed keeps its preview on the canvas until the
  // edit's answer, so the elements do not jump back in between.
  endGesture({ keepPreview = false } = {}) {
    const viewport = this.context.view.viewport();
    if (this.gesture) viewport?.releasePointerCapture?.(this.gesture.pointerId);
    this.gesture = null;
    this.state.drag = null;
    if (!keepPreview) this.context.view.setPreview(null);
    this.draw();
  }

  cancel() {
    if (!this.gesture) return;
    this.endGesture();
  }

  async release(event) {
    const gesture = this.gesture;
    if (!gesture || event.pointerId !== gesture.pointerId) return;
    gesture.released = true;
    if (gesture.ready) {
      // A quick click: the press is still waiting for the root's geometry.
      this.gesture = null;
      this.state.drag = null;
      await gesture.ready;
      this.gesture = gesture;
    }
    const committing = gesture.moved && !gesture.box && Boolean(gesture.body);
    this.endGesture({ keepPreview: committing });
    if (gesture.moved && gesture.box) return this.finishBox(gesture);
    if (committing) {
      try {
        return await this.run({ ...gesture.body, nodeIds: this.ids() }, gesture.revision);
      } finally {
        if (!this.gesture) this.context.view.setPreview(null);
      }
    }
    if (gesture.moved) return;
    // Released without a drag.
    if (gesture.box) {
      if (!gesture.hit && !gesture.onSlide) {
        if (!gesture.shift) this.clear();
        return;
      }
      if (gesture.hit && !(gesture.shift && gesture.onSlide)) this.select([gesture.hit]);
      return;
    }
    const hit = gesture.hit;
    if (!hit) return;
    if (gesture.parentHit) {
      this.select([gesture.parentHit]);
      return;
    }
    if (!gesture.shift && gesture.wasSelected && this.entries.length > 1) {
      this.select([hit]);
      return;
    }
    if (gesture.double && this.entries.length === 1) this.open(this.entries[0]);
  }

  // A double click on the only selected element: text is edited in place, anything else opens
  // its slide in slide view.
  open(entry) {
    const editor = this.editor();
    if (entry.record?.kind === 'text' && editor?.editText) {
      Promise.resolve(editor.editText(entry.rootId, entry.path, { onCanvas: true }))
        .catch((error) => this.context.showError(error));
      return;
    }
    if (!this.state.solo) {
      this.context.view.choosePage(entry.rootId);
      this.state.solo = true;
      this.state.mode = 'page';
      this.context.view.fitScene();
      this.context.view.drawScene();
      this.context.view.rememberViewSoon();
      this.draw();
    }
  }

  async finishBox(gesture) {
    const box = boxOf(gesture.start, gesture.last);
    const nodes = this.state.scene?.nodes ?? [];
    let found = [];
    const rootOfBox = gesture.onSlide || this.state.solo
      ? this.sceneNode(gesture.rootId ?? this.state.page?.id) : null;
    if (rootOfBox) {
      const records = await this.records(rootOfBox.id).catch(() => []);
      found = this.withAncestors(elementsInside(box, records, rootOfBox).map((record) =>
        this.entryFor(rootOfBox.id, record)), records);
    } else {
      const slides = slidesInside(box, nodes);
      if (slides.length) found = slides.map((node) => ({ ...this.entryFor(node.id, null), ancestors: [] }));
      else {
        const root = mostOverlapped(box, nodes);
        if (root) {
          const records = await this.records(root.id).catch(() => []);
          found = this.withAncestors(elementsInside(box, records, root).map((record) =>
            this.entryFor(root.id, record)), records);
        }
      }
    }
    this.select(gesture.shift ? [...this.entries, ...found] : found);
  }

  // Selection actions: one "edit_selection" with the entries at the current revision (or the
  // gesture's start); its "selectedNodeIds" become the selection.
  async act(action, fields = {}) {
    if (!this.entries.length && action !== 'paste') return null;
    return this.run({ action, nodeIds: this.ids(), ...fields }, this.state.document?.revision);
  }

  async run(body, revision) {
    if (this.acting || this.state.busy) throw new Error('Wait for the current action to finish.');
    const doc = this.state.document;
    if (!doc) return null;
    const before = shownPages(doc).map((page) => page.id);
    const deletesPage = (body.action === 'delete' || body.action === 'cut') && this.state.page
      && body.nodeIds.includes(this.state.page.id);
    this.acting = true;
    let answer;
    try {
      answer = await this.context.commit('edit_selection', { ...body, expectedRevision: revision });
    } finally {
      this.acting = false;
    }
    if (deletesPage) this.followRemoved(before);
    await this.selectIds(answer?.selectedNodeIds ?? []);
    return answer;
  }

  // After the slide in view was deleted: the one that followed it, else the one before.
  followRemoved(before) {
    const pages = shownPages(this.state.document);
    const ids = new Set(pages.map((page) => page.id));
    const index = before.indexOf(this.state.page?.id);
    const next = before.slice(index + 1).find((id) => ids.has(id)) ?? before.slice(0, index).reverse().find((id) => ids.has(id));
    if (next) this.context.view.choosePage(next);
  }

  async selectIds(ids) {
    await this.applyIds(ids, this.sync.generation);
  }

  async remove() {
    if (!this.entries.length) return null;
    const slides = this.entries.filter((entry) => entry.path === entry.rootId).length;
    if (slides > 1 && !(await this.confirm(`Delete ${slides} slides?`, 'You can undo this.', 'Delete'))) return null;
    return this.act('delete');
  }

  async confirm(title, text, label) {
    const { choice } = await ask({ state: this.state, title, lines: [text], escape: false,
      buttons: [{ label: 'Cancel', value: false }, { label, value: true, choice: 'confirm' }] });
    return choice;
  }

  // Completes an unfinished text edit before a cut or a paste.
  async finishTextEdit() {
    const editor = this.editor();
    if (editor?.draft) await editor.finishText?.();
  }

  async copy() {
    const doc = this.state.document;
    if (!doc || !this.entries.length) return null;
    const answer = await this.context.request({ method: 'copy_selection', documentId: doc.documentId,
      expectedRevision: doc.revision, nodeIds: this.ids(), includePayload: true });
    await this.context.invoke('write_clipboard', { payload: JSON.stringify(answer?.payload ?? null),
      plainText: clipboardText(answer?.payload) });
    return answer;
  }

  async cut() {
    if (!this.entries.length) return null;
    await this.finishTextEdit();
    await this.copy();
    return this.act('cut');
  }

  async paste() {
    const doc = this.state.document;
    if (!doc) return null;
    await this.finishTextEdit();
    const read = await this.context.invoke('read_clipboard');
    const payload = clipboardPayload(read);
    const deck = this.activeDeck();
    const target = pasteTarget({ payload, primary: this.primary(), page: this.state.page, deck });
    let answer;
    if (payload) {
      answer = await this.context.commit('paste_selection', { payload, ...target });
      await this.selectIds(answer?.selectedNodeIds ?? []);
      return answer;
    }
    if (read?.imageData) {
      answer = await this.context.commit('insert_image', { parent: target.parent, data: read.imageData,
        filename: 'Pasted image' });
      await this.selectIds(answer?.selectedNodeIds ?? Object.values(answer?.handles ?? {}));
      return answer;
    }
    const text = typeof read?.text === 'string' ? read.text : '';
    if (!text) return null;
    answer = await this.context.commit('apply_operations', { operations: [{ op: 'insert', parent: target.parent,
      node: pastedTextNode(text), handle: PASTED_TEXT_HANDLE }] });
    const created = answer?.handles?.[PASTED_TEXT_HANDLE];
    await this.selectIds(created ? [created] : []);
    return answer;
  }

  // The deck the decks panel has active, if any.
  activeDeck() {
    const decks = (this.context.features ?? []).find((feature) => 'activeDeck' in feature);
    return decks?.activeDeck ?? null;
  }

  // Select all: the selected element's siblings, else in slide view every unlocked element of
  // the slide, else every slide.
  async selectAll() {
    const primary = this.primary();
    if (primary && primary.path !== primary.rootId) {
      const records = await this.records(primary.rootId);
      const siblings = records.filter((record) => record.parent === primary.record.parent && !record.locked);
      return this.select(this.withAncestors(siblings.map((record) => this.entryFor(primary.rootId, record)), records));
    }
    if (this.state.solo && this.state.page) {
      const rootId = this.state.page.id;
      const records = await this.records(rootId);
      return this.select(this.withAncestors(records.filter((record) => record.parent && !record.locked)
        .map((record) => this.entryFor(rootId, record)), records));
    }
    return this.select((this.state.scene?.nodes ?? []).filter((node) => !node.locked)
      .map((node) => ({ ...this.entryFor(node.id, null), ancestors: [] })));
  }

  // Whether a clipboard event is the canvas's: a document is shown and the focus is on the
  // canvas or the page itself, not in a field.
  clipboardTarget(event) {
    if (!this.state.document || this.state.modal || this.hasDraft() || onFormField(event.target)) return false;
    const target = event.target;
    return !target || target === globalThis.document?.body || Boolean(this.context.view.viewport()?.contains(target));
  }

  key(event) {
    if (event.defaultPrevented || event.isComposing || !this.state.document || this.state.modal
        || this.hasDraft() || onFormField(event.target)) return;
    const viewport = this.context.view.viewport();
    const target = event.target;
    const onCanvas = !target || target === globalThis.document?.body || viewport?.contains(target);
    if (!onCanvas) return;
    const fail = (promise) => Promise.resolve(promise).catch((error) => this.context.showError(messageOf(error)));
    if (event.key === 'Escape') {
      if (this.gesture) this.cancel();
      else if (this.entries.length > 1) this.clear();
      return;
    }
    if (command(event) && !event.altKey) {
      const key = String(event.key).toLowerCase();
      const run = { c: () => this.copy(), x: () => this.cut(), v: () => this.paste(), a: () => this.selectAll() }[key];
      if (run && !event.shiftKey) {
        event.preventDefault();
        fail(run());
      }
      return;
    }
    if ((event.key === 'Delete' || event.key === 'Backspace') && this.entries.length) {
      event.preventDefault();
      fail(this.remove());
      return;
    }
    const arrows = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
    if (arrows[event.key] && this.entries.length > 1) {
      event.preventDefault();
      const step = event.shiftKey ? 10 : 1;
      fail(this.act('move', { dx: arrows[event.key][0] * step, dy: arrows[event.key][1] * step }));
    }
  }
}

