// The home screen and an open deck in headless Chromium against the mock shell, compared with
// their golden images by `docengine diff` at a tolerance: a change to the page's layout or styles
// that moves what a person sees fails here. The window size and every answer are fixed; the
// slide thumbnails and the canvas raster are drawn here as flat colours, so the goldens hold
// only the page's own drawing.
//
// LUMORA_DOCENGINE names the harness (ctest passes it). LUMORA_UPDATE_GOLDENS=1 writes the
// goldens anew; on a difference the page's image is left beside the screenshots to look at.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';

import { chromiumMissing, openPage } from './mock_shell.mjs';

const docengine = process.env.LUMORA_DOCENGINE;
const shots = process.env.LUMORA_SCREENSHOTS ?? fileURLToPath(new URL('../../build/desktop-screenshots/', import.meta.url));
const goldens = new URL('goldens/', import.meta.url);
const update = process.env.LUMORA_UPDATE_GOLDENS === '1';
const skip = chromiumMissing() || (!docengine || !existsSync(docengine) ? 'LUMORA_DOCENGINE names no harness' : false);

// A channel may differ by this much (text antialiasing moves by a few levels between runs of
// the font rasteriser); past it, at most this share of the pixels may differ.
const TOLERANCE = 40;
const CHANGED_SHARE = 0.0002;
const SIZE = { width: 960, height: 600 };

const CRC = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// An RGB PNG of `width` × `height` whose pixel colour is `colour(x, y)` ([r, g, b]).
function png(width, height, colour) {
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) rows.set(colour(x, y), y * (width * 3 + 1) + 1 + x * 3);
  }
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]).toString('base64');
}

const slides = [
  { id: 's1', name: 'Welcome', x: 0, y: 0, width: 640, height: 360, colour: [59, 91, 219] },
  { id: 's2', name: 'Agenda', x: 720, y: 0, width: 640, height: 360, colour: [245, 159, 0] },
  { id: 's3', name: 'Thanks', x: 0, y: 440, width: 640, height: 360, colour: [47, 158, 68] },
];
function withoutColour(slide) {
  const rest = { ...slide };
  delete rest.colour;
  return rest;
}
const state = { documentId: 'd1', path: '/ws/Welcome.lumo', revision: 1, assetRevision: 0, dirty: false,
  format: 'lumora', canUndo: false, canRedo: false, pages: slides.map(withoutColour) };
const thumbnails = new Map(slides.map((slide) => [slide.id, png(64, 36, () => slide.colour)]));

// The canvas raster the service would draw: the slides as flat colours on the pasteboard.
function raster(request) {
  return { mimeType: 'image/png', data: png(request.width, request.height, (px, py) => {
    const x = request.x + px / request.zoom;
    const y = request.y + py / request.zoom;
    const slide = slides.find((s) => x >= s.x && x < s.x + s.width && y >= s.y && y < s.y + s.height);
    return slide ? slide.colour : [228, 226, 221];
  }) };
}

const status = { workspace: '/ws', outputRoot: '/ws/exports', socket: '/run/lumora/service.sock' };

async function compare(shell, name) {
  mkdirSync(shots, { recursive: true });
  await shell.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const golden = fileURLToPath(new URL(`${name}.png`, goldens));
  const actual = `${shots}/golden-${name}.png`;
  await shell.screenshot(actual);
  if (update) {
    mkdirSync(fileURLToPath(goldens), { recursive: true });
    await shell.screenshot(golden);
    return;
  }
  const answer = JSON.parse(execFileSync(docengine, ['diff', golden, actual, '--tolerance', String(TOLERANCE)],
    { encoding: 'utf8' }));
  const difference = answer.result ?? answer;
  assert.ok(difference.changedPixels <= CHANGED_SHARE * SIZE.width * SIZE.height,
    `${name}: ${JSON.stringify(difference)}; the page's image is ${actual}`);
}

test('the home screen matches its golden image', { skip }, async (t) => {
  const recents = [{ path: '/ws/Quarterly review.lumo', pinned: true, time: 1 }, { path: '/ws/Welcome.lumo', pinned: false, time: 2 }];
  const shell = await openPage({ viewport: SIZE, replies: { status }, storage: { 'tessary.recents': JSON.stringify(recents) } });
  t.after(() => shell.close());
  await shell.started();
  await shell.page.waitForFunction(() => document.querySelectorAll('.recents .recent').length === 2);
  await compare(shell, 'page-home');
});

test('an open deck matches its golden image', { skip }, async (t) => {
  const shell = await openPage({ viewport: SIZE, replies: {
    status: { ...status, initialDocument: state.path },
    open_document: state, get_document_state: state,
    get_scene: { revision: 1, dirty: false,
      nodes: slides.map((slide) => ({ ...withoutColour(slide), data: thumbnails.get(slide.id) })) },
    render_viewport: raster,
  } });
  t.after(() => shell.close());
  await shell.started();
  await shell.page.waitForFunction(() => document.getElementById('raster').naturalWidth > 0
    && document.querySelectorAll('.slide .thumbnail').length === 3);
  assert.deepEqual(shell.errors, []);
  await compare(shell, 'page-deck');
});
