// Resizing one element by a handle: the displacement of the pointer, the handle's edge ("n",
// "s", "e", "w" or a corner such as "nw") and the Shift key give one "update" of the element's
// size (and, at a west or north edge, of its place, so the opposite edge stays put).

import { applyLinear, round2, vectorInto } from './geometry.js';

export const MIN_SIDE = 1;
export const MAX_SIDE = 32768;

const clamp = (value, low, high) => Math.min(high, Math.max(low, value));
const paints = (fill) => (Array.isArray(fill) ? fill : fill === undefined || fill === null ? [] : [fill]);

// A picture: an element with a parent and no children whose only paint is one image fill.
export function isPicture(node) {
  if (node.parent === null || node.parent === undefined || Number(node.childCount) > 0) return false;
  const fill = paints(node.properties?.fill);
  return fill.length === 1 && fill[0]?.type === 'image';
}

// The "update" operation of resizing `node` (a geometry record) by the root displacement `delta`
// at `edge`; `parent` is its parent's record (none for a root). Null when nothing changes or the
// element is a group.
export function resize({ node, parent = null, delta, edge, shift = false }) {
  if (node.kind === 'group') return null;
  const keepRatio = isPicture(node) ? !shift : shift;
  const local = vectorInto(node.matrix, delta);
  const width = Number(node.width) || 0;
  const height = Number(node.height) || 0;
  const east = edge.includes('e');
  const west = edge.includes('w');
  const south = edge.includes('s');
  const north = edge.includes('n');
  let newWidth = width + (east ? local.x : west ? -local.x : 0);
  let newHeight = height + (south ? local.y : north ? -local.y : 0);
  if (keepRatio && (east || west) && (north || south) && width > 0 && height > 0) {
    const scaleX = newWidth / width;
    const scaleY = newHeight / height;
    const scale = Math.abs(scaleX - 1) >= Math.abs(scaleY - 1) ? scaleX : scaleY;
    const kept = clamp(scale, Math.max(MIN_SIDE / width, MIN_SIDE / height),
      Math.min(MAX_SIDE / width, MAX_SIDE / height));
    newWidth = width * kept;
    newHeight = height * kept;
  }
  newWidth = round2(clamp(newWidth, MIN_SIDE, MAX_SIDE));
  newHeight = round2(clamp(newHeight, MIN_SIDE, MAX_SIDE));

  const patch = {};
  const widthChanged = newWidth !== width;
  const heightChanged = newHeight !== height;
  if (widthChanged) patch.width = newWidth;
  if (heightChanged) patch.height = newHeight;
  if (!widthChanged && !heightChanged) return null;

  if (node.kind === 'text') {
    const growth = node.properties?.textGrowth;
    if (heightChanged) {
      patch.textGrowth = 'fixed-width-height';
      // A box that grew with its words gets its present width fixed as well.
      if (!widthChanged && (growth === 'auto' || growth === undefined || growth === null)) patch.width = round2(width);
    } else if (growth !== 'fixed-width-height') {
      patch.textGrowth = 'fixed-width';
    }
  }

  if (node.positionMode === 'free' && (west || north)) {
    const lost = { x: west ? width - newWidth : 0, y: north ? height - newHeight : 0 };
    const shift_ = vectorInto(parent?.matrix, applyLinear(node.matrix ?? [1, 0, 0, 1, 0, 0], lost));
    const props = node.properties ?? {};
    if (shift_.x !== 0 || shift_.y !== 0) {
      patch.x = round2(Number(props.x ?? node.localX ?? 0) + shift_.x);
      patch.y = round2(Number(props.y ?? node.localY ?? 0) + shift_.y);
    }
  }
  return { op: 'update', target: node.path, patch };
}

export const CanvasResize = Object.freeze({ resize, isPicture });
