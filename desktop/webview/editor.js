// The canvas editor: turns presses on the canvas into edits of one element. It lays out and
// draws nothing itself: it asks the service for the geometry of a root, hit-tests against it,
// previews a drag by asking the service to draw the canvas with the proposed operation, and
// commits one operation when the drag ends, at the revision the drag began at. It also resizes
// by handles, nudges with the arrow keys, and edits text in place with a draft that survives a
// conflicting change.

import { el } from './dom.js';
import {
  ARROWS, applyLinear, applyMatrix, corners, flowMoveOperation, hitTest, moveOperation, movedFrom, nudgeOperation,
} from './geometry.js';
import { resize } from './resize.js';
import { editingView, plainText, textPatch } from './rich-text.js';
import { isRevisionConflict, messageOf } from './service.js';

export const DOUBLE_CLICK_MS = 500;
export const DOUBLE_CLICK_PX = 5;
export const EDGES = Object.freeze(['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w']);

export const MESSAGES = Object.freeze({
  conflict: 'The document changed. Your draft is kept. Review the current text, then apply or cancel.',
  review: 'Review the current text, then apply or cancel your draft.',
  locked: 'This layer is locked. Cancel your draft or unlock the layer.',
  crop: 'Finish or cancel the crop first.',
  changedAgain: 'The document changed again. Try applying your draft again.',
  selectOther: 'Apply or cancel your changes before selecting another element.',
  removed: 'This element was removed. Copy your draft or discard it.',
  copied: 'Draft copied.',
});

// The shown document's identity as a cache key prefix: a change of any part empties the cache.
const stateKey = (doc) => (doc ? `${doc.documentId}:${doc.revision}:${doc.assetRevision ?? 0}` : null);
const hasParent = (node) => node?.parent !== null && node?.parent !== undefined;

function inTextField() {
  const active = document?.activeElement;
  return Boolean(active && (['INPUT', 'TEXTAREA', 'SELECT'].includes(active.tagName) || active.isContentEditable));
}

// A point of a record's own box for a handle edge: "n" is the middle of the top side, "se" the
// bottom-right corner.
function handlePoint(node, edge) {
  const width = Number(node.width) || 0;
  const height = Number(node.height) || 0;
  const x = edge.includes('w') ? 0 : edge.includes('e') ? width : width / 2;
  const y = edge.includes('n') ? 0 : edge.includes('s') ? height : height / 2;
  return { x, y };
}

export class CanvasEditor {
  constructor(context) {
    this.context = context;
    this.state = context.state;
    this.geometry = new Map();
    this.geometryState = null;
    this.fonts = [];
    this.gesture = null;
    this.draft = null;
    this.lastPress = null;
    this.target = null;
    this.space = false;
    this.overlay = null;
    this.editor = null;
    this.placedSelection = null;
    // The root each element path was last seen in, kept across revisions for the selection's paths.
    this.rootByPath = new Map();
    const viewport = context.view.viewport?.();
    if (!viewport) return;
    this.overlay = el('div', { class: 'editor-overlay', id: 'editor-overlay' });
    viewport.append(this.overlay);
    viewport.addEventListener('pointermove', (event) => this.hover(event));
    // Presses nobody else took: the editor picks the element under the pointer itself.
    document.addEventListener('pointerdown', (event) => this.unclaimedPress(event));
    window.addEventListener('pointermove', (event) => this.pointerMoved(event));
    window.addEventListener('pointerup', (event) => this.pointerReleased(event));
    window.addEventListener('pointercancel', (event) => this.pointerCancelled(event));
    document.addEventListener('keydown', (event) => this.keyDown(event));
    document.addEventListener('keyup', (event) => {
      if (event.key === ' ') this.space = false;
    });
    // A space bar let go of in another window never sends its key up here.
    window.addEventListener('blur', () => {
      this.space = false;
    });
    // The scene is drawn again after every change of the view: handles and the text editor follow.
    // The selection draws its outlines on the canvas whenever it changes: the handles follow it.
    const scene = viewport.querySelector('#scene');
    if (scene && window.MutationObserver) {
      new window.MutationObserver(() => this.place()).observe(scene, { childList: true });
      new window.MutationObserver(() => this.selectionMoved()).observe(viewport, { childList: true, subtree: true });
    }
    window.addEventListener('pointerup', () => setTimeout(() => this.selectionMoved(), 0));
  }

  // The page's moments.
  documentShown() {
    this.resetGeometry();
    this.closeDraft();
    this.cancelGesture();
    this.target = null;
    this.place();
  }

  sceneDrawn() {
    this.resetGeometry();
    this.place();
    if (this.draft) this.checkDraftTarget();
  }

  resetGeometry() {
    const key = stateKey(this.state.document);
    if (key !== this.geometryState) {
      this.geometry.clear();
      this.geometryState = key;
    }
  }

  // The "get_editor_geometry" answer of a root ({nodes, fonts, revision}) for the shown document,
  // asked once per document, revision and asset revision. An answer that arrives after the shown
  // state moved on fails with "Selection changed"; a failure leaves no entry behind.
  geometryFor(rootId) {
    this.resetGeometry();
    const doc = this.state.document;
    if (!doc) return Promise.reject(new Error('Open a document first.'));
    const shown = this.geometryState;
    const key = `${shown}:${rootId}`;
    const cached = this.geometry.get(key);
    if (cached) return cached.promise;
    const entry = { answer: null, promise: null };
    entry.promise = this.context.request({
      method: 'get_editor_geometry', documentId: doc.documentId, expectedRevision: doc.revision, nodeId: rootId,
    }).then((answer) => {
      if (stateKey(this.state.document) !== shown) throw new Error('Selection changed');
      entry.answer = answer;
      if (Array.isArray(answer?.fonts)) this.fonts = answer.fonts;
      if (this.rootByPath.size > 100_000) this.rootByPath.clear();
      for (const node of answer?.nodes ?? []) this.rootByPath.set(node.path, rootId);
      return answer;
    }).catch((error) => {
      if (this.geometry.get(key) === entry) this.geometry.delete(key);
      throw error;
    });
    // Asked ahead of a click, nobody may wait for it: a failure is then only a missing entry.
    entry.promise.catch(() => {});
    this.geometry.set(key, entry);
    return entry.promise;
  }

  // The finished geometry answer of a root, or null while none is at hand.
  cachedGeometry(rootId) {
    this.resetGeometry();
    return this.geometry.get(`${this.geometryState}:${rootId}`)?.answer ?? null;
  }

  recordOf(rootId, path) {
    return this.cachedGeometry(rootId)?.nodes?.find((node) => node.path === path) ?? null;
  }

  // Coordinates: screen (the viewport's pixels), canvas (the document's), root (a slide's own).
  rootPlace(rootId) {
    const node = (this.state.scene?.nodes ?? []).find((candidate) => candidate.id === rootId);
    return node ? { x: Number(node.x) || 0, y: Number(node.y) || 0 } : { x: 0, y: 0 };
  }

  screenPoint(event) {
    const rect = this.context.view.viewport().getBoundingClientRect();
    return { x: event.clientX - rect.left, y: event.clientY - rect.top };
  }

  canvasPoint(screen) {
    return { x: (screen.x - this.state.panX) / this.state.zoom, y: (screen.y - this.state.panY) / this.state.zoom };
  }

  rootPoint(rootId, screen) {
    const canvas = this.canvasPoint(screen);
    const place = this.rootPlace(rootId);
    return { x: canvas.x - place.x, y: canvas.y - place.y };
  }

  toScreen(rootId, point) {
    const place = this.rootPlace(rootId);
    return { x: this.state.panX + (place.x + point.x) * this.state.zoom,
      y: this.state.panY + (place.y + point.y) * this.state.zoom };
  }

  // The root under a canvas point: the topmost shown root whose box holds it.
  rootAt(canvas) {
    const nodes = this.state.scene?.nodes ?? [];
    const shown = this.state.solo && this.state.page ? nodes.filter((node) => node.id === this.state.page.id) : nodes;
    for (let i = shown.length - 1; i >= 0; --i) {
      const node = shown[i];
      if (canvas.x >= node.x && canvas.x <= node.x + node.width && canvas.y >= node.y && canvas.y <= node.y + node.height)
        return node.id;
    }
    return null;
  }

  // The one selected element, {rootId, path}, or null with none or several. The selection holds
  // paths, or entries with a "path" and their root's id.
  selectedOne() {
    const entries = this.state.selection ?? [];
    if (entries.length !== 1) return null;
    const entry = entries[0];
    const path = typeof entry === 'string' ? entry : entry?.path ?? entry?.id;
    if (!path) return null;
    let rootId = typeof entry === 'object' ? entry.rootId ?? entry.root ?? null : null;
    if (!rootId) rootId = this.selection()?.entries?.find((candidate) => candidate.path === path)?.rootId ?? null;
    if (!rootId && this.target?.path === path) rootId = this.target.rootId;
    if (!rootId) rootId = this.rootByPath.get(path) ?? null;
    return rootId ? { rootId, path } : null;
  }

  // Fetches a root's geometry ahead of a click on it.
  hover(event) {
    if (this.gesture || !this.state.document) return;
    const rootId = this.rootAt(this.canvasPoint(this.screenPoint(event)));
    if (rootId && !this.cachedGeometry(rootId)) this.geometryFor(rootId).catch(() => {});
  }

  // The other feature that keeps the canvas selection, when the page has one.
  selection() {
    return (this.context.features ?? []).find((feature) => feature !== this && typeof feature.primary === 'function')
      ?? null;
  }

  // The root of a geometry record: its own "rootId", itself for a root, else the root whose
  // cached geometry holds it or the selection's entry of its path.
  rootOf(record) {
    if (!record) return null;
    if (record.rootId) return record.rootId;
    if (!hasParent(record)) return record.path;
    const prefix = `${this.geometryState}:`;
    for (const [key, entry] of this.geometry) {
      if (key.startsWith(prefix) && entry.answer?.nodes?.some((node) => node === record || node.path === record.path))
        return key.slice(prefix.length);
    }
    const entries = this.selection()?.entries ?? [];
    return entries.find((entry) => entry.path === record.path)?.rootId ?? null;
  }

  // A press handed over by the selection, on the element `hit`: a geometry record, or
  // {rootId, node, edge} (with "edge" for a resize handle). Answers whether the editor took it;
  // it then owns the pointer until it is released.
  takePress(event, hit) {
    const node = hit?.node ?? hit?.record ?? (hit?.path ? hit : null);
    const rootId = hit?.rootId ?? this.rootOf(node);
    if (!rootId) return false;
    return this.startGesture(event, { rootId, node, edge: hit?.edge ?? null });
  }

  // A press on the canvas that no other part of the page claimed (it would have prevented its
  // default or started its own gesture). With the selection on the page, only a press that meets
  // an open text draft is the editor's.
  unclaimedPress(event) {
    const viewport = this.context.view.viewport();
    if (event.defaultPrevented || this.gesture || this.state.gesture || this.state.drag) return;
    if (!viewport.contains(event.target) || this.editor?.contains(event.target)) return;
    if (this.selection() && !this.draft) return;
    const navigation = (this.context.features ?? []).find((feature) => typeof feature.panning === 'function');
    if (navigation?.panning()) return;
    const rootId = this.rootAt(this.canvasPoint(this.screenPoint(event)));
    if (!rootId && !this.draft) return;
    this.startGesture(event, { rootId, node: null, edge: null, pickParent: event.altKey, own: true });
  }

  startGesture(event, { rootId, node, edge, pickParent = false, own = false }) {
    if (event.button !== 0 || this.state.busy || this.space || !this.state.document || this.state.modal) return false;
    if (this.draft) {
      if (this.draft.conflict || this.draft.removed) this.context.showError(MESSAGES.selectOther);
      else this.finishText().catch((error) => this.context.showError(error));
      event.preventDefault();
      return true;
    }
    const screen = this.screenPoint(event);
    const now = Date.now();
    const last = this.lastPress;
    const double = Boolean(last && last.rootId === rootId && now - last.time < DOUBLE_CLICK_MS
      && Math.hypot(screen.x - last.screen.x, screen.y - last.screen.y) < DOUBLE_CLICK_PX);
    this.lastPress = double ? null : { rootId, time: now, screen };
    const gesture = {
      pointerId: event.pointerId, rootId, screen, last: screen, start: this.rootPoint(rootId, screen),
      revision: this.state.document.revision, edge, shift: event.shiftKey, double, node, parent: null,
      nodes: [], moved: false, operation: null, own, ready: null,
    };
    this.gesture = gesture;
    this.state.gesture = true;
    event.preventDefault();
    this.context.view.viewport().setPointerCapture?.(event.pointerId);
    gesture.ready = this.geometryFor(rootId).then((answer) => {
      gesture.nodes = answer?.nodes ?? [];
      let hit = node ? gesture.nodes.find((record) => record.path === node.path) ?? node
        : hitTest(gesture.nodes, gesture.start, this.state.zoom);
      if (hit && pickParent && hasParent(hit)) hit = gesture.nodes.find((record) => record.path === hit.parent) ?? hit;
      gesture.node = hit;
      gesture.parent = hit && hasParent(hit) ? gesture.nodes.find((record) => record.path === hit.parent) ?? null : null;
      if (own && this.gesture === gesture) this.select(rootId, hit);
      if (gesture.moved && this.gesture === gesture) this.preview(gesture);
    }, (error) => {
      if (this.gesture === gesture) this.cancelGesture();
      if (messageOf(error) !== 'Selection changed') this.context.showError(error);
    });
    this.place();
    return true;
  }

  // The selection made by the editor's own presses: the element alone.
  select(rootId, node) {
    this.target = node ? { rootId, path: node.path } : null;
    this.state.selection = node ? [node.path] : [];
    this.place();
  }

  // The operation of the gesture with the pointer at `rootPoint`.
  operationFor(gesture, rootPoint) {
    const { node, parent } = gesture;
    if (!node || node.locked) return null;
    const delta = { x: rootPoint.x - gesture.start.x, y: rootPoint.y - gesture.start.y };
    if (gesture.edge) return resize({ node, parent, delta, edge: gesture.edge, shift: gesture.shift });
    if (node.positionMode === 'flow') return flowMoveOperation(gesture.nodes, node, parent, rootPoint);
    if (!hasParent(node) && this.state.solo) return null;
    return moveOperation(node, parent, delta, hasParent(node) ? null : this.rootPlace(gesture.rootId));
  }

  preview(gesture) {
    gesture.operation = this.operationFor(gesture, this.rootPoint(gesture.rootId, gesture.last));
    this.context.view.setPreview(gesture.operation ? [gesture.operation] : null);
  }

  pointerMoved(event) {
    const gesture = this.gesture;
    if (!gesture || event.pointerId !== gesture.pointerId) return;
    gesture.last = this.screenPoint(event);
    gesture.shift = event.shiftKey;
    if (!gesture.moved && !movedFrom(gesture.screen, gesture.last)) return;
    gesture.moved = true;
    if (gesture.node) this.preview(gesture);
  }

  endGesture() {
    const gesture = this.gesture;
    if (!gesture) return null;
    this.gesture = null;
    this.state.gesture = false;
    const viewport = this.context.view.viewport();
    if (viewport.hasPointerCapture?.(gesture.pointerId)) viewport.releasePointerCapture(gesture.pointerId);
    if (gesture.moved) this.context.view.setPreview(null);
    this.place();
    return gesture;
  }

  cancelGesture() {
    this.endGesture();
  }

  async pointerReleased(event) {
    const gesture = this.gesture;
    if (!gesture || event.pointerId !== gesture.pointerId) return;
    gesture.last = this.screenPoint(event);
    this.endGesture();
    await gesture.ready;
    if (!gesture.node) return;
    if (gesture.moved) {
      const operation = this.operationFor(gesture, this.rootPoint(gesture.rootId, gesture.last));
      if (!operation) return;
      try {
        await this.context.commit('apply_operations', { expectedRevision: gesture.revision, operations: [operation] });
      } catch (error) {
        this.context.showError(error);
      }
      return;
    }
    if (!gesture.double) return;
    if (gesture.node.kind === 'text') await this.editText(gesture.rootId, gesture.node.path);
    else this.openSlide(gesture.rootId);
  }

  pointerCancelled(event) {
    if (this.gesture && event.pointerId === this.gesture.pointerId) this.cancelGesture();
  }

  // The slide of a root in slide view; the selection stays.
  openSlide(rootId) {
    if (!(this.state.document?.pages ?? []).some((page) => page.id === rootId)) return;
    this.state.solo = true;
    this.state.mode = 'page';
    this.context.view.choosePage(rootId);
  }

  // Keys on the canvas: Escape cancels a gesture; with one element selected, the arrow keys nudge
  // it (or resize it from a focused handle), Escape selects its parent (or nothing at a root) and
  // Enter edits its text.
  keyDown(event) {
    if (event.defaultPrevented || event.isComposing) return;
    if (this.gesture) {
      if (event.key === 'Escape') {
        event.preventDefault();
        this.cancelGesture();
      }
      return;
    }
    if (event.key === ' ' && !inTextField()) this.space = true;
    if (inTextField() || this.state.modal || this.draft || !this.state.document) return;
    const viewport = this.context.view.viewport();
    const active = document.activeElement;
    if (active && active !== document.body && !viewport.contains(active)) return;
    const target = this.selectedOne();
    if (!target) return;
    const record = this.recordOf(target.rootId, target.path);
    if (!record) {
      this.geometryFor(target.rootId).catch(() => {});
      return;
    }
    const plain = !event.ctrlKey && !event.metaKey && !event.altKey;
    if (ARROWS[event.key] && plain) {
      event.preventDefault();
      const edge = active?.dataset?.edge;
      this.nudge(target.rootId, record, event.key, event.shiftKey, edge).catch((error) => this.context.showError(error));
    } else if (event.key === 'Escape' && plain && !event.shiftKey) {
      event.preventDefault();
      this.selectParent(target.rootId, record);
    } else if (event.key === 'Enter' && plain && !event.shiftKey && record.kind === 'text') {
      event.preventDefault();
      this.editText(target.rootId, record.path).catch((error) => this.context.showError(error));
    }
  }

  // The parent of the one selected element becomes the selection; at a root, nothing is selected.
  selectParent(rootId, node) {
    const nodes = this.cachedGeometry(rootId)?.nodes ?? [];
    const parent = hasParent(node) ? nodes.find((record) => record.path === node.parent) ?? null : null;
    const selection = this.selection();
    if (!selection) {
      this.select(rootId, parent);
      return;
    }
    if (parent) selection.select(selection.withAncestors([selection.entryFor(rootId, parent)], nodes));
    else selection.clear();
  }

  async nudge(rootId, node, key, shift, edge) {
    if (node.locked || this.state.busy) return;
    const nodes = this.cachedGeometry(rootId)?.nodes ?? [];
    const parent = hasParent(node) ? nodes.find((record) => record.path === node.parent) ?? null : null;
    let operation;
    if (edge) {
      const step = shift ? 10 : 1;
      const arrow = ARROWS[key];
      const delta = applyLinear(node.matrix ?? [1, 0, 0, 1, 0, 0], { x: arrow.x * step, y: arrow.y * step });
      operation = resize({ node, parent, delta, edge, shift: false });
    } else {
      if (!hasParent(node) && this.state.solo) return;
      operation = nudgeOperation(nodes, node, parent, key, { shift, rootPlace: this.rootPlace(rootId) });
    }
    if (operation) await this.context.commit('apply_operations', { operations: [operation] });
  }

  // Handles and the text editor over the canvas, placed for the present view.
  place() {
    this.placeHandles();
    this.placeEditor();
  }

  // Places the handles again when the selection is no longer the one they were placed for.
  selectionMoved() {
    if (JSON.stringify(this.state.selection ?? []) !== this.placedSelection) this.placeHandles();
  }

  placeHandles() {
    if (!this.overlay) return;
    this.placedSelection = JSON.stringify(this.state.selection ?? []);
    const target = this.gesture || this.draft ? null : this.selectedOne();
    const node = target ? this.recordOf(target.rootId, target.path) : null;
    // The root's geometry is asked for once when it is missing; an element it does not hold (one
    // removed meanwhile) simply has no handles.
    if (target && !node && this.state.document && !this.cachedGeometry(target.rootId)) {
      this.geometryFor(target.rootId).then(() => this.placeHandles(), () => {});
    }
    if (!node || node.locked || node.kind === 'group' || !hasParent(node)) {
      this.overlay.replaceChildren();
      return;
    }
    const { rootId } = target;
    // A handle that has the focus keeps it when the handles are drawn again after an edit.
    const focused = this.overlay.contains(document.activeElement) ? document.activeElement.dataset.edge : null;
    const handles = EDGES.map((edge) => {
      const point = this.toScreen(rootId, applyMatrix(node.matrix, handlePoint(node, edge)));
      const handle = el('div', { class: `resize-handle edge-${edge}`, 'data-edge': edge, tabindex: '0',
        role: 'button', 'aria-label': `Resize ${edge}`, style: { left: `${point.x}px`, top: `${point.y}px` } });
      handle.addEventListener('pointerdown', (event) => {
        event.stopPropagation();
        this.startGesture(event, { rootId, node, edge });
      });
      return handle;
    });
    this.overlay.replaceChildren(this.screenBox(rootId, node), ...handles);
    if (focused) handles.find((handle) => handle.dataset.edge === focused)?.focus();
  }

  // An element's box on screen: a box of its size on screen at its top-left corner, turned by its
  // rotation (a shear is not shown).
  screenBox(rootId, node) {
    const m = node.matrix ?? [1, 0, 0, 1, 0, 0];
    const zoom = this.state.zoom;
    const origin = this.toScreen(rootId, { x: m[4], y: m[5] });
    const width = (Number(node.width) || 0) * Math.hypot(m[0], m[1]) * zoom;
    const height = (Number(node.height) || 0) * Math.hypot(m[2], m[3]) * zoom;
    return el('div', { class: 'edit-outline', style: {
      left: `${origin.x}px`, top: `${origin.y}px`, width: `${width}px`, height: `${height}px`, transformOrigin: '0 0',
      transform: `rotate(${Math.atan2(m[1], m[0])}rad)`,
    } });
  }

  // The transform that carries a box of the element's own size onto the screen.
  screenTransform(rootId, node) {
    const m = node.matrix ?? [1, 0, 0, 1, 0, 0];
    const zoom = this.state.zoom;
    const origin = this.toScreen(rootId, { x: m[4], y: m[5] });
    return `matrix(${m[0] * zoom}, ${m[1] * zoom}, ${m[2] * zoom}, ${m[3] * zoom}, ${origin.x}, ${origin.y})`;
  }

  // Inline text editing.

  // Opens the text editor on a text element, given as its geometry record or as its root's id and
  // its path; on the canvas, small text is zoomed in on first.
  async editText(recordOrRoot, path = null, { onCanvas = true, added = false } = {}) {
    if (this.draft) return;
    const record = typeof recordOrRoot === 'object' ? recordOrRoot : null;
    const rootId = record ? this.rootOf(record) : recordOrRoot;
    const wanted = record ? record.path : path;
    if (!rootId || !wanted) return;
    const answer = await this.geometryFor(rootId);
    const node = answer?.nodes?.find((candidate) => candidate.path === wanted);
    if (!node || node.kind !== 'text' || !this.state.document || this.draft) return;
    const text = plainText(node.properties);
    this.draft = { rootId, path: wanted, text, original: text, revision: this.state.document.revision,
      conflict: false, removed: false, added, record: structuredClone(node), current: null, message: '' };
    this.state.draft = true;
    this.target = { rootId, path: wanted };
    if (onCanvas) this.zoomForText(rootId, node);
    this.openEditor();
  }

  zoomForText(rootId, node) {
    const root = (this.state.scene?.nodes ?? []).find((candidate) => candidate.id === rootId);
    if (!root) return;
    const place = this.rootPlace(rootId);
    const points = corners(node);
    const left = Math.min(...points.map((p) => p.x));
    const top = Math.min(...points.map((p) => p.y));
    const box = { x: place.x + left, y: place.y + top,
      width: Math.max(...points.map((p) => p.x)) - left, height: Math.max(...points.map((p) => p.y)) - top };
    const view = editingView({ zoom: this.state.zoom, viewport: this.context.view.viewportSize(),
      slide: { x: root.x, y: root.y, width: root.width, height: root.height }, box,
      fontSize: node.properties?.fontSize, textAlign: node.properties?.textAlign });
    if (!view) return;
    Object.assign(this.state, view, { fit: false });
    this.context.view.drawScene();
    this.context.view.rememberViewSoon();
  }

  openEditor() {
    const draft = this.draft;
    const viewport = this.context.view.viewport();
    const props = draft.record.properties ?? {};
    const field = el('textarea', { class: 'text-editor-field', 'aria-label': 'Text', spellcheck: 'true' });
    field.value = draft.text;
    Object.assign(field.style, {
      fontSize: `${Number(props.fontSize) > 0 ? Number(props.fontSize) : 14}px`,
      fontFamily: props.fontFamily ? `"${String(props.fontFamily).replace(/["\\]/g, '')}", sans-serif` : 'sans-serif',
      textAlign: ['left', 'center', 'right'].includes(props.textAlign) ? props.textAlign : 'left',
      color: typeof props.fill === 'string' ? props.fill : '#000000',
      background: draft.record.background ?? '#ffffff',
    });
    field.addEventListener('input', () => {
      draft.text = field.value;
    });
    field.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        this.finishText().catch((error) => this.context.showError(error));
      } else if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
        event.preventDefault();
        event.stopPropagation();
        this.finishText({ explicit: true }).catch((error) => this.context.showError(error));
      }
    });
    field.addEventListener('blur', (event) => {
      if (!this.draft || this.editor?.contains(event.relatedTarget)) return;
      this.finishText().catch((error) => this.context.showError(error));
    });
    const box = el('div', { class: 'text-editor' }, field);
    const bar = el('div', { class: 'text-editor-bar' });
    this.editor = el('div', { class: 'text-editing', id: 'text-editing' }, box, bar);
    this.editorParts = { field, box, bar };
    viewport.append(this.editor);
    this.drawEditorBar();
    this.placeEditor();
    this.overlay?.replaceChildren();
    field.focus();
    field.select();
  }

  drawEditorBar() {
    const draft = this.draft;
    if (!draft || !this.editorParts) return;
    const button = (text, action, className = '') => el('button', { type: 'button', class: className, text,
      onclick: () => Promise.resolve(action()).catch((error) => this.context.showError(error)) });
    const parts = [];
    if (draft.conflict && draft.current) {
      parts.push(el('div', { class: 'text-editor-current' },
        el('span', { class: 'text-editor-label', text: 'Current text' }),
        el('p', { class: 'text-editor-current-text', text: plainText(draft.current.properties) })));
    }
    if (draft.message) parts.push(el('p', { class: 'text-editor-message', role: 'status', text: draft.message }));
    const buttons = draft.removed
      ? [button('Copy draft', () => this.copyDraft()), button('Discard', () => this.cancelText())]
      : [button('Cancel', () => this.cancelText()),
        button(draft.conflict ? 'Apply draft' : 'Done', () => this.finishText({ explicit: true }), 'primary')];
    parts.push(el('div', { class: 'text-editor-buttons' }, ...buttons));
    this.editorParts.bar.replaceChildren(...parts);
  }

  placeEditor() {
    const draft = this.draft;
    if (!draft || !this.editorParts) return;
    const node = this.recordOf(draft.rootId, draft.path) ?? draft.current ?? draft.record;
    const { box, bar } = this.editorParts;
    box.style.width = `${Number(node.width) || 0}px`;
    box.style.height = `${Number(node.height) || 0}px`;
    box.style.transformOrigin = '0 0';
    box.style.transform = this.screenTransform(draft.rootId, node);
    const bottom = Math.max(...corners(node).map((point) => this.toScreen(draft.rootId, point).y));
    const left = Math.min(...corners(node).map((point) => this.toScreen(draft.rootId, point).x));
    bar.style.left = `${Math.max(0, left)}px`;
    bar.style.top = `${bottom + 6}px`;
  }

  closeDraft() {
    this.draft = null;
    this.state.draft = null;
    this.editorParts = null;
    this.editor?.remove();
    this.editor = null;
    this.placeHandles();
  }

  cancelText() {
    const draft = this.draft;
    if (!draft) return Promise.resolve();
    this.closeDraft();
    this.context.view.viewport().focus?.();
    if (!draft.added || draft.removed) return Promise.resolve();
    return this.context.commit('apply_operations', { operations: [{ op: 'delete', target: draft.path }] });
  }

  async copyDraft() {
    const draft = this.draft;
    if (!draft) return;
    await this.context.invoke('write_clipboard', { plainText: draft.text, payload: '' });
    this.context.showStatus(MESSAGES.copied);
  }

  setDraftMessage(text) {
    if (!this.draft) return;
    this.draft.message = text;
    this.drawEditorBar();
  }

  // Applies the draft: Done, Control-Enter, a click elsewhere or leaving the editor. Only an
  // explicit apply commits a draft in conflict.
  async finishText({ explicit = false } = {}) {
    const draft = this.draft;
    if (!draft || draft.finishing) return;
    if (this.editorParts) draft.text = this.editorParts.field.value;
    const refuse = (text) => {
      this.setDraftMessage(text);
      throw new Error(text);
    };
    if (this.state.cropping) refuse(MESSAGES.crop);
    if (draft.removed) refuse(MESSAGES.removed);
    const now = this.recordOf(draft.rootId, draft.path);
    if ((now ?? draft.record).locked) refuse(MESSAGES.locked);
    if (draft.conflict && !explicit) refuse(MESSAGES.review);
    const base = draft.conflict && draft.current ? draft.current : draft.record;
    if (draft.added && (draft.text === '' || draft.text === draft.original)) {
      draft.finishing = true;
      this.closeDraft();
      await this.context.commit('apply_operations', { operations: [{ op: 'delete', target: draft.path }] });
      return;
    }
    const patch = textPatch(base.properties, draft.text);
    if (!patch) {
      this.closeDraft();
      return;
    }
    if (draft.added && this.fitsOneLine(base)) patch.textGrowth = 'auto';
    if (draft.conflict && this.state.document?.revision !== draft.revision) {
      await this.markConflict(draft);
      refuse(MESSAGES.changedAgain);
    }
    draft.finishing = true;
    try {
      await this.context.commit('apply_operations', {
        expectedRevision: draft.revision,
        expectedNodes: { [draft.path]: base.editSignature ?? base.properties },
        operations: [{ op: 'update', target: draft.path, patch }],
      });
    } catch (error) {
      draft.finishing = false;
      if (this.draft !== draft) throw error;
      if (!isRevisionConflict(error)) {
        this.setDraftMessage(messageOf(error));
        throw error;
      }
      await this.markConflict(draft);
      this.setDraftMessage(MESSAGES.conflict);
      this.context.showStatus(MESSAGES.conflict);
      return;
    }
    if (this.draft === draft) {
      this.closeDraft();
      this.context.view.viewport().focus?.();
    }
  }

  // A new text box whose words fit on one line narrower than its width (at least 40), measured
  // in the editor's own font.
  fitsOneLine(node) {
    const field = this.editorParts?.field;
    if (!field || field.value.includes('\n')) return false;
    const probe = el('span', { text: field.value, style: { position: 'absolute', visibility: 'hidden',
      whiteSpace: 'pre', font: globalThis.getComputedStyle?.(field).font ?? '' } });
    this.editorParts.box.append(probe);
    const width = probe.getBoundingClientRect().width;
    probe.remove();
    return width <= Math.max(40, Number(node.width) || 0);
  }

  // The draft met a change of its element: it is kept, set against the shown revision, with the
  // element's current text beside it.
  async markConflict(draft) {
    draft.conflict = true;
    draft.revision = this.state.document?.revision ?? draft.revision;
    try {
      const answer = await this.geometryFor(draft.rootId);
      const current = answer?.nodes?.find((record) => record.path === draft.path) ?? null;
      if (current) draft.current = current;
      else draft.removed = true;
    } catch {
      // The current text stays unknown until the next refresh draws the scene again.
    }
    if (this.draft === draft) {
      this.drawEditorBar();
      this.placeEditor();
    }
  }

  // After a redraw: a draft whose element another actor removed stays on screen to be copied.
  checkDraftTarget() {
    const draft = this.draft;
    this.geometryFor(draft.rootId).then((answer) => {
      if (this.draft !== draft) return;
      const present = (answer?.nodes ?? []).some((record) => record.path === draft.path);
      if (!present && !draft.removed) {
        draft.removed = true;
        this.setDraftMessage(MESSAGES.removed);
      }
      this.placeEditor();
    }, () => {});
  }
}
