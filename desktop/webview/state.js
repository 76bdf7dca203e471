// The page state of one window and the rules that read it: which slide is current, the order
// slides are listed in, when a refresh may run, and what counts as an untitled or native
// document. The page owns no document data; this is its copy of what the service reported.

export const MIN_ZOOM = 0.00001;
export const MAX_ZOOM = 64;
export const REFRESH_DELAY_MS = 100;
export const REFRESH_INTERVAL_MS = 2000;
export const MAX_RASTER_PIXELS = 8_000_000;

export function createState() {
  return {
    format: 'png',
    document: null,
    page: null,
    mode: 'scene',
    solo: false,
    heldPage: null,
    scene: null,
    serial: 0,
    fit: true,
    zoom: 1,
    panX: 0,
    panY: 0,
    busy: false,
    drag: null,
    gesture: false,
    exporting: false,
    pendingSave: null,
    pendingEdit: null,
    sidebars: { document: true, export: true },
    initialized: false,
    modal: false,
    presenting: false,
    review: false,
    filmstrip: true,
    theme: 'system',
    selection: [],
    previewOperations: null,
    agentRoots: new Set(),
  };
}

export const clampZoom = (zoom) => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));

// Busy in the sense of the refresh: any action, drag, gesture or export under way.
export const occupied = (state) => Boolean(state.busy || state.drag || state.gesture || state.exporting);

// The pixel ratio of a viewport raster: the screen's, but never more than 8,000,000 pixels.
export function rasterRatio(screenRatio, width, height) {
  const area = Math.max(1, width * height);
  return Math.min(screenRatio, Math.sqrt(MAX_RASTER_PIXELS / area));
}

// The slides as lists show them: rows by top edge (a slide joins a row when its top is within
// 10% of the smaller height of the row's first slide and its own), rows top to bottom, each
// left to right.
export function slideOrder(pages) {
  const height = (page) => (Number(page.height) > 0 ? Number(page.height) : 32);
  const sorted = [...pages].sort((a, b) => a.y - b.y);
  const rows = [];
  for (const page of sorted) {
    const row = rows.at(-1);
    if (row && Math.abs(page.y - row[0].y) <= Math.max(1, 0.1 * Math.min(height(row[0]), height(page)))) row.push(page);
    else rows.push([page]);
  }
  return rows.flatMap((row) => row.sort((a, b) => a.x - b.x));
}

// The slides shown: the document's pages that are not hidden, in list order.
export function shownPages(document) {
  return slideOrder((document?.pages ?? []).filter((page) => page.enabled !== false && !page.hidden));
}

// The slide to show when the current one is gone: the first whose name says "invoice", else
// the first shown.
export function firstPage(pages) {
  return pages.find((page) => String(page.name ?? '').toLowerCase().includes('invoice')) ?? pages[0] ?? null;
}

// Settle the current slide after the document changed under the page. In slide view a slide
// removed by someone else is held so the view stays; the answer says whether that happened.
export function settlePage(state, document, { byOthers = true } = {}) {
  const pages = shownPages(document);
  const current = state.page && pages.find((page) => page.id === state.page.id);
  if (current) {
    state.page = current;
    state.heldPage = null;
    return { held: false };
  }
  if (state.solo && state.page && byOthers) {
    state.heldPage = { page: state.page, order: shownPages(state.document).map((page) => page.id) };
    return { held: true };
  }
  state.heldPage = null;
  state.page = pages[0] ?? null;
  return { held: false };
}

export const NATIVE_FORMATS = ['lumora', 'varnel'];
export const isNative = (document) => NATIVE_FORMATS.includes(document?.format);

const parts = (path) => {
  const slash = path.lastIndexOf('/');
  return { folder: slash < 0 ? '' : path.slice(0, slash), name: path.slice(slash + 1) };
};
export const folderOf = (path) => parts(path).folder;
export const fileName = (path) => parts(path ?? '').name;

// An untitled document: "Untitled.lumo", "Untitled 3.lumo" (or ".varn") right in the
// workspace folder, not yet named by the person.
export function isUntitled(path, workspace, named) {
  if (!path || named) return false;
  const { folder, name } = parts(path);
  if (workspace && folder !== workspace.replace(/\/+$/, '')) return false;
  return /^Untitled( \d+)?\.(lumo|varn)$/.test(name);
}

// The name a rename starts from: the file name without its document extension.
export const baseName = (path) => fileName(path).replace(/\.(lumo|varn)$/, '');

// Refreshes after "canvas-change": one timer at a time, 100 ms later, put off again by 100 ms
// while the page is occupied, so a change during a drag shows 100 ms after the drag ends.
export class RefreshQueue {
  constructor(state, refresh, timers = globalThis) {
    this.state = state;
    this.refresh = refresh;
    this.timers = timers;
    this.timer = null;
  }

  queue() {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      if (occupied(this.state)) this.queue();
      else this.refresh();
    }, REFRESH_DELAY_MS);
  }

  // The page stopped being occupied (a drag or an action ended): a waiting refresh runs a full
  // delay from now, so the drag's own last request lands first.
  release() {
    if (this.timer !== null) this.queue();
  }
}

// Whether a document state answered to a refresh is to be taken: the same document, not older.
export function acceptsRefresh(state, answer) {
  if (!state.document || !answer) return false;
  if (answer.documentId !== state.document.documentId) return false;
  return Number(answer.revision) >= Number(state.document.revision);
}

export function changedFrom(held, answer) {
  return answer.revision !== held.revision || (answer.assetRevision ?? 0) !== (held.assetRevision ?? 0);
}

// A canvas item's label: the slide's name, else its heading, else its id; a slide of a deck
// shows the deck's name before its own.
export function sceneLabel(document, node) {
  const page = (document?.pages ?? []).find((candidate) => candidate.id === node.id);
  const name = node.name || page?.name || page?.title || node.id;
  const deck = (document?.collections?.decks ?? []).find((candidate) => candidate.nodeIds?.includes(node.id));
  return deck?.name ? { deck: deck.name, name } : { deck: null, name };
}

// The roots whose label would run into the root above it: another root overlaps it
// horizontally and ends less than 24 screen pixels above its top, where the label sits.
export const LABEL_ROOM_PX = 24;

export function crowdedRoots(nodes, zoom) {
  const crowded = new Set();
  for (const node of nodes) {
    for (const other of nodes) {
      if (other === node || other.y >= node.y) continue;
      const overlaps = other.x < node.x + node.width && node.x < other.x + other.width;
      const gap = (node.y - (other.y + other.height)) * zoom;
      if (overlaps && gap < LABEL_ROOM_PX) {
        crowded.add(node.id);
        break;
      }
    }
  }
  return crowded;
}

// What an export reports: the pages written and the file's name, and the slides it skipped
// because they are no longer in the document.
export function exportedText(answer, shown) {
  const count = answer?.pageCount ?? shown;
  const name = fileName(answer?.path ?? '');
  let text = `Exported ${count} ${count === 1 ? 'page' : 'pages'}${name ? ` to ${name}` : ''}`;
  const missing = answer?.missingNodeIds?.length ?? 0;
  if (missing) text += `. Skipped ${missing} missing ${missing === 1 ? 'slide' : 'slides'}`;
  return text;
}
