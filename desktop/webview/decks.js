// The decks panel and the export scope: lists the document's decks, creates, renames, refills and
// deletes them, moves a deck's slides, frames a deck on the canvas, and in the export panel
// chooses what an export covers (the current selection, a deck or a saved export selection),
// saves that choice and suggests the export's file name. Every change is an ordinary edit sent
// through the page's commit function, so the service checks it and every window sees it; the
// decks and saved exports shown are the document state's "collections" summary.

import { ask } from './dialog.js';
import { el } from './dom.js';
import { uuid } from './service.js';
import { baseName, clampZoom, slideOrder } from './state.js';

export const MAX_NAME_EDITS = 64;
export const MAX_DECK_NAME = 240;
export const SCALES = [0.5, 1, 2, 4];
export const PAPERS = [['legacy', 'Original'], ['letter', 'Letter'], ['a4', 'A4']];

export const newDeckId = () => `deck-${uuid()}`;
export const newExportId = () => `export-${uuid()}`;
export const plural = (count, one, many = `${one}s`) => `${count} ${count === 1 ? one : many}`;

// The slug of a text: NFKC, lower case, every run of anything but letters, digits, "_" and "-"
// as one "-", no "-" at either end; "document" when nothing is left.
export function slug(text) {
  const lowered = String(text ?? '').normalize('NFKC').toLowerCase();
  const joined = lowered.replace(/[^\p{L}\p{N}_-]+/gu, '-').replace(/^-+|-+$/g, '');
  return joined || 'document';
}

export function collectionsOf(document) {
  const summary = document?.collections ?? {};
  return {
    decks: Array.isArray(summary.decks) ? summary.decks : [],
    exportSelections: Array.isArray(summary.exportSelections) ? summary.exportSelections : [],
  };
}

// The slides: top-level frames that are not reusable components, in canvas order.
export function slidesOf(document) {
  return slideOrder((document?.pages ?? []).filter((page) => (page.type ?? 'frame') === 'frame' && !page.reusable));
}

export const enabledSlides = (document) => slidesOf(document).filter((page) => page.enabled !== false);

// The selected slides in the order they were selected: selection entries that are slides (an
// entry given as an object counts by its id, else by the slide it lies on).
export function selectedSlides(selection, document) {
  const slides = new Set(slidesOf(document).map((page) => page.id));
  const chosen = [];
  for (const entry of selection ?? []) {
    const id = typeof entry === 'string' ? entry
      : [entry?.id, entry?.nodeId, entry?.rootId].find((candidate) => slides.has(candidate));
    if (slides.has(id) && !chosen.includes(id)) chosen.push(id);
  }
  return chosen;
}

// The active deck: the one chosen while it exists, else the only deck, else none.
export function activeDeckOf(decks, chosenId) {
  return decks.find((deck) => deck.id === chosenId) ?? (decks.length === 1 ? decks[0] : null);
}

// The lines of the question before a deck is deleted: what happens to the deck, then to every
// saved export that names it.
export function deleteDeckLines(deck, decks, exportSelections) {
  const lines = [`${deck.name} will be removed from Decks. Its slides stay on the canvas.`];
  const nameOf = (id) => decks.find((other) => other.id === id)?.name ?? id;
  for (const saved of exportSelections) {
    if (Array.isArray(saved.deckIds) && saved.deckIds.includes(deck.id)) {
      const others = saved.deckIds.filter((id) => id !== deck.id).map(nameOf);
      lines.push(others.length ? `${saved.name} will export ${others.join(', ')} only.`
        : `${saved.name} will export the remaining slides as one PDF.`);
    } else if (saved.deckId === deck.id) {
      lines.push(`${saved.name} will keep the current slides as a fixed list.`);
    }
  }
  return lines;
}

export const refersTo = (saved, deckId) => saved.deckId === deckId
  || (Array.isArray(saved.deckIds) && saved.deckIds.includes(deckId));

// The deck's new slide list for "replace" (the selection) or "add" (the deck, then the selected
// slides not yet in it); null when nothing would change.
export function refilledSlides(deck, selected, how) {
  const next = how === 'replace' ? [...selected]
    : [...deck.nodeIds, ...selected.filter((id) => !deck.nodeIds.includes(id))];
  const same = next.length === deck.nodeIds.length && next.every((id, index) => id === deck.nodeIds[index]);
  return same ? null : next;
}

// The scope text: "" (the current selection), "deck:{id}" or "selection:{id}", or "" when it
// names nothing that exists.
export function settledScope(scope, { decks, exportSelections }) {
  if (scope?.startsWith('deck:') && decks.some((deck) => `deck:${deck.id}` === scope)) return scope;
  if (scope?.startsWith('selection:') && exportSelections.some((saved) => `selection:${saved.id}` === scope))
    return scope;
  return '';
}

function scopeParts(scope, collections) {
  if (scope.startsWith('deck:')) return { deck: collections.decks.find((deck) => `deck:${deck.id}` === scope) };
  if (scope.startsWith('selection:'))
    return { saved: collections.exportSelections.find((saved) => `selection:${saved.id}` === scope) };
  return {};
}

// The slides of the current selection for an export: the selected slides in canvas order; in
// slide view the slide in view; with nothing selected, the current slide.
export function selectionForExport({ document, selection, page, solo }) {
  if (solo && page) return [page.id];
  const chosen = new Set(selectedSlides(selection, document));
  const ordered = slidesOf(document).filter((slide) => chosen.has(slide.id)).map((slide) => slide.id);
  if (ordered.length) return ordered;
  return page ? [page.id] : [];
}

// The export request of a scope, without the document's own keys.
export function exportRequestOf({ scope, collections, slides, all, format, paper, scale, changed, document }) {
  const { deck, saved } = scopeParts(scope, collections);
  if (saved) return changed ? { selectionId: saved.id, format, paper, scale } : { selectionId: saved.id };
  if (deck) return { deckId: deck.id, format, paper, scale };
  if (all) return { nodeIds: enabledSlides(document).map((page) => page.id), format, paper, scale };
  return { nodeIds: slides, format, paper, scale };
}

// The stem of the suggested file name.
export function suggestedStem({ scope, collections, slides, all, format, document }) {
  const { deck, saved } = scopeParts(scope, collections);
  const documentSlug = slug(baseName(document?.path ?? '') || 'document');
  if (saved) return slug(saved.name).replace(new RegExp(`-${format}$`), '') || 'document';
  if (all) return documentSlug;
  const ids = deck ? deck.nodeIds.filter((id) => slidesOf(document).some((page) => page.id === id)) : slides;
  if (ids.length === 1) {
    const name = slidesOf(document).find((page) => page.id === ids[0])?.name;
    return name ? slug(name) : 'slide';
  }
  if (ids.length > 1) {
    for (const candidate of collections.decks) {
      const positions = ids.map((id) => candidate.nodeIds.indexOf(id));
      if (positions.some((position) => position < 0)) continue;
      positions.sort((a, b) => a - b);
      if (positions.every((position, index) => index === 0 || position === positions[index - 1] + 1))
        return `${slug(candidate.name)}-slides-${positions[0] + 1}-${positions.at(-1) + 1}`;
    }
    return `${documentSlug}-selected-${ids.length}-slides`;
  }
  return documentSlug;
}

// The saved export that the panel's choices make, by the order of precedence of its scope.
export function savedExportOf({ id, name, deckIds, chosen, deck, slides, format, paper, scale }) {
  const selection = { id, name, deckId: null, nodeIds: null, format, paper, scale };
  // A batch of named decks is written as separate PDFs.
  if (deckIds?.length) return { ...selection, format: 'pdf', deckIds };
  if (chosen?.deckIds?.length) return { ...selection, format: 'pdf', deckIds: chosen.deckIds };
  if (deck) return { ...selection, deckId: deck.id };
  if (chosen?.deckId) return { ...selection, deckId: chosen.deckId };
  return { ...selection, nodeIds: slides };
}

// The file names a person typed, by scope key; the oldest goes first past 64.
export class NameEdits {
  constructor(limit = MAX_NAME_EDITS) {
    this.limit = limit;
    this.names = new Map();
  }

  get(key) { return this.names.get(key); }

  set(key, name) {
    this.names.delete(key);
    this.names.set(key, name);
    while (this.names.size > this.limit) this.names.delete(this.names.keys().next().value);
  }

  clear() { this.names.clear(); }
}

// A question of the panels: the page's question in the panels' own dialog.
export function askPanel(options) {
  return ask({ ...options, id: 'panel-dialog', className: 'dialog panel-dialog', fieldProps: { class: 'panel-field' } });
}

// The rail beside the canvas that the panels share; made once.
export function panelRail() {
  let rail = document.getElementById('panel-rail');
  if (!rail) {
    rail = el('aside', { class: 'panel-rail', id: 'panel-rail' });
    const panes = document.querySelector('#workspace .panes') ?? document.getElementById('workspace') ?? document.body;
    panes.append(rail);
  }
  return rail;
}

const selectionKey = (scope) => `selection:${scope}`;

export class CanvasDecks {
  constructor(context) {
    this.context = context;
    this.state = context.state;
    this.activeId = null;
    this.selectedIndex = null;
    this.scope = '';
    this.changed = false;
    this.paper = 'legacy';
    this.scale = 2;
    this.names = new NameEdits();
    this.shownDocument = null;
    context.decks = this;
    this.build();
    // The current slide and the selection change without the document changing: after any click
    // or key, the file name and the buttons that depend on them are brought up to date.
    const soon = () => setTimeout(() => this.refreshChoices(), 0);
    for (const kind of ['click', 'pointerup', 'keyup']) document.addEventListener(kind, soon);
    context.addActions({
      'new-deck': () => this.newDeck(),
      'rename-deck': () => this.renameDeck(),
      'delete-deck': () => this.deleteDeck(),
    });
  }

  // The panel's elements, made once; their content is drawn from the document state.
  build() {
    const rail = panelRail();
    const button = (id, text, action) => el('button', { type: 'button', id, text,
      onclick: () => Promise.resolve().then(action).catch((error) => this.context.showError(error)) });
    this.list = el('ol', { class: 'deck-list', id: 'deck-list' });
    this.deckSlides = el('ol', { class: 'deck-slides', id: 'deck-slides' });
    this.panel = el('section', { class: 'panel decks-panel', id: 'decks-panel' },
      el('h2', { text: 'Decks' }), this.list,
      el('div', { class: 'panel-buttons' },
        button('new-deck-button', 'New deck', () => this.newDeck()),
        button('rename-deck-button', 'Rename', () => this.renameDeck()),
        button('replace-deck-button', 'Replace slides', () => this.refill('replace')),
        button('add-deck-button', 'Add slides', () => this.refill('add')),
        button('delete-deck-button', 'Delete', () => this.deleteDeck()),
        button('show-deck-button', 'Show deck', () => this.showDeck())),
      this.deckSlides,
      el('div', { class: 'panel-buttons' },
        button('deck-up-button', 'Move up', () => this.moveSelected(-1)),
        button('deck-down-button', 'Move down', () => this.moveSelected(1))));
    this.scopeSelect = el('select', { id: 'export-scope', 'aria-label': 'Export scope',
      onchange: () => this.chooseScope(this.scopeSelect.value) });
    this.formatSelect = el('select', { id: 'export-format', 'aria-label': 'Format',
      onchange: () => this.changeSetting('format', this.formatSelect.value) },
    el('option', { value: 'pdf', text: 'PDF' }), el('option', { value: 'png', text: 'PNG' }));
    this.paperSelect = el('select', { id: 'export-paper', 'aria-label': 'Paper',
      onchange: () => this.changeSetting('paper', this.paperSelect.value) },
    ...PAPERS.map(([value, text]) => el('option', { value, text })));
    this.scaleSelect = el('select', { id: 'export-scale', 'aria-label': 'Scale',
      onchange: () => this.changeSetting('scale', Number(this.scaleSelect.value)) });
    this.filename = el('input', { type: 'text', id: 'export-filename', 'aria-label': 'File name',
      oninput: () => this.names.set(this.scopeKey(), this.filename.value) });
    this.selectionName = el('input', { type: 'text', id: 'export-selection-name', 'aria-label': 'Selection name',
      placeholder: 'Selection name' });
    this.exportPanel = el('section', { class: 'panel export-panel', id: 'export-panel' },
      el('h2', { text: 'Export' }),
      el('label', { text: 'Scope' }, this.scopeSelect),
      el('div', { class: 'panel-row' }, this.formatSelect, this.paperSelect, this.scaleSelect),
      el('label', { text: 'File name' }, this.filename),
      el('div', { class: 'panel-row' }, this.selectionName,
        button('save-selection-button', 'Save selection', () => this.saveSelection()),
        button('update-selection-button', 'Update slides', () => this.updateSelectionSlides()),
        button('remove-selection-button', 'Remove', () => this.removeSelection())));
    rail.append(this.panel, this.exportPanel);
  }

  get document() { return this.state.document; }

  get collections() { return collectionsOf(this.state.document); }

  get activeDeck() { return activeDeckOf(this.collections.decks, this.activeId); }

  get format() { return this.state.format === 'png' ? 'png' : 'pdf'; }

  documentShown() {
    if (this.shownDocument !== this.document?.documentId) {
      this.shownDocument = this.document?.documentId ?? null;
      Object.assign(this, { activeId: null, selectedIndex: null, scope: '', changed: false });
      this.names.clear();
    }
    this.draw();
  }

  sceneDrawn() { this.draw(); }

  // The panel's choices in the window's saved view, and back from it.
  viewFields() {
    return { deckId: this.activeDeck?.id ?? null, exportScope: this.scope || null };
  }

  viewRestored(view) {
    if (typeof view?.deckId === 'string') this.activeId = view.deckId;
    if (typeof view?.exportScope === 'string') this.scope = settledScope(view.exportScope, this.collections);
    this.draw();
  }

  // A choice of the panel changed: the window's view is remembered again.
  chose() {
    this.draw();
    this.context.view.rememberViewSoon();
  }

  // The action may go on: no unfinished draft or question, and the same document still shown.
  mayAct(documentId) {
    return !this.state.modal && Boolean(this.document) && (!documentId || this.document.documentId === documentId);
  }

  async commitOperation(operation) {
    return this.context.commit('apply_operations', { operations: [operation] });
  }

  async newDeck() {
    if (!this.mayAct()) return;
    const documentId = this.document.documentId;
    const slides = selectedSlides(this.state.selection, this.document);
    if (!slides.length) throw new Error('Select the slides to include.');
    const { choice, value } = await askPanel({ state: this.state, title: 'New deck', field: 'Deck name',
      maxLength: MAX_DECK_NAME, buttons: [{ label: 'Cancel', value: null }, { label: 'Create', value: 'create' }] });
    if (choice !== 'create' || !this.mayAct(documentId)) return;
    const id = newDeckId();
    await this.commitOperation({ op: 'set_deck', deck: { id, name: value, nodeIds: slides } });
    this.activeId = id;
    this.chose();
  }

  // A deck of every enabled slide in canvas order, for a page that needs an explicit order.
  async firstDeck() {
    if (!this.document || this.collections.decks.length) return this.activeDeck;
    const id = newDeckId();
    const name = baseName(this.document.path ?? '') || 'Slides';
    await this.commitOperation({ op: 'set_deck',
      deck: { id, name, nodeIds: enabledSlides(this.document).map((page) => page.id) } });
    this.activeId = id;
    this.draw();
    return this.activeDeck;
  }

  async renameDeck() {
    const deck = this.activeDeck;
    if (!deck || !this.mayAct()) return;
    const documentId = this.document.documentId;
    const { choice, value } = await askPanel({ state: this.state, title: 'Rename deck', field: 'Deck name',
      value: deck.name, maxLength: MAX_DECK_NAME,
      buttons: [{ label: 'Cancel', value: null }, { label: 'Rename', value: 'rename' }] });
    if (choice !== 'rename' || !value.trim() || value === deck.name || !this.mayAct(documentId)) return;
    await this.commitOperation({ op: 'set_deck', deck: { id: deck.id, name: value, nodeIds: deck.nodeIds } });
  }

  async refill(how) {
    const deck = this.activeDeck;
    if (!deck || !this.mayAct()) return;
    const documentId = this.document.documentId;
    const selected = selectedSlides(this.state.selection, this.document);
    if (!selected.length) throw new Error('Select the slides to include.');
    const next = refilledSlides(deck, selected, how);
    if (!next) return;
    const affected = this.collections.exportSelections.filter((saved) => refersTo(saved, deck.id));
    if (how === 'replace' || affected.length) {
      const names = new Map(slidesOf(this.document).map((page) => [page.id, page.name || page.id]));
      const leaving = deck.nodeIds.filter((id) => !next.includes(id)).map((id) => names.get(id) ?? id);
      const lines = [`${deck.name} will contain ${plural(next.length, 'slide')}.`];
      if (leaving.length) lines.push(['Slides leaving the deck stay on the canvas.', leaving]);
      if (affected.length) lines.push(['Saved export selections that will change', affected.map((saved) => saved.name)]);
      const title = how === 'replace' ? 'Replace slides?' : 'Add slides?';
      const { choice } = await askPanel({ state: this.state, title, lines,
        buttons: [{ label: 'Cancel', value: null }, { label: how === 'replace' ? 'Replace' : 'Add', value: how }] });
      if (choice !== how || !this.mayAct(documentId)) return;
    }
    await this.commitOperation({ op: 'set_deck', deck: { id: deck.id, name: deck.name, nodeIds: next } });
  }

  async deleteDeck() {
    const deck = this.activeDeck;
    if (!deck || !this.mayAct()) return;
    const documentId = this.document.documentId;
    const { decks, exportSelections } = this.collections;
    const { choice } = await askPanel({ state: this.state, title: 'Delete deck?',
      lines: deleteDeckLines(deck, decks, exportSelections),
      buttons: [{ label: 'Cancel', value: null }, { label: 'Delete', value: 'delete' }] });
    if (choice !== 'delete' || !this.mayAct(documentId)) return;
    await this.commitOperation({ op: 'remove_deck', id: deck.id });
    this.activeId = null;
    this.selectedIndex = null;
    this.chose();
  }

  // Moves the selected slide of the active deck by one place; the selection follows it.
  async moveSelected(step) {
    const deck = this.activeDeck;
    if (!deck || this.selectedIndex === null) return;
    await this.moveSlide(this.selectedIndex, this.selectedIndex + step);
  }

  async moveSlide(from, to) {
    const deck = this.activeDeck;
    if (!deck || !this.mayAct() || to < 0 || to >= deck.nodeIds.length || from === to) return;
    await this.context.commit('move_slide', { deckId: deck.id, target: deck.nodeIds[from], index: to });
    this.selectedIndex = to;
    this.draw();
  }

  // Frames the deck's slides on the whole canvas.
  showDeck(deck = this.activeDeck) {
    const nodes = (this.state.scene?.nodes ?? []).filter((node) => deck?.nodeIds.includes(node.id));
    if (!nodes.length) return;
    const left = Math.min(...nodes.map((node) => node.x));
    const top = Math.min(...nodes.map((node) => node.y));
    const width = Math.max(1, Math.max(...nodes.map((node) => node.x + node.width)) - left);
    const height = Math.max(1, Math.max(...nodes.map((node) => node.y + node.height)) - top);
    const view = this.context.view.viewportSize();
    const zoom = clampZoom(Math.min((view.width - 96) / width, (view.height - 120) / height));
    Object.assign(this.state, { solo: false, mode: 'scene', fit: false, zoom,
      panX: (view.width - width * zoom) / 2 - left * zoom, panY: (view.height - height * zoom) / 2 - top * zoom });
    this.context.view.drawScene();
    this.context.view.rememberViewSoon();
  }

  // Export scope.
  chooseScope(scope) {
    this.scope = settledScope(scope, this.collections);
    this.changed = false;
    const { deck, saved } = scopeParts(this.scope, this.collections);
    if (saved) {
      this.state.format = saved.format ?? 'pdf';
      this.paper = saved.paper ?? 'legacy';
      this.scale = Number(saved.scale ?? 2);
    } else if (deck) {
      this.state.format = 'pdf';
      this.paper = 'legacy';
    }
    this.chose();
    this.context.exportScopeChanged?.();
  }

  changeSetting(key, value) {
    if (key === 'format') this.state.format = value;
    else this[key] = value;
    if (this.scope.startsWith('selection:')) this.changed = true;
    this.draw();
    this.context.exportScopeChanged?.();
  }

  exportInput(all = false) {
    return { scope: all ? '' : this.scope, collections: this.collections, all, format: this.format,
      paper: this.paper, scale: this.scale, changed: this.changed, document: this.document,
      slides: selectionForExport(this.state) };
  }

  // What the export request of the scope holds besides the document's own keys.
  exportRequest({ all = false } = {}) { return exportRequestOf(this.exportInput(all)); }

  scopeKey(all = false) {
    const input = this.exportInput(all);
    const { saved } = scopeParts(input.scope, input.collections);
    const kind = all ? 'all' : input.scope.split(':')[0] || 'slides';
    const ids = all ? [] : exportRequestOf(input).nodeIds ?? [];
    return JSON.stringify([kind, saved?.id ?? this.scope, ids, input.format]);
  }

  suggestedFilename({ all = false } = {}) {
    return this.names.get(this.scopeKey(all)) ?? `${suggestedStem(this.exportInput(all))}.${this.format}`;
  }

  chosenFilename() {
    return this.suggestedFilename().trim() || `${suggestedStem(this.exportInput())}.${this.format}`;
  }

  refreshChoices() {
    if (!this.document || this.panel.hidden) return;
    if (document.activeElement !== this.filename) this.filename.value = this.suggestedFilename();
    const selected = selectedSlides(this.state.selection, this.document).length > 0;
    const active = this.activeDeck;
    document.getElementById('new-deck-button').disabled = !selected;
    document.getElementById('replace-deck-button').disabled = !(active && selected);
    document.getElementById('add-deck-button').disabled = !(active && selected);
  }

  exportLabel() {
    if (this.scope.startsWith('selection:')) return 'Export saved selection';
    if (this.scope.startsWith('deck:')) return 'Export deck';
    return 'Export selection';
  }

  async saveSelection({ deckIds, name: given } = {}) {
    if (!this.mayAct()) return;
    const name = String(given ?? this.selectionName.value).trim();
    if (!name) throw new Error('Enter a selection name.');
    const { deck, saved } = scopeParts(this.scope, this.collections);
    const selection = savedExportOf({ id: saved?.id ?? newExportId(), name, deckIds, chosen: saved, deck,
      slides: selectionForExport(this.state), format: this.format, paper: this.paper, scale: this.scale });
    await this.commitOperation({ op: 'set_export_selection', selection });
    this.scope = selectionKey(selection.id);
    this.changed = false;
    this.chose();
  }

  async removeSelection() {
    const { saved } = scopeParts(this.scope, this.collections);
    if (!saved || !this.mayAct()) return;
    await this.commitOperation({ op: 'remove_export_selection', id: saved.id });
    this.scope = '';
    this.chose();
  }

  async updateSelectionSlides() {
    const { saved } = scopeParts(this.scope, this.collections);
    if (!saved || !Array.isArray(saved.nodeIds) || !this.mayAct()) return;
    const slides = selectedSlides(this.state.selection, this.document);
    if (!slides.length) throw new Error('Select the slides to include.');
    const ordered = slidesOf(this.document).map((page) => page.id).filter((id) => slides.includes(id));
    await this.commitOperation({ op: 'set_export_selection', selection: { ...saved, nodeIds: ordered, deckId: null } });
  }

  // Drawing the panel from the document state.
  draw() {
    const doc = this.document;
    this.panel.hidden = !doc;
    this.exportPanel.hidden = !doc;
    if (!doc) return;
    const { decks, exportSelections } = this.collections;
    const active = this.activeDeck;
    this.list.replaceChildren(...decks.map((deck) => el('li', { class: deck.id === active?.id ? 'deck active' : 'deck' },
      el('button', { type: 'button', 'data-id': deck.id, 'aria-pressed': deck.id === active?.id ? 'true' : 'false',
        text: `${deck.name} · ${plural(deck.nodeIds.length, 'slide')}`,
        onclick: () => { this.activeId = deck.id; this.selectedIndex = null; this.chose(); } }))));
    if (!decks.length) this.list.append(el('li', { class: 'empty', text: 'No decks yet' }));
    const names = new Map(slidesOf(doc).map((page) => [page.id, page.name || page.id]));
    if (active && this.selectedIndex !== null && this.selectedIndex >= active.nodeIds.length) this.selectedIndex = null;
    this.deckSlides.replaceChildren(...(active?.nodeIds ?? []).map((id, index) => el('li', {
      class: index === this.selectedIndex ? 'deck-slide selected' : 'deck-slide', draggable: 'true',
      ondragstart: (event) => event.dataTransfer?.setData('text/plain', String(index)),
      ondragover: (event) => event.preventDefault(),
      ondrop: (event) => {
        event.preventDefault();
        const from = Number(event.dataTransfer?.getData('text/plain'));
        if (Number.isInteger(from)) this.moveSlide(from, index).catch((error) => this.context.showError(error));
      },
    }, el('button', { type: 'button', 'data-id': id, text: `${index + 1}. ${names.get(id) ?? `${id} (missing)`}`,
      onclick: () => { this.selectedIndex = index; this.draw(); } }))));
    const selected = selectedSlides(this.state.selection, doc).length > 0;
    for (const [id, enabled] of [['new-deck-button', selected], ['rename-deck-button', active],
      ['replace-deck-button', active && selected], ['add-deck-button', active && selected],
      ['delete-deck-button', active], ['show-deck-button', active],
      ['deck-up-button', active && this.selectedIndex > 0],
      ['deck-down-button', active && this.selectedIndex !== null && this.selectedIndex < active.nodeIds.length - 1]])
      document.getElementById(id).disabled = !enabled;
    this.drawExport(decks, exportSelections);
  }

  drawExport(decks, exportSelections) {
    this.scope = settledScope(this.scope, { decks, exportSelections });
    const option = (value, text) => el('option', { value, text });
    this.scopeSelect.replaceChildren(option('', 'Current selection'),
      decks.length ? el('optgroup', { label: 'Decks' }, ...decks.map((deck) => option(`deck:${deck.id}`, deck.name))) : null,
      exportSelections.length ? el('optgroup', { label: 'Saved selections' },
        ...exportSelections.map((saved) => option(`selection:${saved.id}`, saved.name))) : null);
    this.scopeSelect.value = this.scope;
    this.formatSelect.value = this.format;
    this.paperSelect.value = this.paper;
    const scales = SCALES.includes(this.scale) ? SCALES : [...SCALES, this.scale].sort((a, b) => a - b);
    this.scaleSelect.replaceChildren(...scales.map((scale) => option(String(scale), `${scale}×`)));
    this.scaleSelect.value = String(this.scale);
    if (document.activeElement !== this.filename) this.filename.value = this.suggestedFilename();
    const { saved } = scopeParts(this.scope, { decks, exportSelections });
    if (saved && document.activeElement !== this.selectionName) this.selectionName.value = saved.name;
    document.getElementById('update-selection-button').hidden = !Array.isArray(saved?.nodeIds);
    document.getElementById('remove-selection-button').hidden = !saved;
    this.context.exportLabelChanged?.(this.exportLabel());
  }
}
