// The export checks, the export of the chosen scope, the portable copy, the export of named
// decks as separate PDFs and the proposals panel. The checks show what the service's export
// preflight found and fix a linked image in place; the proposals panel pages through the before
// and after images of a stored batch preview and applies it only while the comparison shown is
// the document as it is now.

import { el } from './dom.js';
import { messageOf } from './service.js';
import { askPanel, collectionsOf, panelRail, slug } from './decks.js';
import { fileName } from './state.js';

export const ROOT_LIMIT = 4;
export const PROPOSALS_INTERVAL_MS = 2000;
export const OUT_OF_DATE = 'This proposal is out of date: the document changed where it applies. '
  + 'Discard it, or ask the agent to propose again.';
export const COMPARISON_REFRESHED = 'The document changed. The comparison is up to date now. Check it, then apply.';

// A check that failed, shown as a report that is not ready.
export const failedReport = (error) => ({ ready: false, roots: [], assets: [], error: messageOf(error) });

// The notes of a deck export's plan or result about what it leaves out.
export function deckWarnings(answer) {
  const notes = [];
  const skipped = (answer?.skippedDecks ?? []).map((deck) => deck.deckName ?? deck.deckId);
  if (skipped.length) notes.push(`No visible slides in ${skipped.join(', ')}.`);
  for (const deck of answer?.missingSlides ?? []) {
    const count = deck.nodeIds?.length ?? 0;
    notes.push(`Skipped ${count} missing ${count === 1 ? 'slide' : 'slides'} in ${deck.deckName ?? deck.deckId}.`);
  }
  return notes;
}

// The skip notes of a report: the batch's own notes, then its missing slides.
export function skipNotes(report, batchWarnings = []) {
  const notes = [...batchWarnings];
  const missing = report?.missingNodeIds?.length ?? 0;
  if (missing) notes.push(`Skipped ${missing} missing ${missing === 1 ? 'slide' : 'slides'}.`);
  return notes;
}

// The summary line of a report.
export function checksSummary(report, notes = []) {
  if (report?.error) return 'Export blocked';
  const roots = report?.roots ?? [];
  if (report?.ready === false && !roots.length) return 'No visible slides selected';
  const blockers = roots.filter((root) => root.ready !== true).length;
  if (blockers) return `${blockers} export ${blockers === 1 ? 'blocker' : 'blockers'}`;
  const warnings = roots.reduce((count, root) => count + (root.warnings?.length ?? 0), 0);
  if (warnings) return `${warnings} layout ${warnings === 1 ? 'warning' : 'warnings'}`;
  if (notes.length) return 'Some slides or decks will be skipped';
  return 'Ready to export';
}

// Whether the checks panel opens on its own for a report.
export const needsAttention = (report, notes = []) => Boolean(report?.error) || notes.length > 0
  || (report?.roots ?? []).some((root) => root.ready !== true || root.warnings?.length)
  || (report?.ready === false);

export const missingImages = (report) => (report?.assets ?? []).filter((asset) => asset.status === 'missing');

// The last part of an image URL, for a person to recognise it.
export const lastPart = (url) => String(url ?? '').split(/[/\\]/).filter(Boolean).at(-1) ?? String(url ?? '');

// The line of the export status after a deck export.
export function deckExportStatus(answer) {
  const written = answer?.outputs?.length ?? 0;
  const notes = deckWarnings(answer);
  const head = `Exported ${written} ${written === 1 ? 'PDF' : 'PDFs'}`;
  return notes.length ? `${head}. ${notes.join(' ')}` : head;
}

export function exportStopped(written) {
  return written ? `Export stopped · ${written} ${written === 1 ? 'PDF' : 'PDFs'} saved` : 'Export stopped';
}

// The file-name field of a deck: the document's export name, else the summary's default, else
// one made from the deck's name.
export function deckFilename(document, deck) {
  const stored = document?.exportNames?.[deck.id] ?? document?.metadata?.tessary?.exportNames?.[deck.id];
  if (typeof stored === 'string') return stored;
  return deck.defaultFilename ?? `${slug(deck.name)}.pdf`;
}

// A proposal in the list: its title line and its slides line.
export function proposalTitle(preview) {
  const author = preview.actor === 'chat' ? 'Chat' : preview.actor === 'ui' ? 'You' : 'Agent';
  const count = Number(preview.operationCount ?? 0);
  const changes = count ? `${count} ${count === 1 ? 'change' : 'changes'}` : null;
  return [preview.label || 'Proposed edit', author, changes].filter(Boolean).join(' · ');
}

export function proposalSlides(preview) {
  const slides = Array.isArray(preview.slides) ? preview.slides : [];
  const head = slides.slice(0, 2).join(', ');
  return slides.length > 2 ? `${head} and ${slides.length - 2} more` : head;
}

// The lines of a preview's change summary: the count, then one per changed node.
export function changeLines(result) {
  const changes = result?.changes?.nodeChanges ?? [];
  const lines = [`${changes.length} ${changes.length === 1 ? 'element' : 'elements'} changed`];
  for (const change of changes) {
    const what = change.kind === 'update' && change.fields?.length ? change.fields.join(', ') : change.kind;
    lines.push(`${change.name || 'Element'}: ${what}`);
  }
  return lines;
}

// "Slides {}–{} of {}" when the window shows only part of the affected roots; else null.
export function windowRange(result) {
  const total = result?.affectedRoots?.length ?? 0;
  const shown = result?.images?.length ?? 0;
  if (total <= shown) return null;
  const first = Number(result.rootOffset ?? 0) + 1;
  return `Slides ${first}–${first + shown - 1} of ${total}`;
}

// Apply is offered while the comparison is of the document as the page showed it.
export const appliable = (result, shown) => Boolean(result && shown)
  && result.revision === shown.revision && (result.assetRevision ?? 0) === (shown.assetRevision ?? 0);

export class CanvasWorkflow {
  constructor(context) {
    this.context = context;
    this.state = context.state;
    this.report = null;
    this.notes = [];
    this.plannedNames = [];
    this.sheet = null;
    this.previews = [];
    this.chosen = null;
    this.result = null;
    this.outdated = false;
    this.applied = null;
    this.shownDocument = null;
    this.build();
    context.workflow = this;
    context.exportLabelChanged = (label) => { this.exportButton.textContent = label; };
    // Proposals come and go without the document changing: the list is read again every two
    // seconds while a document is shown.
    setInterval(() => this.pollProposals(), PROPOSALS_INTERVAL_MS);
    context.addActions({
      'export-checks': () => this.check(),
      'export-scope': () => this.exportScope(),
      'export-decks': () => this.openDeckExport(),
      'save-portable-copy': () => this.portableCopy(),
    });
  }

  get decks() { return this.context.decks; }

  get document() { return this.state.document; }

  run(action, kind = 'any') {
    return () => Promise.resolve().then(action).catch((error) => this.context.showError(error, kind));
  }

  build() {
    const rail = panelRail();
    this.summary = el('p', { class: 'checks-summary', id: 'checks-summary' });
    this.items = el('div', { class: 'checks-items', id: 'checks-items' });
    this.exportButton = el('button', { type: 'button', id: 'export-scope-button', text: 'Export selection',
      onclick: this.run(() => this.exportScope(), 'export') });
    this.checksPanel = el('details', { class: 'panel checks-panel', id: 'checks-panel' },
      el('summary', { text: 'Export checks' }), this.summary, this.items);
    this.actions = el('section', { class: 'panel export-actions', id: 'export-actions' },
      el('div', { class: 'panel-buttons' },
        el('button', { type: 'button', id: 'check-button', text: 'Check export', onclick: this.run(() => this.check()) }),
        this.exportButton,
        el('button', { type: 'button', id: 'export-decks-button', text: 'Export decks…',
          onclick: this.run(() => this.openDeckExport(), 'export') }),
        el('button', { type: 'button', id: 'portable-button', text: 'Save portable copy',
          onclick: this.run(() => this.portableCopy()) })),
      this.checksPanel);
    this.proposalList = el('ol', { class: 'proposal-list', id: 'proposal-list' });
    this.proposal = el('div', { class: 'proposal', id: 'proposal' });
    this.proposalsPanel = el('section', { class: 'panel proposals-panel', id: 'proposals-panel' },
      el('h2', { text: 'Proposals' }), this.proposalList, this.proposal);
    const exportPanel = document.getElementById('export-panel');
    if (exportPanel) exportPanel.after(this.actions);
    else rail.append(this.actions);
    rail.append(this.proposalsPanel);
  }

  documentShown() {
    if (this.shownDocument !== this.document?.documentId) {
      this.shownDocument = this.document?.documentId ?? null;
      Object.assign(this, { report: null, notes: [], previews: [], chosen: null, result: null, outdated: false,
        applied: null });
      this.closeDeckExport();
    }
    this.draw();
  }

  // After the page drew the document's scene: the proposals are listed again and the shown one
  // is checked against the new revision.
  sceneDrawn() {
    this.draw();
    this.listProposals().catch(() => {});
    this.watch().catch(() => {});
  }

  pollProposals() {
    if (!this.document || this.state.modal || this.state.busy || this.state.exporting) return;
    this.listProposals().catch(() => {});
  }

  base() {
    return { documentId: this.document.documentId, expectedRevision: this.document.revision };
  }

  // Export checks: the deck plan while the deck export sheet is open, else the export panel's
  // scope through the preflight.
  async check() {
    if (!this.document) return null;
    if (this.sheet) return this.planDecks();
    const documentId = this.document.documentId;
    const scope = this.decks?.exportRequest() ?? {};
    const keys = ['nodeIds', 'deckId', 'selectionId'].filter((key) => key in scope);
    let report;
    try {
      report = await this.context.request({ method: 'preflight_document', ...this.base(),
        ...Object.fromEntries(keys.map((key) => [key, scope[key]])) });
    } catch (error) {
      report = failedReport(error);
    }
    if (this.document?.documentId !== documentId) return null;
    this.showReport(report ?? failedReport('No export check answer'), []);
    return report;
  }

  showReport(report, batchNotes) {
    this.report = report;
    this.notes = skipNotes(report, batchNotes);
    this.drawChecks();
    if (needsAttention(report, this.notes)) this.checksPanel.open = true;
  }

  drawChecks() {
    const report = this.report;
    if (!report) {
      this.summary.textContent = '';
      this.items.replaceChildren();
      return;
    }
    this.summary.textContent = checksSummary(report, this.notes);
    const rows = [];
    if (report.error) rows.push(el('p', { class: 'check-error', text: report.error }));
    for (const note of this.notes) rows.push(el('p', { class: 'check-note', text: note }));
    for (const root of report.roots ?? []) {
      if (root.ready === true && !root.warnings?.length) continue;
      const issues = root.issues ?? [];
      rows.push(el('div', { class: 'check-root', 'data-id': root.id },
        el('h3', { text: root.name || root.id }),
        root.error ? el('p', { class: 'check-error', text: root.error }) : null,
        // A warning with an issue shows as the issue's button; the others as text.
        ...(root.error ? [] : (root.warnings ?? []).filter((warning) => !issues.some((issue) => issue.message === warning))
          .map((warning) => el('p', { class: 'check-warning', text: warning }))),
        ...(issues.length ? issues.map((issue) => el('button', { type: 'button', class: 'check-issue', text: issue.message,
          onclick: () => this.focusIssue(root.id, issue.path) }))
          : [el('button', { type: 'button', class: 'check-issue', text: 'Show slide',
            onclick: () => this.focusIssue(root.id, null) })])));
    }
    for (const asset of missingImages(report)) {
      const fix = asset.candidatePath
        ? el('button', { type: 'button', class: 'check-import', text: 'Import linked file',
          onclick: this.run(() => this.importImage(asset.url, asset.candidatePath)) })
        : el('button', { type: 'button', class: 'check-relink', text: 'Relink file',
          onclick: this.run(() => this.relinkImage(asset.url)) });
      rows.push(el('div', { class: 'check-asset', title: asset.error ?? '' },
        el('span', { text: lastPart(asset.url) }), fix));
    }
    this.items.replaceChildren(...rows);
  }

  // Shows the slide of an issue and, when the issue names a node, hands it to the selection.
  focusIssue(rootId, path) {
    this.context.view.choosePage(rootId);
    if (path && path !== rootId) {
      const id = String(path).split('/').at(-1);
      this.state.selection = [id];
      this.context.view.drawScene();
    }
  }

  async importImage(url, sourcePath) {
    if (!this.document) return;
    await this.context.request({ method: 'cache_asset', ...this.base(), url, sourcePath });
    await this.afterImport();
  }

  async relinkImage(url) {
    if (!this.document) return;
    const chosen = await this.context.invoke('choose_image');
    const path = typeof chosen === 'string' ? chosen : chosen?.path;
    if (!path) return;
    await this.context.request({ method: 'cache_asset', ...this.base(), url, sourcePath: path, replace: true });
    await this.afterImport();
  }

  async afterImport() {
    const doc = this.document;
    const answer = await this.context.request({ method: 'get_document_state', documentId: doc.documentId });
    if (this.document?.documentId === doc.documentId && answer) {
      this.state.document = { ...this.state.document, ...answer };
      this.context.view.drawDocument();
      await this.context.view.renderScene();
    }
    await this.check();
  }

  // Export of the panel's scope: checked first, then written to the export folder.
  async exportScope() {
    const doc = this.document;
    if (!doc || !this.decks) return;
    if (this.state.busy || this.state.exporting) throw new Error('Wait for the current action to finish.');
    const scope = this.decks.exportRequest();
    const filename = this.decks.chosenFilename();
    this.state.exporting = true;
    try {
      const report = await this.check();
      if (!report || report.ready !== true) throw new Error('Resolve the export blockers listed in Export checks.');
      const answer = await this.context.request({ method: 'export_document', ...this.base(),
        expectedAssetRevision: report.assetRevision ?? doc.assetRevision ?? 0, ...scope,
        destination: this.state.exportFolder, collisionPolicy: 'error', filename });
      const count = answer?.pageCount ?? 1;
      this.context.showStatus(`Exported ${count} ${count === 1 ? 'page' : 'pages'} to ${fileName(answer?.path ?? filename)}`);
      return answer;
    } finally {
      this.state.exporting = false;
    }
  }

  // The portable copy: a new document file beside its own folder of images.
  async portableCopy() {
    const doc = this.document;
    if (!doc) return;
    const path = await this.context.invoke('choose_new_document', {});
    if (!path) return;
    this.state.busy = true;
    let answer;
    try {
      answer = await this.context.request({ method: 'package_document', ...this.base(), path });
    } finally {
      this.state.busy = false;
    }
    const assets = Number(answer?.assets ?? 0);
    this.context.showStatus(`Saved portable copy · ${assets} ${assets === 1 ? 'asset' : 'assets'}`);
  }

  // Deck export: the sheet of named decks, each with its file name, planned and then written.
  openDeckExport() {
    const doc = this.document;
    if (!doc || this.sheet) return;
    const { decks } = collectionsOf(doc);
    const saved = this.savedBatch();
    if (!decks.length) throw new Error('Make a deck first.');
    const fields = new Map();
    const rows = saved ? [] : decks.map((deck) => {
      const box = el('input', { type: 'checkbox', class: 'deck-export-check', 'data-id': deck.id });
      box.checked = true;
      box.addEventListener('change', () => this.planDecks().catch(() => {}));
      const field = el('input', { type: 'text', class: 'deck-export-name', 'data-id': deck.id,
        'aria-label': `File name of ${deck.name}` });
      field.value = deckFilename(doc, deck);
      field.addEventListener('input', () => { fields.get(deck.id).changed = true; });
      fields.set(deck.id, { box, field, changed: false });
      return el('li', {}, el('label', { class: 'deck-export-row' }, box, el('span', { text: deck.name })), field);
    });
    const policy = el('select', { id: 'deck-export-policy', 'aria-label': 'When a file exists' },
      el('option', { value: 'version', text: 'Keep both' }), el('option', { value: 'replace', text: 'Replace' }),
      el('option', { value: 'error', text: 'Stop' }));
    const planned = el('ul', { class: 'deck-export-plan', id: 'deck-export-plan' });
    const written = el('ul', { class: 'deck-export-written', id: 'deck-export-written' });
    const status = el('p', { class: 'deck-export-status', id: 'deck-export-status', role: 'status' });
    const selectionName = el('input', { type: 'text', id: 'deck-export-selection-name', 'aria-label': 'Selection name',
      placeholder: 'Selection name' });
    const close = () => this.closeDeckExport();
    const dialog = el('div', { class: 'dialog sheet deck-export', role: 'dialog', 'aria-modal': 'true' },
      el('h2', { text: saved ? `Export ${saved.name}` : 'Export decks as PDFs' }),
      saved ? null : el('ul', { class: 'deck-export-decks' }, ...rows),
      saved ? null : el('div', { class: 'panel-row' }, selectionName,
        el('button', { type: 'button', id: 'deck-export-save-selection', text: 'Save as selection',
          onclick: this.run(() => this.saveDeckBatch()) })),
      el('label', { text: 'When a file exists' }, policy), planned, written, status,
      el('div', { class: 'dialog-buttons' },
        saved ? null : el('button', { type: 'button', id: 'deck-names-save', text: 'Save file names',
          onclick: this.run(() => this.saveDeckNames()) }),
        el('button', { type: 'button', text: 'Cancel', onclick: close }),
        el('button', { type: 'button', id: 'deck-export-run', text: 'Export PDFs',
          onclick: this.run(() => this.exportDecks(), 'export') })));
    const backdrop = el('div', { class: 'backdrop', id: 'deck-export-sheet' }, dialog);
    this.sheet = { documentId: doc.documentId, saved, fields, policy, planned, written, status, selectionName, backdrop };
    this.state.modal = true;
    document.body.append(backdrop);
    return this.planDecks();
  }

  closeDeckExport() {
    if (!this.sheet) return;
    this.sheet.backdrop.remove();
    this.sheet = null;
    this.state.modal = false;
  }

  // The saved export of the scope when it is a batch of named decks.
  savedBatch() {
    const scope = this.decks?.scope ?? '';
    if (!scope.startsWith('selection:')) return null;
    const saved = collectionsOf(this.document).exportSelections.find((entry) => `selection:${entry.id}` === scope);
    return Array.isArray(saved?.deckIds) ? saved : null;
  }

  deckRequest(planOnly) {
    const sheet = this.sheet;
    const body = { method: 'export_decks', ...this.base(), destination: this.state.exportFolder,
      collisionPolicy: sheet.policy.value || 'version', planOnly };
    if (sheet.saved) {
      body.selectionId = sheet.saved.id;
      if (this.decks?.changed) body.paper = this.decks.paper;
    } else {
      const checked = [...sheet.fields].filter(([, entry]) => entry.box.checked).map(([id]) => id);
      body.deckIds = checked;
      body.filenames = Object.fromEntries(checked.map((id) => [id, sheet.fields.get(id).field.value.trim()]));
      body.paper = this.decks?.paper ?? 'legacy';
    }
    if (planOnly) body.includeChecks = true;
    return body;
  }

  async planDecks() {
    const sheet = this.sheet;
    if (!sheet) return null;
    let plan = null;
    try {
      plan = await this.context.request(this.deckRequest(true));
    } catch (error) {
      if (this.sheet === sheet) this.showReport(failedReport(error), []);
      return null;
    }
    if (this.sheet !== sheet) return null;
    this.plannedNames = (plan?.plans ?? []).map((entry) => entry.filename);
    sheet.planned.replaceChildren(...(plan?.plans ?? []).map((entry) =>
      el('li', { text: `${entry.deckName} → ${entry.filename}` })));
    this.showReport(plan?.check ?? failedReport('No export check answer'), deckWarnings(plan));
    return plan;
  }

  async exportDecks() {
    const sheet = this.sheet;
    if (!sheet || this.state.exporting) return;
    this.state.exporting = true;
    sheet.status.textContent = 'Exporting PDFs…';
    this.context.showStatus('Exporting PDFs…');
    let answer;
    try {
      answer = await this.context.request(this.deckRequest(false));
    } catch (error) {
      sheet.status.textContent = exportStopped(0);
      this.context.showError(error, 'export');
      return;
    } finally {
      this.state.exporting = false;
    }
    const outputs = answer?.outputs ?? [];
    sheet.written.replaceChildren(...outputs.map((output) => el('li', { text: fileName(output.path ?? '') })));
    if (answer?.complete === false) {
      sheet.status.textContent = exportStopped(outputs.length);
      this.context.showError(answer.error ?? exportStopped(outputs.length), 'export');
      return;
    }
    sheet.status.textContent = deckExportStatus(answer);
    this.context.showStatus(deckExportStatus(answer));
  }

  // Saves the checked decks as a saved export selection of their own.
  async saveDeckBatch() {
    const sheet = this.sheet;
    if (!sheet || !this.decks) return;
    const deckIds = [...sheet.fields].filter(([, entry]) => entry.box.checked).map(([id]) => id);
    if (!deckIds.length) throw new Error('Choose the decks to include.');
    const name = sheet.selectionName.value;
    if (!name.trim()) throw new Error('Enter a selection name.');
    // The question is the sheet itself: it steps aside while the edit is committed.
    this.state.modal = false;
    try {
      await this.decks.saveSelection({ deckIds, name });
    } finally {
      if (this.sheet === sheet) this.state.modal = true;
    }
  }

  // Saves the edited deck file names as the document's export names.
  async saveDeckNames() {
    const sheet = this.sheet;
    if (!sheet) return;
    const stored = this.document?.exportNames ?? {};
    const names = { ...stored };
    for (const [id, entry] of sheet.fields) if (entry.changed) names[id] = entry.field.value.trim();
    await this.context.commit('apply_operations', { operations: [{ op: 'set_export_names', filenames: names }] });
    for (const entry of sheet.fields.values()) entry.changed = false;
  }

  // Proposals.
  async listProposals() {
    const doc = this.document;
    if (!doc) return;
    const answer = await this.context.request({ method: 'list_previews', documentId: doc.documentId });
    if (this.document?.documentId !== doc.documentId) return;
    const listed = answer?.previews ?? [];
    const applied = this.applied && listed.every((preview) => preview.previewId !== this.applied.preview.previewId)
      ? [this.applied.preview] : [];
    this.previews = [...applied, ...listed];
    if (this.chosen && !this.previews.some((preview) => preview.previewId === this.chosen.previewId)) {
      this.chosen = null;
      this.result = null;
    }
    this.drawProposals();
  }

  async showProposal(preview, offset = 0) {
    const doc = this.document;
    if (!doc) return;
    this.chosen = preview;
    this.outdated = false;
    try {
      this.result = await this.context.request({ method: 'get_preview', documentId: doc.documentId,
        previewId: preview.previewId, rootOffset: offset, rootLimit: ROOT_LIMIT });
      this.shownAt = { revision: this.document?.revision, assetRevision: this.document?.assetRevision };
      this.resultSerial = (this.resultSerial ?? 0) + 1;
    } catch {
      this.result = null;
      this.outdated = true;
    }
    this.drawProposals();
  }

  // On each refresh of a changed document: a proposal that no longer holds is out of date; one
  // that holds is shown again against the new revision.
  async watch() {
    const result = this.result;
    if (!result || !this.chosen || this.outdated || this.applying || !this.document) return;
    let current = false;
    try {
      current = (await this.context.request({ method: 'get_preview_status', documentId: this.document.documentId,
        previewId: this.chosen.previewId }))?.current === true;
    } catch (error) {
      if (!messageOf(error).includes('Preview expired')) throw error;
    }
    if (this.result !== result) return;
    if (!current) {
      this.markOutdated();
      return;
    }
    if (result.revision !== this.document.revision) await this.showProposal(this.chosen, result.rootOffset ?? 0);
  }

  markOutdated() {
    this.outdated = true;
    this.drawProposals();
  }

  async apply() {
    const doc = this.document;
    const preview = this.chosen;
    const result = this.result;
    if (!doc || !preview || !result || this.outdated) return;
    if ((result.assetRevision ?? 0) !== (doc.assetRevision ?? 0)) {
      this.markOutdated();
      return;
    }
    if (result.revision !== doc.revision) {
      await this.showProposal(preview, result.rootOffset ?? 0);
      if (!this.outdated) this.context.showStatus(COMPARISON_REFRESHED);
      return;
    }
    let answer;
    this.applying = true;
    try {
      answer = await this.context.commit('apply_preview', { previewId: preview.previewId,
        idempotencyKey: result.idempotencyKey ?? preview.idempotencyKey, expectedRevision: result.revision });
    } catch (error) {
      if (messageOf(error).includes('Assets changed; create another preview')) {
        this.markOutdated();
        return;
      }
      throw error;
    } finally {
      this.applying = false;
    }
    this.applied = { preview, revision: answer?.revision ?? this.document?.revision };
    this.chosen = null;
    this.result = null;
    this.context.showStatus(answer?.committed === false ? 'The proposal made no changes.' : 'Proposal applied');
    await this.listProposals();
  }

  async discard(preview) {
    const doc = this.document;
    if (!doc) return;
    const { choice } = await askPanel({ state: this.state, title: 'Discard proposal?',
      lines: ['The proposed edits will be removed.'],
      buttons: [{ label: 'Cancel', value: null }, { label: 'Discard', value: 'discard' }] });
    if (choice !== 'discard' || this.document?.documentId !== doc.documentId) return;
    await this.context.request({ method: 'discard_preview', documentId: doc.documentId, previewId: preview.previewId });
    if (this.chosen?.previewId === preview.previewId) {
      this.chosen = null;
      this.result = null;
    }
    await this.listProposals();
  }

  draw() {
    const shown = Boolean(this.document);
    this.actions.hidden = !shown;
    this.proposalsPanel.hidden = !shown;
    if (!shown) return;
    this.drawChecks();
    this.drawProposals();
  }

  drawProposals() {
    // Drawn again only when what it shows changed, so that a button is never replaced under a
    // press by a refresh that brought nothing new.
    const key = JSON.stringify([this.previews, this.chosen?.previewId, this.resultSerial, this.outdated,
      this.applied?.preview.previewId, this.shownAt]);
    if (key === this.drawnProposals) return;
    this.drawnProposals = key;
    this.proposalList.replaceChildren(...this.previews.map((preview) => {
      const applied = this.applied?.preview.previewId === preview.previewId;
      const badge = applied ? el('span', { class: 'badge applied', title: 'Undo takes this proposal back.', text: 'Applied' })
        : preview.current === false
          ? el('span', { class: 'badge outdated', title: 'The document changed where this proposal applies.', text: 'Outdated' })
          : null;
      return el('li', { class: preview.previewId === this.chosen?.previewId ? 'proposal-item chosen' : 'proposal-item' },
        el('button', { type: 'button', 'data-id': preview.previewId, disabled: applied,
          onclick: this.run(() => this.showProposal(preview)) },
        el('span', { class: 'proposal-title', text: proposalTitle(preview) }),
        el('span', { class: 'proposal-slides', text: proposalSlides(preview) })), badge);
    }));
    if (!this.previews.length) this.proposalList.append(el('li', { class: 'empty', text: 'No proposals' }));
    const preview = this.chosen;
    if (!preview) {
      this.proposal.replaceChildren();
      return;
    }
    const result = this.result;
    const parts = [el('h3', { text: preview.label || 'Proposed edit' })];
    if (this.outdated || !result) parts.push(el('p', { class: 'proposal-outdated', id: 'proposal-outdated', text: OUT_OF_DATE }));
    if (result) {
      const [count, ...lines] = changeLines(result);
      parts.push(el('p', { class: 'proposal-count', text: count }),
        el('ul', { class: 'proposal-changes' }, ...lines.map((line) => el('li', { text: line }))));
      const names = new Map((this.document?.pages ?? []).map((page) => [page.id, page.name]));
      for (const entry of result.images ?? []) {
        parts.push(el('div', { class: 'proposal-root', 'data-id': entry.rootId },
          el('h4', { text: names.get(entry.rootId) || 'Slide' }),
          el('div', { class: 'proposal-sides' }, this.side('Before', entry.before), this.side('After', entry.after))));
      }
      const range = windowRange(result);
      if (range) {
        const offset = Number(result.rootOffset ?? 0);
        parts.push(el('div', { class: 'proposal-pages' },
          el('button', { type: 'button', id: 'proposal-previous', text: 'Previous', disabled: offset === 0,
            onclick: this.run(() => this.showProposal(preview, Math.max(0, offset - ROOT_LIMIT))) }),
          el('span', { id: 'proposal-range', text: range }),
          el('button', { type: 'button', id: 'proposal-next', text: 'Next', disabled: result.nextRootOffset === null,
            onclick: this.run(() => this.showProposal(preview, result.nextRootOffset)) })));
      }
    }
    parts.push(el('div', { class: 'panel-buttons' },
      el('button', { type: 'button', id: 'proposal-apply', text: 'Apply',
        disabled: this.outdated || !appliable(result, this.shownAt), onclick: this.run(() => this.apply()) }),
      el('button', { type: 'button', id: 'proposal-discard', text: 'Discard',
        onclick: this.run(() => this.discard(preview)) })));
    this.proposal.replaceChildren(...parts);
  }

  side(label, side) {
    let body;
    if (side?.missing) body = el('span', { class: 'missing', text: 'Slide absent' });
    else if (side?.error) body = el('span', { class: 'missing', text: side.error });
    else if (side?.data) body = el('img', { alt: label, src: `data:${side.mimeType ?? 'image/png'};base64,${side.data}` });
    else body = el('span', { class: 'missing', text: 'Slide absent' });
    return el('figure', { class: 'proposal-side' }, el('figcaption', { text: label }), body);
  }
}
