// The page's half of the menu bar: the table of menu commands with the rules for when each
// applies and is checked, the keyboard shortcuts that run them from the page, the report of
// that table to the shell ("set_menu_state"), and the recent-documents list shared by every
// window through local storage.

export const REPEAT_MS = 250;
export const ECHO_MS = 500;
export const PUSH_INTERVAL_MS = 500;
export const RECENT_UNPINNED = 50;
export const RECENTS_KEY = 'tessary.recents';

// The terms the rules use, from the facts the page reports about itself.
export function terms(facts) {
  const busy = Boolean(facts.busy);
  const free = !facts.modal && !facts.presenting && !busy;
  const document = Boolean(facts.document);
  const open = document && free;
  const ready = open && !facts.review && Boolean(facts.sceneLoaded);
  const selected = ready ? facts.selected ?? 0 : 0;
  const can = (what) => Boolean(facts.can?.(what));
  return { ...facts, busy, free, document, open, ready, selected, can, current: Boolean(facts.currentSlide) };
}

const slideView = (t) => t.document && Boolean(t.solo);

// Every command: its enabled rule, its checked rule when it has one, and the page action it runs
// (a name the page's controller provides; a command without one does nothing yet).
const rules = [
  ['new-document', (t) => t.free],
  ['view', (t) => t.open],
  ['open', (t) => t.free],
  ['recent-clear', () => true],
  ['save', (t) => t.document && !t.busy && Boolean(t.dirty)],
  ['save-as', (t) => t.open],
  ['export', (t) => t.open],
  ['document-settings', (t) => t.open],
  ['undo', (t) => (t.inTextField ? !t.presenting : t.ready && Boolean(t.canUndo) && !t.inlineEditing)],
  ['redo', (t) => (t.inTextField ? !t.presenting : t.ready && Boolean(t.canRedo) && !t.inlineEditing)],
  ['duplicate', (t) => t.selected > 0],
  ['delete', (t) => t.selected > 0],
  ['copy-style', (t) => t.selected === 1],
  ['paste-style', (t) => t.selected > 0],
  ['find-text', (t) => t.ready],
  ['find-slide', (t) => t.ready],
  ...['insert-slide', 'insert-slide-title', 'insert-slide-title-body', 'insert-slide-section', 'insert-slide-blank']
    .map((id) => [id, (t) => t.ready && t.can('insert-slide')]),
  ...['text', 'rectangle', 'ellipse', 'image'].map((kind) => [`insert-${kind}`, (t) => t.ready && t.can(`insert-${kind}`)]),
  ['duplicate-slide', (t) => t.ready && t.can('slide-frame')],
  ['rename-slide', (t) => t.ready && t.can('slide-frame')],
  ['hide-slide', (t) => t.ready && t.can('hide-slide')],
  ['move-earlier', (t) => t.ready && t.can('move-earlier')],
  ['move-later', (t) => t.ready && t.can('move-later')],
  ['arrange-deck', (t) => t.ready && t.can('arrange-deck')],
  ['previous-slide', (t) => t.ready && t.can('previous-slide')],
  ['next-slide', (t) => t.ready && t.can('next-slide')],
  ['notes', (t) => t.ready && t.current],
  ['comment', (t) => t.ready],
  ...['layer-front', 'layer-forward', 'layer-backward', 'layer-back'].map((id) => [id, (t) => t.ready && t.can('reorder')]),
  ['group', (t) => t.selected > 1 && t.can('group')],
  ['ungroup', (t) => t.selected > 0 && t.can('ungroup')],
  ...['left', 'center', 'right', 'top', 'middle', 'bottom'].map((edge) => [`align-${edge}`,
    (t) => t.selected > 0 && t.can(`align-${edge}`)]),
  ...['horizontal', 'vertical'].map((axis) => [`distribute-${axis}`,
    (t) => t.selected > 2 && t.can(`distribute-${axis}`)]),
  ['mode-canvas', (t) => t.ready, (t) => t.document && !slideView(t)],
  ['mode-slide', (t) => t.ready && t.current, (t) => slideView(t)],
  ['zoom-in', (t) => t.ready],
  ['zoom-out', (t) => t.ready],
  ['zoom-actual', (t) => t.ready],
  ['fit-all', (t) => t.ready],
  ['fit-selection', (t) => t.ready && t.current],
  ['sidebar-document', (t) => t.ready, (t) => t.ready && Boolean(t.sidebars?.document)],
  ['sidebar-inspector', (t) => t.ready, (t) => t.ready && Boolean(t.sidebars?.export)],
  ['thumbnails', (t) => t.ready, (t) => t.document && Boolean(t.filmstrip)],
  ['map', (t) => t.ready && !t.solo, (t) => t.document && Boolean(t.map)],
  ['guides', (t) => t.ready],
  ['review', (t) => t.document && t.free],
  ['all-panels', (t) => t.free && !t.review, (t) => Boolean(t.allPanels)],
  ['present', (t) => t.open && !t.review],
  ['present-start', (t) => t.open && !t.review],
  ...['system', 'light', 'dark'].map((theme) => [`appearance-${theme}`, () => true, (t) => t.theme === theme]),
  ['windows', (t) => !t.modal],
  ['help', () => true],
  ['shortcuts', () => true],
];

export const COMMAND_IDS = rules.map(([id]) => id);

// The table built from the page's facts: id → {enabled, checked?}.
export function commandTable(facts) {
  const t = terms(facts);
  const table = new Map();
  for (const [id, enabled, checked] of rules) {
    const entry = { enabled: Boolean(enabled(t)) };
    if (checked) entry.checked = Boolean(checked(t));
    table.set(id, entry);
  }
  return table;
}

// The two maps "set_menu_state" takes.
export function menuState(facts) {
  const enabled = {};
  const checked = {};
  for (const [id, entry] of commandTable(facts)) {
    enabled[id] = entry.enabled;
    if ('checked' in entry) checked[id] = entry.checked;
  }
  return { enabled, checked };
}

// Shortcuts with Command or Control: by key, the id for plain, Shift, Option, Shift and Option.
const shortcuts = {
  n: ['new-document', 'view'], o: ['open'], s: ['save', 'save-as'], e: ['export'], d: ['duplicate'],
  g: ['group', 'ungroup'], f: ['find-text', 'find-text', 'find-slide'], r: [null, 'review'],
  p: [null, null, 'present', 'present-start'], c: [null, null, 'copy-style'], v: [null, null, 'paste-style'],
  ']': ['layer-forward', null, 'layer-front'], '[': ['layer-backward', null, 'layer-back'],
  '=': ['zoom-in', 'zoom-in'], '-': ['zoom-out'], 0: ['zoom-actual'], 1: ['mode-canvas', null, 'sidebar-document'],
  2: ['mode-slide', null, 'sidebar-inspector'], '/': ['shortcuts'], enter: [null, 'insert-slide'],
};

// The key a keyboard event names, from its physical key so Shift and Option do not change it.
function keyName(event) {
  const code = event.code ?? '';
  if (/^Key[A-Z]$/.test(code)) return code.slice(3).toLowerCase();
  if (/^Digit\d$/.test(code)) return code.slice(5);
  const named = { BracketRight: ']', BracketLeft: '[', Equal: '=', Minus: '-', Slash: '/', Enter: 'enter',
    NumpadEnter: 'enter' };
  if (named[code]) return named[code];
  return String(event.key ?? '').toLowerCase();
}

export function shortcutFor(event) {
  if (!event.metaKey && !event.ctrlKey) return null;
  const column = (event.shiftKey ? 1 : 0) + (event.altKey ? 2 : 0);
  return shortcuts[keyName(event)]?.[column] ?? null;
}

// The menu controller of one window. `page` gives the facts, the actions, the focus and the
// error display; `invoke` is the shell's command call.
export class MenuController {
  constructor({ page, invoke, label, now = () => Date.now() }) {
    this.page = page;
    this.invoke = invoke;
    this.label = label || null;
    this.now = now;
    this.lastRun = null;
    this.lastKeystroke = null;
    this.lastPushed = null;
  }

  async run(id) {
    const entry = commandTable(this.page.facts()).get(id);
    if (!entry?.enabled) return false;
    const time = this.now();
    if (this.lastRun?.id === id && time - this.lastRun.time < REPEAT_MS) return false;
    this.lastRun = { id, time };
    try {
      await this.page.action(id);
    } catch (error) {
      this.page.showError(error);
    }
    await this.push();
    return true;
  }

  // A "canvas-menu" event: every window hears every one; only the named window acts, and an
  // echo of a key the page already handled itself is dropped.
  menuEvent(payload) {
    const { action, window } = typeof payload === 'string' ? { action: payload, window: null } : payload ?? {};
    if (!action) return Promise.resolve(false);
    if (window && this.label && window !== this.label) return Promise.resolve(false);
    const key = this.lastKeystroke;
    if (key?.id === action && key.consumed && this.now() - key.time < ECHO_MS && this.lastRun?.id !== action)
      return Promise.resolve(false);
    return this.run(action);
  }

  // Seen first, before any page control: remember the keystroke that maps to a command.
  keyCapture(event) {
    const id = shortcutFor(event);
    if (id) this.lastKeystroke = { id, time: this.now(), event, consumed: false };
  }

  // After the page's controls: run the command unless a control took the key.
  keyBubble(event) {
    const id = shortcutFor(event);
    if (!id) return null;
    if (this.lastKeystroke?.event === event) this.lastKeystroke.consumed = true;
    if (event.defaultPrevented || event.isComposing) return null;
    event.preventDefault?.();
    return this.run(id);
  }

  async push(force = false) {
    if (!this.page.hasFocus()) return false;
    const { enabled, checked } = menuState(this.page.facts());
    const text = JSON.stringify([enabled, checked]);
    if (!force && text === this.lastPushed) return false;
    this.lastPushed = text;
    try {
      await this.invoke('set_menu_state', { enabled, checked });
    } catch {
      // The shell shows the last state it took; the next change or focus sends again.
    }
    return true;
  }
}

// Recent documents, newest first with pinned ones ahead.
function readRecents(storage) {
  try {
    const list = JSON.parse(storage.getItem(RECENTS_KEY) ?? '[]');
    if (!Array.isArray(list)) return [];
    return list.filter((entry) => entry && typeof entry.path === 'string')
      .map((entry) => ({ path: entry.path, pinned: entry.pinned === true, time: Number(entry.time) || 0 }));
  } catch {
    return [];
  }
}

export function sortedRecents(list) {
  return [...list].sort((a, b) => (b.pinned - a.pinned) || (b.time - a.time));
}

// Keep every pinned entry and the first 50 unpinned ones, each group in its order.
function bounded(list) {
  const pinned = list.filter((entry) => entry.pinned);
  const others = list.filter((entry) => !entry.pinned).slice(0, RECENT_UNPINNED);
  return [...pinned, ...others];
}

export class Recents {
  constructor({ storage, invoke, redraw = () => {}, now = () => Date.now() }) {
    this.storage = storage;
    this.invoke = invoke;
    this.redraw = redraw;
    this.now = now;
    this.lastPath = null;
  }

  list() {
    return sortedRecents(readRecents(this.storage));
  }

  store(list) {
    try {
      this.storage.setItem(RECENTS_KEY, JSON.stringify(list));
    } catch {
      // Storage full or refused: the list stays as it was.
    }
    return this.refresh();
  }

  remember(path) {
    if (!path || path === this.lastPath) return Promise.resolve();
    this.lastPath = path;
    const list = readRecents(this.storage);
    const found = list.find((entry) => entry.path === path) ?? { path, pinned: false };
    const rest = list.filter((entry) => entry.path !== path);
    return this.store(bounded([{ ...found, time: this.now() }, ...rest]));
  }

  clear() {
    return this.store(readRecents(this.storage).filter((entry) => entry.pinned));
  }

  togglePin(path) {
    return this.store(readRecents(this.storage).map((entry) =>
      (entry.path === path ? { ...entry, pinned: !entry.pinned } : entry)));
  }

  async refresh() {
    const list = this.list();
    try {
      await this.invoke('set_recent_documents', { paths: list.map((entry) => entry.path) });
    } catch {
      // The next refresh sends the list again.
    }
    this.redraw(list);
  }
}

// Window switcher labels: the file name, or "Untitled", with " · View n" when several windows
// show the same path.
export function windowLabels(windows) {
  const counts = new Map();
  for (const window of windows) if (window.path) counts.set(window.path, (counts.get(window.path) ?? 0) + 1);
  const seen = new Map();
  return windows.map((window) => {
    if (!window.path) return 'Untitled';
    const name = window.path.slice(window.path.lastIndexOf('/') + 1);
    if (counts.get(window.path) < 2) return name;
    const n = (seen.get(window.path) ?? 0) + 1;
    seen.set(window.path, n);
    return `${name} · View ${n}`;
  });
}

// The keyboard-shortcuts sheet: groups of label and keys.
export const SHORTCUT_GROUPS = [
  ['Documents', [['New document', '⌘N'], ['Open', '⌘O'], ['Save', '⌘S'], ['Save as', '⇧⌘S'], ['Export', '⌘E'],
    ['New window', '⌥⌘N'], ['New view of this document', '⇧⌘N'], ['Find any command', '⌘K']]],
  ['Insert', [['Slide', '⇧⌘↩'], ['Text', 'T'], ['Rectangle', 'R'], ['Ellipse', 'O'], ['Image', 'I']]],
  ['Text', [['Edit the selected text', '↩ or double-click'], ['Finish and keep the text', 'Esc or ⌘↩'],
    ['Bold, italic, underline', '⌘B  ⌘I  ⌘U']]],
  ['Select and edit', [['Undo, redo', '⌘Z  ⇧⌘Z'], ['Cut, copy, paste', '⌘X  ⌘C  ⌘V'],
    ['Copy style, paste style', '⌥⌘C  ⌥⌘V'], ['Duplicate', '⌘D or ⌥-drag'], ['Delete', '⌫'], ['Select all', '⌘A'],
    ['Add to the selection', '⇧-click'], ['Select with a box', 'Drag on empty space, or ⌘-drag'],
    ['Select the parent', 'Esc or ⌥-click'], ['Find and replace', '⌘F']]],
  ['Arrange', [['Move by 1, or by 10', 'Arrow keys, ⇧ + arrow keys'], ['Bring forward, to front', '⌘]  ⌥⌘]'],
    ['Send backward, to back', '⌘[  ⌥⌘['], ['Group, ungroup', '⌘G  ⇧⌘G']]],
  ['View', [['Canvas view, Slide view', '⌘1  ⌘2'], ['Next slide, previous slide', 'Page Down, Page Up'],
    ['Zoom in, zoom out', '⌘+  ⌘−'], ['Actual size', '⌘0'], ['Fit everything, fit the selection', '⇧1  ⇧2'],
    ['Pan', 'Space-drag, or H for the Hand tool'], ['Select tool', 'V'], ['Navigator, inspector', '⌥⌘1  ⌥⌘2'],
    ['Review changes', '⇧⌘R'], ['Find a slide', '⌥⌘F'], ['Keyboard shortcuts', '⌘/']]],
  ['Present', [['Present from the current slide', '⌥⌘P'], ['Present from the start', '⇧⌥⌘P'],
    ['Next slide', '→ or Space'], ['Previous slide', '←'], ['First slide, last slide', 'Home  End'],
    ['Black screen', 'B'], ['Exit', 'Esc']]],
];
