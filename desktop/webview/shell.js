// The presentation player: the slides of a deck, of a saved PDF export selection or of the whole
// document, one at a time over the whole window (or the whole screen), drawn by the document
// service as raster images at the window's resolution, with presenter notes, a black screen and
// keyboard control. The slide list comes from "get_presentation" and is loaded again after every
// change of the document, so a presentation follows edits made while it runs; the window's full
// screen state goes through the shell's "presentation_fullscreen", which keeps the window's
// frame out of the saved layout while presenting.

import { byId, el } from './dom.js';
import { isRevisionConflict, messageOf } from './service.js';
import { occupied, shownPages } from './state.js';

export const MIN_SCALE = 0.1;
export const MAX_SCALE = 4;
export const MAX_PIXEL_RATIO = 2;
export const IMAGE_CACHE_SIZE = 3;
export const CONTROLS_FADE_MS = 2500;
const DEFAULT_SLIDE = { width: 1920, height: 1080 };

export const MESSAGES = {
  removed: 'The deck or selection was removed. Choose a source to continue.',
  changed: 'The presentation changed. Choose Update slides to continue.',
  left: 'The current slide left this presentation. Choose Update slides to continue.',
  empty: 'This deck has no slides.',
  noneVisible: 'No visible slides remain. Choose another source.',
  refresh: 'Could not refresh the presentation. Choose Update slides to try again.',
  stale: 'Presentation changed. Refreshing…',
  noNotes: 'No notes for this slide.',
};

// The scale a slide is drawn at: it covers the window, at the screen's pixel ratio counted up to
// 2, within 0.1 and 4. A slide without a usable size counts as 1920 × 1080.
export function slideScale(slide, window, pixelRatio) {
  const size = (value, fallback) => (Number(value) > 0 ? Number(value) : fallback);
  const width = size(slide?.width, DEFAULT_SLIDE.width);
  const height = size(slide?.height, DEFAULT_SLIDE.height);
  const ratio = Math.min(Number(pixelRatio) > 0 ? Number(pixelRatio) : 1, MAX_PIXEL_RATIO);
  const scale = Math.max(window.width / width, window.height / height) * ratio;
  return Math.min(MAX_SCALE, Math.max(MIN_SCALE, Number.isFinite(scale) ? scale : 1));
}

const pdfSelections = (collections) =>
  (collections?.exportSelections ?? []).filter((selection) => (selection.format ?? 'pdf') === 'pdf');

// The name of a source in the document's collections, or null when it names nothing there.
export function sourceName(source, collections) {
  if (!source) return 'All slides';
  if (source.startsWith('deck:'))
    return (collections?.decks ?? []).find((deck) => deck.id === source.slice(5))?.name ?? null;
  if (source.startsWith('selection:'))
    return pdfSelections(collections).find((selection) => selection.id === source.slice(10))?.name ?? null;
  return null;
}

// The source list: all slides, each deck, each PDF selection; the current source, when it no
// longer exists, as a disabled entry under its old name (when known).
export function sourceOptions(collections, current, knownNames = new Map()) {
  const options = [{ value: '', label: 'All slides', disabled: false }];
  for (const deck of collections?.decks ?? [])
    options.push({ value: `deck:${deck.id}`, label: deck.name ?? deck.id, disabled: false });
  for (const selection of pdfSelections(collections))
    options.push({ value: `selection:${selection.id}`, label: selection.name ?? selection.id, disabled: false });
  if (current && !options.some((option) => option.value === current)) {
    const old = knownNames.get(current);
    options.push({ value: current, label: old ? `${old} (removed)` : 'Unavailable deck or selection', disabled: true });
  }
  return options;
}

// The presentation's source when it starts: the active deck (the only deck of a document with
// one, when none was chosen), else an export scope that names a deck or a PDF selection, else
// all slides.
export function startingSource(deckId, exportScope, decks = []) {
  if (deckId && decks.some((deck) => deck.id === deckId)) return `deck:${deckId}`;
  if (decks.length === 1) return `deck:${decks[0].id}`;
  if (typeof exportScope === 'string' && (exportScope.startsWith('deck:') || exportScope.startsWith('selection:')))
    return exportScope;
  return '';
}

// The keys of "get_presentation" that name the source.
export function sourceFields(source) {
  if (source.startsWith('deck:')) return { deckId: source.slice(5) };
  if (source.startsWith('selection:')) return { selectionId: source.slice(10) };
  return {};
}

// What a key does while presenting; null leaves the key to the page and the application (the
// application's own Q, W and S with Command or Control among them).
export function keyAction(event) {
  if (event.metaKey || event.ctrlKey || event.altKey) return null;
  switch (event.key) {
  case 'ArrowRight': case 'PageDown': case ' ': case 'Enter': return 'next';
  case 'ArrowLeft': case 'PageUp': case 'Backspace': return 'previous';
  case 'Home': return 'first';
  case 'End': return 'last';
  case 'b': case 'B': case '.': return 'black';
  case 'Escape': return 'leave';
  default: return null;
  }
}

// Moves asked for while the slide list loads, applied once it has arrived: a jump to the first or
// last slide, then a number of steps.
export class QueuedMoves {
  constructor() {
    this.clear();
  }

  clear() {
    this.jump = null;
    this.steps = 0;
  }

  add(move) {
    if (move === 'first' || move === 'last') {
      this.jump = move;
      this.steps = 0;
    } else this.steps += move === 'next' ? 1 : -1;
  }

  // The index to show in a list of `count` slides, starting from `index`.
  apply(index, count) {
    let at = index;
    if (this.jump === 'first') at = 0;
    if (this.jump === 'last') at = count - 1;
    at = Math.min(count - 1, Math.max(0, at + this.steps));
    this.clear();
    return at;
  }
}

// Slide images, at most three, keyed by revision, slide and scale; the oldest goes first.
export class ImageCache {
  constructor(size = IMAGE_CACHE_SIZE) {
    this.size = size;
    this.entries = new Map();
  }

  static key(revision, slideId, scale) {
    return JSON.stringify([revision, slideId, scale]);
  }

  get(key) {
    return this.entries.get(key);
  }

  put(key, value) {
    this.entries.delete(key);
    this.entries.set(key, value);
    while (this.entries.size > this.size) this.entries.delete(this.entries.keys().next().value);
  }

  clear() {
    this.entries.clear();
  }
}

// The slide's label: its name, else its heading, else "Slide {n}".
export function slideLabel(slide, index, page) {
  return slide?.name || page?.title || `Slide ${index + 1}`;
}

export const missingText = (count) => (count ? `${count} missing ${count === 1 ? 'slide' : 'slides'}` : '');

export class CanvasShell {
  constructor(context) {
    this.context = context;
    this.state = context.state;
    this.cache = new ImageCache();
    this.queued = new QueuedMoves();
    this.knownNames = new Map();
    this.active = false;
    this.entering = false;
    this.leaving = false;
    this.serial = 0;
    this.showSerial = 0;
    this.loading = false;
    this.switching = false;
    this.toggling = null;
    this.fullscreen = false;
    this.reset();
    this.onKey = (event) => this.key(event);
    this.onPointer = () => this.wake();
    // A window that changes size (into or out of full screen) shows the slide at its new scale.
    this.onResize = () => {
      if (this.active && !this.loading && this.plan?.slides.length && !this.hold) this.show(this.index);
    };
    context.addActions({
      present: () => this.enter({ fromStart: false }),
      'present-start': () => this.enter({ fromStart: true }),
    });
    context.listen('canvas-fullscreen-changed', (payload) => {
      if (this.active) this.showFullscreen(payload === true);
    });
    this.addPresentButton();
  }

  reset() {
    this.source = '';
    this.plan = null;
    this.index = 0;
    this.shownId = null;
    this.hold = null;
    this.notes = {};
    this.notesRevision = null;
    this.black = false;
    this.planKey = null;
    this.image = null;
    this.error = null;
  }

  addPresentButton() {
    const actions = byId('actions');
    if (!actions) return;
    this.presentButton = el('button', { type: 'button', id: 'present-button', text: 'Present', disabled: true,
      title: 'Present from the current slide', onclick: () => this.enter({ fromStart: false }).catch((error) =>
        this.context.showError(error)) });
    actions.append(this.presentButton);
  }

  documentShown() {
    if (this.presentButton) this.presentButton.disabled = !this.state.document;
    if (this.active && this.state.document?.documentId !== this.documentId) this.leave();
  }

  // After the page redrew for a changed document: the slide list is loaded again.
  sceneDrawn() {
    if (this.presentButton) this.presentButton.disabled = !this.state.document || this.state.review;
    if (!this.active || this.entering) return;
    if (this.state.document?.documentId !== this.documentId) {
      this.leave();
      return;
    }
    if (this.currentKey() !== this.planKey) this.loadPlan('change');
  }

  currentKey() {
    const doc = this.state.document;
    return JSON.stringify([doc?.documentId, doc?.revision, doc?.assetRevision ?? 0, this.source]);
  }

  collections() {
    return this.state.document?.collections ?? { decks: [], exportSelections: [] };
  }

  rememberNames() {
    const collections = this.collections();
    for (const option of sourceOptions(collections, ''))
      if (option.value) this.knownNames.set(option.value, option.label);
  }

  // Entering: the shell is told first, then the editor steps back and the slide list loads.
  async enter({ fromStart }) {
    const { state } = this;
    if (this.active || this.entering || this.leaving || !state.document) return;
    if (occupied(state) || state.modal) return;
    this.entering = true;
    try {
      this.reset();
      this.documentId = state.document.documentId;
      // The decks panel, when the page has one, holds the active deck and the export scope.
      const panel = this.context.decks;
      this.source = startingSource(panel?.activeDeck?.id ?? state.deckId, panel?.scope ?? state.exportScope,
        this.collections().decks ?? []);
      this.rememberNames();
      this.startId = fromStart ? null : state.page?.id ?? null;
      this.active = true;
      // Keys pressed before the slide list is in are kept for it.
      this.loading = true;
      state.presenting = true;
      this.build();
      let full = false;
      try {
        full = await this.context.invoke('presentation_fullscreen', { action: 'begin' });
      } catch (error) {
        this.showError(error);
      }
      this.showFullscreen(full === true);
      await this.loadPlan('enter');
    } finally {
      this.entering = false;
    }
  }

  // The player's elements over the editor, which becomes inert until the player leaves.
  build() {
    this.focusBefore = document.activeElement;
    const app = byId('app');
    if (app) app.inert = true;
    const button = (id, text, title, onclick) => el('button', { type: 'button', class: 'present-control',
      id, text, title, onclick: (event) => {
        event.stopPropagation();
        onclick();
      } });
    this.sourceList = el('select', { class: 'present-control', id: 'present-source', 'aria-label': 'Presentation source',
      onchange: () => this.chooseSource(this.sourceList.value) });
    this.counter = el('span', { class: 'present-counter', id: 'present-counter' });
    this.label = el('span', { class: 'present-label', id: 'present-label' });
    this.missing = el('span', { class: 'present-missing', id: 'present-missing' });
    this.notice = el('span', { class: 'present-notice', id: 'present-notice', role: 'alert' });
    this.notesButton = button('present-notes-button', 'Notes', 'Presenter notes', () => this.toggleNotes());
    this.blackButton = button('present-black', 'Black', 'Black screen (B)', () => this.toggleBlack());
    this.fullButton = button('present-fullscreen', 'Full screen', 'Full screen', () => this.toggleFullscreen());
    this.controls = el('div', { class: 'present-controls', id: 'present-controls' },
      button('present-previous', '‹', 'Previous slide', () => this.move('previous')),
      this.counter,
      button('present-next', '›', 'Next slide', () => this.move('next')),
      this.label, this.missing, this.notice, this.sourceList, this.notesButton, this.blackButton, this.fullButton,
      button('present-exit', 'Exit', 'Leave the presentation (Esc)', () => this.leave()));
    this.picture = el('img', { class: 'present-image', id: 'present-image', alt: '' });
    this.placeholder = el('p', { class: 'present-placeholder', id: 'present-placeholder' });
    this.holdText = el('span', { id: 'present-hold-text' });
    this.updateButton = el('button', { type: 'button', class: 'present-control', id: 'present-update',
      text: 'Update slides', onclick: (event) => {
        event.stopPropagation();
        this.loadPlan('update');
      } });
    this.holdBox = el('div', { class: 'present-hold', id: 'present-hold', role: 'status', hidden: true },
      this.holdText, this.updateButton);
    this.blackout = el('div', { class: 'present-black', id: 'present-blackout', hidden: true });
    this.stage = el('div', { class: 'present-stage', id: 'present-stage', onclick: () => this.move('next') },
      this.picture, this.placeholder, this.blackout);
    this.notesPanel = el('aside', { class: 'present-notes', id: 'present-notes', hidden: true });
    this.root = el('div', { class: 'presentation', id: 'presentation', role: 'dialog', 'aria-label': 'Presentation',
      tabindex: '-1' }, this.stage, this.holdBox, this.notesPanel, this.controls);
    document.body.append(this.root);
    window.addEventListener('keydown', this.onKey, true);
    window.addEventListener('resize', this.onResize);
    this.root.addEventListener('pointermove', this.onPointer);
    this.root.focus();
    this.wake();
    this.drawSources();
  }

  drawSources() {
    if (!this.sourceList) return;
    const options = sourceOptions(this.collections(), this.source, this.knownNames);
    this.sourceList.replaceChildren(...options.map((option) =>
      el('option', { value: option.value, text: option.label, disabled: option.disabled })));
    this.sourceList.value = this.source;
  }

  available(source) {
    return sourceName(source, this.collections()) !== null;
  }

  // Loading the slide list, on entering, after a change of the document or the source, and on
  // "Update slides". An answer to an older request is dropped.
  async loadPlan(reason) {
    if (!this.active) return;
    const { state } = this;
    const doc = state.document;
    if (!doc || doc.documentId !== this.documentId) {
      await this.leave();
      return;
    }
    this.rememberNames();
    this.drawSources();
    this.planKey = this.currentKey();
    if (!this.available(this.source) || (this.hold && reason === 'change')) {
      this.loading = false;
      this.queued.clear();
      this.setHold(this.available(this.source) ? MESSAGES.changed : MESSAGES.removed, this.available(this.source));
      return;
    }
    const serial = ++this.serial;
    const sourceChanged = reason === 'source';
    this.loading = true;
    this.switching = sourceChanged;
    let answer;
    try {
      answer = await this.context.request({ method: 'get_presentation', documentId: doc.documentId,
        ...sourceFields(this.source) });
    } catch (error) {
      if (serial !== this.serial || !this.active) return;
      this.loading = false;
      this.switching = false;
      this.queued.clear();
      if (this.shownId) {
        const text = messageOf(error);
        this.setHold(text.includes('No visible slides in this presentation') ? MESSAGES.noneVisible : MESSAGES.refresh,
          true);
      } else this.showPlaceholder(messageOf(error));
      return;
    }
    if (serial !== this.serial || !this.active) return;
    this.loading = false;
    this.switching = false;
    const slides = Array.isArray(answer?.slides) ? answer.slides : [];
    const shown = this.shownId;
    if (shown && !sourceChanged && reason === 'change' && !slides.some((slide) => slide.id === shown)) {
      this.queued.clear();
      this.setHold(MESSAGES.left, true);
      return;
    }
    this.plan = { slides, revision: answer.revision, missingNodeIds: answer.missingNodeIds ?? [] };
    this.hold = null;
    this.drawHold();
    this.missing.textContent = missingText(this.plan.missingNodeIds.length);
    await this.loadNotes(answer.revision);
    if (!slides.length) {
      this.queued.clear();
      this.shownId = null;
      this.showPlaceholder(MESSAGES.empty);
      this.counter.textContent = '0 / 0';
      this.label.textContent = '';
      return;
    }
    let at = -1;
    const wanted = reason === 'enter' ? this.startId : shown;
    if (wanted) at = slides.findIndex((slide) => slide.id === wanted);
    if (at < 0) at = sourceChanged || reason === 'enter' ? 0 : Math.min(this.index, slides.length - 1);
    at = this.queued.apply(at, slides.length);
    await this.show(at);
  }

  // The presenter notes of the document, read once per revision; none when they cannot be read.
  async loadNotes(revision) {
    if (this.notesRevision === revision) return;
    try {
      const studio = await this.context.request({ method: 'get_studio', documentId: this.documentId });
      this.notes = studio?.notes && typeof studio.notes === 'object' ? studio.notes : {};
    } catch {
      this.notes = {};
    }
    this.notesRevision = revision;
  }

  // An error while presenting: the page's banner lies under the player, so the player's
  // controls show it too (and show the controls).
  showError(error) {
    const text = this.context.showError(error);
    if (this.notice) this.notice.textContent = typeof text === 'string' ? text : messageOf(error);
    this.wake();
  }

  setHold(message, update) {
    this.hold = { message, update };
    this.drawHold();
  }

  drawHold() {
    if (!this.holdBox) return;
    this.holdBox.hidden = !this.hold;
    this.holdText.textContent = this.hold?.message ?? '';
    this.updateButton.hidden = !this.hold?.update;
  }

  showPlaceholder(text) {
    this.picture.hidden = true;
    this.placeholder.hidden = false;
    this.placeholder.textContent = text;
  }

  windowSize() {
    return { width: window.innerWidth, height: window.innerHeight };
  }

  // Showing slide i: its image at the window's scale (from the cache when drawn already), its
  // label, the counter and its notes; the next slide's image is prepared meanwhile.
  async show(index) {
    const slides = this.plan?.slides ?? [];
    if (!slides.length) return;
    this.index = Math.min(slides.length - 1, Math.max(0, index));
    const slide = slides[this.index];
    this.shownId = slide.id;
    const page = shownPages(this.state.document).find((candidate) => candidate.id === slide.id)
      ?? (this.state.document?.pages ?? []).find((candidate) => candidate.id === slide.id);
    this.label.textContent = slideLabel(slide, this.index, page);
    this.counter.textContent = `${this.index + 1} / ${slides.length}`;
    this.notesPanel.textContent = typeof this.notes[slide.id] === 'string' && this.notes[slide.id].trim()
      ? this.notes[slide.id] : MESSAGES.noNotes;
    const serial = ++this.showSerial;
    const plan = this.plan;
    try {
      const data = await this.slideImage(slide, plan);
      if (serial !== this.showSerial || !this.active) return;
      this.picture.src = `data:image/png;base64,${data}`;
      this.picture.alt = this.label.textContent;
      this.picture.dataset.slide = slide.id;
      this.picture.hidden = false;
      this.placeholder.hidden = true;
    } catch (error) {
      if (serial !== this.showSerial || !this.active) return;
      const text = messageOf(error);
      if (isRevisionConflict(error) || text === MESSAGES.stale) {
        // The document moved on: the page refreshes, and the slide list follows it.
        this.context.view.refresh?.();
        return;
      }
      this.showPlaceholder(text);
      return;
    }
    const next = slides[this.index + 1];
    if (next) this.slideImage(next, plan).catch(() => {});
  }

  async slideImage(slide, plan) {
    const scale = slideScale(slide, this.windowSize(), window.devicePixelRatio);
    const key = ImageCache.key(plan.revision, slide.id, scale);
    const cached = this.cache.get(key);
    if (cached) return cached;
    const answer = await this.context.request({ method: 'render_preview', documentId: this.documentId,
      nodeId: slide.id, expectedRevision: plan.revision, scale });
    if (answer?.revision !== plan.revision) throw new Error(MESSAGES.stale);
    this.cache.put(key, answer.data);
    return answer.data;
  }

  // A step or a jump; queued while the slide list loads (not while the source is switched).
  move(move) {
    if (!this.active) return;
    if (this.loading) {
      if (!this.switching) this.queued.add(move);
      return;
    }
    if (this.hold || !this.plan?.slides.length) return;
    const count = this.plan.slides.length;
    const at = { next: this.index + 1, previous: this.index - 1, first: 0, last: count - 1 }[move];
    if (at < 0 || at >= count || at === this.index) return;
    this.black = false;
    this.blackout.hidden = true;
    this.show(at);
  }

  chooseSource(source) {
    if (source === this.source) return;
    this.source = source;
    this.hold = null;
    this.drawHold();
    this.queued.clear();
    this.loadPlan('source');
  }

  toggleBlack() {
    this.black = !this.black;
    this.blackout.hidden = !this.black;
    this.blackButton.setAttribute('aria-pressed', String(this.black));
  }

  toggleNotes() {
    this.notesPanel.hidden = !this.notesPanel.hidden;
    this.notesButton.setAttribute('aria-pressed', String(!this.notesPanel.hidden));
  }

  showFullscreen(full) {
    this.fullscreen = full;
    if (!this.fullButton) return;
    this.fullButton.setAttribute('aria-pressed', String(full));
    this.fullButton.textContent = full ? 'Exit full screen' : 'Full screen';
  }

  // One full-screen request at a time; the shell's answer is the state shown.
  toggleFullscreen() {
    if (this.toggling) return this.toggling;
    this.toggling = this.context.invoke('presentation_fullscreen', { action: 'toggle' })
      .then((full) => this.showFullscreen(full === true))
      .catch((error) => this.showError(error))
      .finally(() => { this.toggling = null; });
    return this.toggling;
  }

  // The controls show on pointer movement and fade 2.5 s later, unless one of them has the focus.
  wake() {
    if (!this.controls) return;
    this.controls.classList.remove('faded');
    clearTimeout(this.fadeTimer);
    this.fadeTimer = setTimeout(() => {
      if (this.controls && !this.controls.contains(document.activeElement)) this.controls.classList.add('faded');
    }, CONTROLS_FADE_MS);
  }

  visibleControls() {
    return [...this.root.querySelectorAll('button, select')].filter((control) =>
      !control.hidden && !control.disabled && control.closest('[hidden]') === null);
  }

  key(event) {
    if (!this.active) return;
    if (event.key === 'Tab') {
      const controls = this.visibleControls();
      if (!controls.length) return;
      event.preventDefault();
      event.stopPropagation();
      const at = controls.indexOf(document.activeElement);
      const step = event.shiftKey ? -1 : 1;
      const next = at < 0 ? (event.shiftKey ? controls.length - 1 : 0) : (at + step + controls.length) % controls.length;
      controls[next].focus();
      this.wake();
      return;
    }
    const action = keyAction(event);
    if (!action) return;
    const target = event.target;
    // A focused control keeps the keys it answers itself: the list its arrows, a button Enter and Space.
    if (action !== 'leave' && target?.tagName === 'SELECT') return;
    if ((event.key === 'Enter' || event.key === ' ') && target?.tagName === 'BUTTON') return;
    event.preventDefault();
    event.stopPropagation();
    if (action === 'leave') this.leave();
    else if (action === 'black') this.toggleBlack();
    else this.move(action);
  }

  // Leaving: the editor comes back with the focus, the shell restores the window's frame, and the
  // last slide shown becomes the editor's current slide, since the next edit is often there.
  async leave() {
    if (!this.active || this.leaving) return;
    this.leaving = true;
    const last = this.shownId;
    try {
      this.active = false;
      this.serial += 1;
      this.showSerial += 1;
      this.cache.clear();
      this.queued.clear();
      clearTimeout(this.fadeTimer);
      window.removeEventListener('keydown', this.onKey, true);
      window.removeEventListener('resize', this.onResize);
      this.loading = false;
      this.switching = false;
      this.root?.remove();
      this.root = null;
      this.controls = null;
      const app = byId('app');
      if (app) app.inert = false;
      this.state.presenting = false;
      this.reset();
      const back = this.focusBefore?.isConnected ? this.focusBefore : this.context.view.viewport();
      back?.focus?.();
      if (this.toggling) await this.toggling;
      try {
        await this.context.invoke('presentation_fullscreen', { action: 'end' });
      } catch (error) {
        this.context.showError(error);
      }
      const pages = shownPages(this.state.document);
      if (last && pages.some((page) => page.id === last) && last !== this.state.page?.id)
        this.context.view.choosePage(last);
    } finally {
      this.leaving = false;
    }
  }
}
