// Pure geometry of the canvas editor: the affine matrices of the service's geometry records, the
// hit test of a point against a root's records, and the rounding of drag displacements. Nothing
// here touches the page; every function takes plain records and numbers and returns new values.
//
// A matrix is [a, b, c, d, e, f]: the point (x, y) of a record's own box lands at
// (a·x + c·y + e, b·x + d·y + f) of its root.

export const IDENTITY = Object.freeze([1, 0, 0, 1, 0, 0]);

// Presses that travel less than this many screen pixels are clicks, not drags.
export const DRAG_THRESHOLD_PX = 3;
// An element thinner than this on screen is easier to pick by a click near it.
export const THIN_PX = 8;
// How near (in screen pixels) a click must land to pick a thin element.
export const NEAR_PX = 4;

const matrixOf = (record) => (Array.isArray(record?.matrix) && record.matrix.length === 6 ? record.matrix : IDENTITY);

export function applyMatrix(m, point) {
  return { x: m[0] * point.x + m[2] * point.y + m[4], y: m[1] * point.x + m[3] * point.y + m[5] };
}

// The linear part only: a displacement, not a position.
export function applyLinear(m, vector) {
  return { x: m[0] * vector.x + m[2] * vector.y, y: m[1] * vector.x + m[3] * vector.y };
}

export function multiply(m, n) {
  // m after n: first n, then m.
  return [
    m[0] * n[0] + m[2] * n[1], m[1] * n[0] + m[3] * n[1],
    m[0] * n[2] + m[2] * n[3], m[1] * n[2] + m[3] * n[3],
    m[0] * n[4] + m[2] * n[5] + m[4], m[1] * n[4] + m[3] * n[5] + m[5],
  ];
}

// The inverse matrix, or null when the matrix flattens the plane (a box of zero scale).
export function invertMatrix(m) {
  const det = m[0] * m[3] - m[1] * m[2];
  if (!Number.isFinite(det) || Math.abs(det) < 1e-12) return null;
  return [
    m[3] / det, -m[1] / det, -m[2] / det, m[0] / det,
    (m[2] * m[5] - m[3] * m[4]) / det, (m[1] * m[4] - m[0] * m[5]) / det,
  ];
}

// A displacement of the root taken into a record's own axes (the inverse of its matrix without
// the translation); the displacement unchanged when the matrix cannot be inverted.
export function vectorInto(m, vector) {
  const inverse = invertMatrix(m ?? IDENTITY);
  return inverse ? applyLinear(inverse, vector) : { ...vector };
}

export const round2 = (value) => Math.round(value * 100) / 100 + 0;

const cornerRadius = (record) => {
  const radius = Number(record.radius ?? record.properties?.cornerRadius ?? 0);
  return Number.isFinite(radius) && radius > 0 ? radius : 0;
};

// Whether a box {matrix, width, height} (with "kind" and "radius" when it is a record) holds a
// point of its root: inside the box, inside the inscribed ellipse of an "ellipse", outside the
// rounded corners of a box with a corner radius.
export function boxHolds(box, point, { shape = true } = {}) {
  const inverse = invertMatrix(matrixOf(box));
  if (!inverse) return false;
  const { x, y } = applyMatrix(inverse, point);
  const width = Number(box.width) || 0;
  const height = Number(box.height) || 0;
  if (!(x >= 0 && x <= width && y >= 0 && y <= height)) return false;
  if (!shape) return true;
  if (box.kind === 'ellipse') {
    if (width <= 0 || height <= 0) return false;
    const u = (x - width / 2) / (width / 2);
    const v = (y - height / 2) / (height / 2);
    return u * u + v * v <= 1;
  }
  const radius = Math.min(cornerRadius(box), width / 2, height / 2);
  if (radius > 0) {
    // The centre of the corner's arc nearest the point; only points beyond it in both axes can
    // fall outside the rounded outline.
    const cx = Math.min(Math.max(x, radius), width - radius);
    const cy = Math.min(Math.max(y, radius), height - radius);
    const dx = x - cx;
    const dy = y - cy;
    if (dx !== 0 && dy !== 0) return dx * dx + dy * dy <= radius * radius;
  }
  return true;
}

const clipsHold = (record, point) => (record.clips ?? []).every((clip) => boxHolds(clip, point));

// The four corners of a record's box in its root's coordinates.
export function corners(record) {
  const m = matrixOf(record);
  const width = Number(record.width) || 0;
  const height = Number(record.height) || 0;
  return [[0, 0], [width, 0], [width, height], [0, height]].map(([x, y]) => applyMatrix(m, { x, y }));
}

function segmentDistance(p, a, b) {
  const vx = b.x - a.x;
  const vy = b.y - a.y;
  const length = vx * vx + vy * vy;
  const t = length > 0 ? Math.min(1, Math.max(0, ((p.x - a.x) * vx + (p.y - a.y) * vy) / length)) : 0;
  return Math.hypot(p.x - (a.x + t * vx), p.y - (a.y + t * vy));
}

// The distance from a point to a record's box outline in root units; 0 inside the box.
export function boxDistance(record, point) {
  if (boxHolds(record, point, { shape: false })) return 0;
  const points = corners(record);
  return Math.min(...points.map((corner, i) => segmentDistance(point, corner, points[(i + 1) % 4])));
}

const hasParent = (record) => record.parent !== null && record.parent !== undefined;
const isLeaf = (record) => !(Number(record.childCount) > 0);

// The record a click at `point` (root coordinates) chooses among a root's records in drawing
// order, at the canvas zoom `zoom`; null when none does. The topmost unlocked record that holds
// the point wins when it is an element without children; otherwise an element thinner than
// 8 screen pixels within 4 screen pixels of the point, drawn after it, is preferred (of two
// equally near, the later drawn).
export function hitTest(nodes, point, zoom) {
  const records = nodes ?? [];
  let exact = -1;
  for (let i = records.length - 1; i >= 0; --i) {
    const record = records[i];
    if (!record.locked && boxHolds(record, point) && clipsHold(record, point)) {
      exact = i;
      break;
    }
  }
  if (exact >= 0 && hasParent(records[exact]) && isLeaf(records[exact])) return records[exact];
  const scale = zoom > 0 ? zoom : 1;
  const reach = NEAR_PX / scale;
  let best = null;
  let bestDistance = Infinity;
  for (let i = exact + 1; i < records.length; ++i) {
    const record = records[i];
    if (record.locked || !hasParent(record) || !isLeaf(record)) continue;
    const thickness = Math.min(Number(record.width) || 0, Number(record.height) || 0) * scale;
    if (!(thickness < THIN_PX) || !clipsHold(record, point)) continue;
    const distance = boxDistance(record, point);
    if (distance <= reach && distance <= bestDistance) {
      best = record;
      bestDistance = distance;
    }
  }
  return best ?? (exact >= 0 ? records[exact] : null);
}

// The displacement a drag of the selection asks for: whole canvas units, or tenths from zoom 4
// on; with Shift, only along the axis it moved more.
export function dragDelta(delta, zoom, shift = false) {
  const step = zoom >= 4 ? 10 : 1;
  const snap = (value) => Math.round(value * step) / step + 0;
  let dx = snap(delta.x);
  let dy = snap(delta.y);
  if (!shift) return { dx, dy };
  const axis = Math.abs(delta.x) > Math.abs(delta.y) ? 'horizontal' : 'vertical';
  if (axis === 'horizontal') dy = 0;
  else dx = 0;
  return { dx, dy, axis };
}

// Whether the pointer has left the click's reach: 3 screen pixels from where it was pressed.
export function movedFrom(start, point) {
  return Math.hypot(point.x - start.x, point.y - start.y) >= DRAG_THRESHOLD_PX;
}

// The place of a free element in its parent's coordinates: its stored "x" and "y" (for a root,
// its place on the canvas), falling back on its laid-out place.
function placeOf(node, rootPlace) {
  const props = node.properties ?? {};
  if (!hasParent(node) && rootPlace) return { x: Number(rootPlace.x) || 0, y: Number(rootPlace.y) || 0 };
  return { x: Number(props.x ?? node.localX ?? 0) || 0, y: Number(props.y ?? node.localY ?? 0) || 0 };
}

// The "update" that moves a free element by a displacement of its root: the displacement taken
// into its parent's axes (the inverse of the parent's matrix without translation) and added to
// its "x" and "y", each rounded to two decimals. Null when neither changes.
export function moveOperation(node, parent, delta, rootPlace = null) {
  const step = hasParent(node) ? vectorInto(parent?.matrix, delta) : { x: delta.x, y: delta.y };
  const place = placeOf(node, rootPlace);
  const x = round2(place.x + step.x);
  const y = round2(place.y + step.y);
  if (x === round2(place.x) && y === round2(place.y)) return null;
  return { op: 'update', target: node.path, patch: { x, y } };
}

const flowSiblings = (nodes, node) => (nodes ?? [])
  .filter((other) => other.path !== node.path && other.parent === node.parent && other.positionMode === 'flow')
  .sort((a, b) => Number(a.index) - Number(b.index));

// The "move" that puts a flow element where the pointer (root coordinates) lies among its
// siblings in flow: before the first whose middle lies beyond the pointer along the parent's
// layout axis, else at the end; the index counts without the element itself. Null when the
// place is its own or it cannot be reordered.
export function flowMoveOperation(nodes, node, parent, pointer) {
  if (!node.canReorder || !hasParent(node) || !parent) return null;
  const inverse = invertMatrix(matrixOf(parent));
  if (!inverse) return null;
  const local = applyMatrix(inverse, pointer);
  const vertical = node.parentLayout === 'vertical';
  const along = vertical ? local.y : local.x;
  const beyond = flowSiblings(nodes, node).find((sibling) => (vertical
    ? Number(sibling.localY) + Number(sibling.height) / 2
    : Number(sibling.localX) + Number(sibling.width) / 2) > along);
  let index = beyond ? Number(beyond.index) : Number(parent.childCount ?? node.childCount ?? 0);
  if (Number(node.index) < index) index -= 1;
  if (index === Number(node.index) || index < 0) return null;
  return { op: 'move', target: node.path, parent: node.parent, index };
}

export const ARROWS = Object.freeze({
  ArrowLeft: { x: -1, y: 0 }, ArrowRight: { x: 1, y: 0 }, ArrowUp: { x: 0, y: -1 }, ArrowDown: { x: 0, y: 1 },
});

// The operation of an arrow key on one element: a free element moves by 1 unit of its root
// (10 with Shift), taken into its parent's axes; a flow element swaps places with its
// neighbouring flow sibling (left and up: earlier; right and down: later). Null for a locked
// element, or when there is nowhere to go.
export function nudgeOperation(nodes, node, parent, key, { shift = false, rootPlace = null } = {}) {
  const arrow = ARROWS[key];
  if (!arrow || node.locked) return null;
  if (node.positionMode === 'flow') {
    if (!node.canReorder) return null;
    const siblings = flowSiblings(nodes, node);
    const later = arrow.x > 0 || arrow.y > 0;
    const neighbour = later
      ? siblings.find((sibling) => Number(sibling.index) > Number(node.index))
      : siblings.filter((sibling) => Number(sibling.index) < Number(node.index)).at(-1);
    if (!neighbour) return null;
    // Counted without the element, the neighbour's own index puts the element just past it
    // either way: before it when moving earlier, after it when moving later.
    return { op: 'move', target: node.path, parent: node.parent, index: Number(neighbour.index) };
  }
  const step = shift ? 10 : 1;
  return moveOperation(node, parent, { x: arrow.x * step, y: arrow.y * step }, rootPlace);
}
