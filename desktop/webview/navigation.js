// Moving around the canvas: panning with the hand tool, the space bar, the middle button or a
// touch; zooming with the wheel, a pinch, keys and the zoom menu; fitting everything or the
// selection; stepping from slide to slide. All of it changes only the page's transform (zoom
// and pan), after which the scene is positioned again and a new raster is asked for. Presses
// that pan are taken here before the selection sees them.

import { el } from './dom.js';
import { clampZoom, shownPages } from './state.js';

// A drag counts as moved after this many screen pixels.
export const MOVE_THRESHOLD_PX = 3;
// After a pan that moved, clicks on the canvas are swallowed this long, so the release does
// not select.
export const CLICK_SUPPRESSION_MS = 250;
// One wheel line in pixels.
export const WHEEL_LINE_PX = 16;
export const MIN_ZOOM_PERCENT = 0.001;
export const MAX_ZOOM_PERCENT = 6400;
export const ZOOM_PERCENT_ERROR = 'Enter a zoom from 0.001 to 6,400 percent.';
const FIT_MARGIN = 96;

// A wheel event's deltas in pixels: lines count 16 pixels, pages the viewport's height.
export function wheelPixels(event, viewportHeight) {
  const unit = event.deltaMode === 1 ? WHEEL_LINE_PX : event.deltaMode === 2 ? viewportHeight : 1;
  return { dx: (event.deltaX || 0) * unit, dy: (event.deltaY || 0) * unit };
}

// The zoom factor of a wheel step with Command or Control held: e^(−dy × 0.01), the exponent
// kept within −1 and 1 so one fast step never zooms by more than e.
export function wheelZoomFactor(deltaY) {
  return Math.exp(Math.min(1, Math.max(-1, -deltaY * 0.01)));
}

// The pan of a plain wheel step: against the deltas; with Shift and no horizontal delta, the
// vertical one pans horizontally (a mouse wheel reports only vertical steps).
export function wheelPan(view, { dx, dy }, shift) {
  if (shift && !dx) return { panX: view.panX - dy, panY: view.panY };
  return { panX: view.panX - dx, panY: view.panY - dy };
}

// The view zoomed by `factor` about the viewport point (x, y): the canvas point under it stays.
export function zoomAbout(view, x, y, factor) {
  return zoomTo(view, x, y, view.zoom * factor);
}

export function zoomTo(view, x, y, zoom) {
  const next = clampZoom(zoom);
  const canvasX = (x - view.panX) / view.zoom;
  const canvasY = (y - view.panY) / view.zoom;
  return { zoom: next, panX: x - canvasX * next, panY: y - canvasY * next };
}

// The view that shows `bounds` (canvas units: left, top, width, height) centred in a viewport,
// 48 pixels clear on each side.
export function fitBounds(bounds, viewport) {
  const zoom = clampZoom(Math.min(Math.max(1, viewport.width - FIT_MARGIN) / Math.max(1, bounds.width),
    Math.max(1, viewport.height - FIT_MARGIN) / Math.max(1, bounds.height)));
  return {
    zoom,
    panX: viewport.width / 2 - (bounds.left + bounds.width / 2) * zoom,
    panY: viewport.height / 2 - (bounds.top + bounds.height / 2) * zoom,
  };
}

// The zoom a percentage typed in the zoom menu asks for; anything outside 0.001 to 6400
// percent, or not a number, is refused.
export function zoomFromPercent(text) {
  const cleaned = String(text ?? '').trim().replace(/%$/, '').replace(/,/g, '').trim();
  const percent = cleaned === '' ? NaN : Number(cleaned);
  if (!Number.isFinite(percent) || percent < MIN_ZOOM_PERCENT || percent > MAX_ZOOM_PERCENT)
    throw new Error(ZOOM_PERCENT_ERROR);
  return percent / 100;
}

export const zoomLabel = (zoom) => `${Math.round(zoom * 100)}%`;

export const MAP_KEY = 'tessary.map';
export const MAP_WIDTH = 200;
export const MAP_HEIGHT = 120;

// The canvas map's mapping from canvas to map units: all slides fitted into 200 × 120, centred.
export function mapMapping(nodes) {
  if (!nodes.length) return null;
  const left = Math.min(...nodes.map((node) => node.x));
  const top = Math.min(...nodes.map((node) => node.y));
  const width = Math.max(1, Math.max(...nodes.map((node) => node.x + node.width)) - left);
  const height = Math.max(1, Math.max(...nodes.map((node) => node.y + node.height)) - top);
  const scale = Math.min(MAP_WIDTH / width, MAP_HEIGHT / height);
  return { scale, offsetX: (MAP_WIDTH - width * scale) / 2 - left * scale,
    offsetY: (MAP_HEIGHT - height * scale) / 2 - top * scale };
}

// The view centred on the canvas point under a map point, at the same zoom.
export function centredOnMap(mapping, point, view, viewport) {
  const x = (point.x - mapping.offsetX) / mapping.scale;
  const y = (point.y - mapping.offsetY) / mapping.scale;
  return { zoom: view.zoom, panX: viewport.width / 2 - x * view.zoom, panY: viewport.height / 2 - y * view.zoom };
}

// One pan under way: the pan follows the pointer one to one in screen pixels and counts as
// moved once the pointer travelled 3 pixels from the press.
export class PanDrag {
  constructor(pointer, view) {
    this.pointer = pointer;
    this.start = pointer;
    this.startPan = { panX: view.panX, panY: view.panY };
    this.moved = false;
  }

  move(point) {
    const dx = point.x - this.start.x;
    const dy = point.y - this.start.y;
    if (Math.hypot(dx, dy) >= MOVE_THRESHOLD_PX) this.moved = true;
    return { panX: this.startPan.panX + dx, panY: this.startPan.panY + dy };
  }
}

// The clicks that follow a pan: after a pan that moved, every click for 250 ms is swallowed; a
// pan that did not move leaves its click alone.
export class ClickGuard {
  constructor(now = () => Date.now()) {
    this.now = now;
    this.until = -Infinity;
  }

  panEnded(moved) {
    if (moved) this.until = this.now() + CLICK_SUPPRESSION_MS;
  }

  swallows() {
    return this.now() < this.until;
  }
}

// What a key does on the canvas, or null: slide stepping, tools and the zoom keys.
export function navigationKey(event) {
  const key = event.key;
  const command = event.metaKey || event.ctrlKey;
  if (key === 'PageDown' && !command) return 'next-slide';
  if (key === 'PageUp' && !command) return 'previous-slide';
  if (event.altKey) return null;
  if (command) {
    if (event.shiftKey && key !== '+') return null;
    if (key === '+' || key === '=') return 'zoom-in';
    if (key === '-') return 'zoom-out';
    if (key === '0') return 'zoom-actual';
    return null;
  }
  const code = event.code ?? '';
  if (event.shiftKey) {
    if (code === 'Digit1' || key === '!') return 'fit-all';
    if (code === 'Digit2' || key === '@') return 'fit-selection';
    if (key === '+') return 'zoom-in';
    return null;
  }
  const plain = { h: 'tool-hand', v: 'tool-select', f: 'fit-selection', 0: 'zoom-actual', '+': 'zoom-in',
    '=': 'zoom-in', '-': 'zoom-out' };
  return plain[String(key).toLowerCase()] ?? null;
}

// The slide after (step 1) or before (step −1) the current one in the order shown. When the
// slide in view was removed by someone else, its neighbours come from the order from before.
export function steppedSlide(pages, currentId, step, held = null) {
  const ids = pages.map((page) => page.id);
  if (!ids.length) return null;
  let index = ids.indexOf(currentId);
  if (index >= 0) return pages[Math.min(ids.length - 1, Math.max(0, index + step))] ?? null;
  if (held?.order) {
    const before = held.order.indexOf(currentId);
    const candidates = step > 0 ? held.order.slice(before + 1) : held.order.slice(0, Math.max(0, before)).reverse();
    for (const id of candidates) {
      index = ids.indexOf(id);
      if (index >= 0) return pages[index];
    }
  }
  return step > 0 ? pages[0] : pages.at(-1);
}

const onFormField = (target) => Boolean(target?.closest?.('input, textarea, select, [contenteditable="true"]'));

// The navigation of one window: built once with the page's context.
export class CanvasNavigation {
  constructor(context, { now = () => Date.now(), storage = globalThis.localStorage } = {}) {
    this.context = context;
    this.state = context.state;
    this.tool = 'select';
    this.space = false;
    this.pan = null;
    this.pinch = null;
    this.pressTaken = false;
    this.clicks = new ClickGuard(now);
    this.storage = storage;
    this.mapShown = storage?.getItem?.(MAP_KEY) === 'true';
    this.map = null;
    context.addActions({
      map: () => this.toggleMap(),
      'zoom-in': () => this.zoomCentre(1.25),
      'zoom-out': () => this.zoomCentre(0.8),
      'zoom-actual': () => this.zoomToCentre(1),
      'fit-all': () => this.fitAll(),
      'fit-selection': () => this.fitSelection(),
      'next-slide': () => this.step(1),
      'previous-slide': () => this.step(-1),
      'tool-hand': () => this.setTool('hand'),
      'tool-select': () => this.setTool('select'),
    });
    this.wire();
  }

  viewport() {
    return this.context.view.viewport();
  }

  // Whether the page takes navigation input now: a document's whole canvas with its scene, no
  // editing gesture.
  active() {
    return Boolean(this.state.document && this.state.scene && !this.state.gesture);
  }

  // Whether presses pan instead of selecting (the selection asks before it takes a press).
  panning() {
    return this.space || this.tool === 'hand' || Boolean(this.pan);
  }

  setTool(tool) {
    this.tool = tool;
    this.viewport()?.classList.toggle('hand-tool', tool === 'hand');
  }

  // The transform changed: position the scene, ask for a raster, remember the view.
  apply(view, { fit = false } = {}) {
    Object.assign(this.state, { zoom: view.zoom, panX: view.panX, panY: view.panY, fit });
    this.context.view.drawScene();
    for (const feature of this.context.features ?? []) feature.viewChanged?.();
    this.context.view.rememberViewSoon();
    this.drawZoomLabel();
    this.drawMap();
  }

  // The canvas map: every slide and the visible part of the canvas in 200 × 120 units, in a
  // corner of the viewport; hidden in slide view.
  toggleMap() {
    this.mapShown = !this.mapShown;
    this.storage?.setItem?.(MAP_KEY, this.mapShown ? 'true' : 'false');
    this.drawMap();
  }

  drawMap() {
    const viewport = this.viewport();
    if (!viewport) return;
    const nodes = this.state.scene?.nodes ?? [];
    const mapping = mapMapping(nodes);
    const shown = this.mapShown && Boolean(this.state.document) && !this.state.solo && Boolean(mapping);
    if (!shown) {
      this.map?.remove();
      this.map = null;
      return;
    }
    if (!this.map) {
      this.map = el('div', { class: 'canvas-map', id: 'canvas-map', role: 'img', 'aria-label': 'Canvas map' });
      viewport.append(this.map);
    }
    this.map.mapping = mapping;
    const box = (x, y, width, height) => ({ left: `${mapping.offsetX + x * mapping.scale}px`,
      top: `${mapping.offsetY + y * mapping.scale}px`, width: `${width * mapping.scale}px`,
      height: `${height * mapping.scale}px` });
    const { width, height } = this.context.view.viewportSize();
    const { zoom, panX, panY } = this.state;
    this.map.replaceChildren(
      ...nodes.map((node) => el('div', { class: node.id === this.state.page?.id ? 'map-slide current' : 'map-slide',
        style: box(node.x, node.y, node.width, node.height) })),
      el('div', { class: 'map-view', style: box(-panX / zoom, -panY / zoom, width / zoom, height / zoom) }));
  }

  viewChanged() {
    this.drawMap();
  }

  sceneDrawn() {
    this.drawMap();
  }

  documentShown() {
    this.drawMap();
  }

  current() {
    return { zoom: this.state.zoom, panX: this.state.panX, panY: this.state.panY };
  }

  centre() {
    const { width, height } = this.context.view.viewportSize();
    return { x: width / 2, y: height / 2 };
  }

  zoomCentre(factor) {
    const { x, y } = this.centre();
    this.apply(zoomAbout(this.current(), x, y, factor));
  }

  zoomToCentre(zoom) {
    const { x, y } = this.centre();
    this.apply(zoomTo(this.current(), x, y, zoom));
  }

  fitAll() {
    this.context.view.fitScene();
    this.apply(this.current(), { fit: true });
  }

  // Fits the selection's bounds, else the current slide's.
  fitSelection() {
    const selection = (this.context.features ?? []).find((feature) => feature.selectionBounds);
    let bounds = selection?.selectionBounds() ?? null;
    if (!bounds && this.state.page) {
      const node = (this.state.scene?.nodes ?? []).find((candidate) => candidate.id === this.state.page.id)
        ?? this.state.page;
      bounds = { left: node.x, top: node.y, width: node.width, height: node.height };
    }
    if (!bounds) return;
    this.apply(fitBounds(bounds, this.context.view.viewportSize()));
  }

  step(direction) {
    const pages = shownPages(this.state.document);
    const currentId = this.state.heldPage?.page?.id ?? this.state.page?.id;
    const next = steppedSlide(pages, currentId, direction, this.state.heldPage);
    if (!next) return;
    this.context.view.choosePage(next.id);
    if (!this.state.solo) this.reveal(next);
  }

  // On the whole canvas the view moves to centre a slide less than half of which is visible.
  reveal(page) {
    const node = (this.state.scene?.nodes ?? []).find((candidate) => candidate.id === page.id) ?? page;
    const { width, height } = this.context.view.viewportSize();
    const { zoom, panX, panY } = this.state;
    const left = Math.max(0, panX + node.x * zoom);
    const top = Math.max(0, panY + node.y * zoom);
    const right = Math.min(width, panX + (node.x + node.width) * zoom);
    const bottom = Math.min(height, panY + (node.y + node.height) * zoom);
    const visible = Math.max(0, right - left) * Math.max(0, bottom - top);
    if (visible >= 0.5 * node.width * node.height * zoom * zoom) return;
    this.apply({ zoom, panX: width / 2 - (node.x + node.width / 2) * zoom,
      panY: height / 2 - (node.y + node.height / 2) * zoom });
  }

  drawZoomLabel() {
    const label = document.getElementById('zoom-label');
    if (label) label.textContent = zoomLabel(this.state.zoom);
  }

  // The zoom menu: a field for a percentage, zoomed about the viewport's centre.
  openZoomMenu() {
    const existing = document.getElementById('zoom-menu');
    if (existing) {
      existing.remove();
      return;
    }
    const field = el('input', { type: 'text', id: 'zoom-field', 'aria-label': 'Zoom percentage',
      value: String(Math.round(this.state.zoom * 100)) });
    const error = el('p', { class: 'zoom-error', role: 'alert', hidden: true });
    const submit = (event) => {
      event.preventDefault();
      try {
        this.zoomToCentre(zoomFromPercent(field.value));
        menu.remove();
      } catch (failure) {
        error.textContent = failure.message;
        error.hidden = false;
      }
    };
    const item = (text, run) => el('button', { type: 'button', text, onclick: () => { run(); menu.remove(); } });
    const menu = el('form', { class: 'zoom-menu', id: 'zoom-menu', onsubmit: submit },
      el('label', { text: 'Zoom' }, field), error,
      item('Zoom in', () => this.zoomCentre(1.25)), item('Zoom out', () => this.zoomCentre(0.8)),
      item('Actual size', () => this.zoomToCentre(1)), item('Fit all', () => this.fitAll()),
      item('Fit selection', () => this.fitSelection()));
    field.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') menu.remove();
    });
    document.getElementById('zoom-label')?.after(menu);
    field.focus();
    field.select();
  }

  wire() {
    const viewport = this.viewport();
    if (!viewport) return;
    const label = document.getElementById('zoom-label');
    if (label) {
      label.setAttribute('role', 'button');
      label.tabIndex = 0;
      label.title = 'Zoom';
      label.addEventListener('click', () => this.openZoomMenu());
    }
    // A fitted view stays fitted when the viewport's size changes, whatever changed the layout
    // around it (a panel, a toolbar, the window).
    if (globalThis.ResizeObserver) {
      let size = null;
      new ResizeObserver(() => {
        const next = `${viewport.clientWidth}x${viewport.clientHeight}`;
        if (next === size) return;
        size = next;
        // Fitting again at the size it was fitted at changes nothing, so every new size refits.
        if (viewport.clientWidth && viewport.clientHeight && this.state.fit && this.active() && !this.state.drag)
          this.fitAll();
      }).observe(viewport);
    }
    viewport.addEventListener('pointerdown', (event) => this.press(event), true);
    viewport.addEventListener('pointermove', (event) => this.movePan(event));
    for (const end of ['pointerup', 'pointercancel', 'lostpointercapture'])
      viewport.addEventListener(end, (event) => this.endPan(event));
    viewport.addEventListener('click', (event) => {
      if (!this.clicks.swallows()) return;
      event.stopPropagation();
      event.preventDefault();
    }, true);
    viewport.addEventListener('wheel', (event) => this.wheel(event), { passive: false });
    viewport.addEventListener('gesturestart', (event) => this.pinchStart(event));
    viewport.addEventListener('gesturechange', (event) => this.pinchChange(event));
    viewport.addEventListener('gestureend', () => { this.pinch = null; });
    document.addEventListener('keydown', (event) => this.key(event));
    document.addEventListener('keyup', (event) => {
      if (event.key === ' ' || event.code === 'Space') this.space = false;
    });
    globalThis.addEventListener?.('blur', () => {
      this.space = false;
      this.finishPan();
    });
    document.addEventListener('visibilitychange', () => {
      if (document.hidden) this.finishPan();
    });
  }

  point(event) {
    const rect = this.viewport().getBoundingClientRect();
    return { x: event.clientX - rect.left, y: event.clientY - rect.top };
  }

  press(event) {
    // Whether the last press was a pan's: its click, when the pan did not move, is the selection's.
    this.pressTaken = false;
    if (!this.active() || this.state.solo || onFormField(event.target)) return;
    const left = event.button === 0;
    if (left && this.map?.contains(event.target)) {
      event.stopPropagation();
      event.preventDefault();
      this.pressTaken = true;
      this.pan = { id: event.pointerId, onMap: true, moved: true };
      this.viewport().setPointerCapture?.(event.pointerId);
      this.followMap(event);
      return;
    }
    const pans = event.button === 1 || (left && (this.tool === 'hand' || this.space || event.pointerType === 'touch'));
    if (!pans) return;
    event.stopPropagation();
    event.preventDefault();
    this.pressTaken = true;
    this.pan = new PanDrag(this.point(event), this.current());
    this.pan.id = event.pointerId;
    this.viewport().setPointerCapture?.(event.pointerId);
    this.viewport().classList.add('panning');
  }

  // On the map the view is centred on the canvas point under the pointer.
  followMap(event) {
    const rect = this.map.getBoundingClientRect();
    this.apply(centredOnMap(this.map.mapping, { x: event.clientX - rect.left, y: event.clientY - rect.top },
      this.current(), this.context.view.viewportSize()));
  }

  movePan(event) {
    if (!this.pan || event.pointerId !== this.pan.id) return;
    if (this.pan.onMap) {
      if (this.map) this.followMap(event);
      return;
    }
    const pan = this.pan.move(this.point(event));
    this.apply({ zoom: this.state.zoom, ...pan });
  }

  endPan(event) {
    if (!this.pan || event.pointerId !== this.pan.id) return;
    this.finishPan();
  }

  finishPan() {
    if (!this.pan) return;
    this.clicks.panEnded(this.pan.moved);
    this.pan = null;
    this.viewport()?.classList.remove('panning');
  }

  wheel(event) {
    if (!this.active() || this.state.solo || this.pan || this.pinch || onFormField(event.target)) return;
    event.preventDefault();
    const deltas = wheelPixels(event, this.context.view.viewportSize().height);
    if (event.ctrlKey || event.metaKey) {
      const { x, y } = this.point(event);
      this.apply(zoomAbout(this.current(), x, y, wheelZoomFactor(deltas.dy)));
      return;
    }
    this.apply({ zoom: this.state.zoom, ...wheelPan(this.current(), deltas, event.shiftKey) });
  }

  pinchStart(event) {
    if (!this.active() || this.state.solo) return;
    event.preventDefault();
    this.pinch = { zoom: this.state.zoom };
  }

  pinchChange(event) {
    if (!this.pinch) return;
    event.preventDefault();
    const { x, y } = this.point(event);
    this.apply(zoomTo(this.current(), x, y, this.pinch.zoom * (event.scale || 1)));
  }

  key(event) {
    if (event.defaultPrevented || event.isComposing || !this.state.document || this.state.gesture
        || this.state.modal || onFormField(event.target)) return;
    if (event.key === ' ' || event.code === 'Space') {
      if (!this.state.presenting) this.space = true;
      return;
    }
    const action = navigationKey(event);
    if (!action) return;
    // The zoom keys with Command or Control are the menu bar's accelerators.
    if (event.metaKey || event.ctrlKey) return;
    const target = event.target;
    const onCanvas = !target || target === document.body || target === this.viewport()
      || this.viewport()?.contains(target) || target.closest?.('#slides');
    if (!onCanvas) return;
    event.preventDefault();
    const run = {
      'next-slide': () => this.step(1), 'previous-slide': () => this.step(-1),
      'tool-hand': () => this.setTool('hand'), 'tool-select': () => this.setTool('select'),
      'fit-all': () => this.fitAll(), 'fit-selection': () => this.fitSelection(),
      'zoom-actual': () => this.zoomToCentre(1), 'zoom-in': () => this.zoomCentre(1.25),
      'zoom-out': () => this.zoomCentre(0.8),
    }[action];
    run?.();
  }
}
