// The text of a text element as the inline editor sees it, and the patch that writes an edited
// text back. A rich text ("richText": blocks of runs, each run with an optional style) shows as
// its plain projection: the blocks' texts joined by line feeds, each after its bullet ("• ") or
// number ("3. ") prefix; an edit keeps the blocks and the runs' styles around the changed part.

export const DEFAULT_FONT_SIZE = 14;
// Text smaller than this on screen is zoomed in on before it is edited.
export const MIN_EDIT_TEXT_PX = 11;
export const MAX_EDIT_ZOOM = 64;

const BULLET = '\u2022 ';

function prefixOf(block) {
  if (block?.kind === 'bullet') return BULLET;
  if (block?.kind === 'ordered') return `${Number.isInteger(block.number) && block.number >= 0 ? block.number : 1}. `;
  return '';
}

const blocksOf = (properties) => (Array.isArray(properties?.richText?.blocks) ? properties.richText.blocks : null);
const runsText = (block) => (Array.isArray(block?.runs) ? block.runs.map((run) => String(run?.text ?? '')).join('') : '');

// The plain text the editor shows for a text element's properties.
export function plainText(properties) {
  const blocks = blocksOf(properties);
  if (!blocks) return typeof properties?.content === 'string' ? properties.content : '';
  return blocks.map((block) => prefixOf(block) + runsText(block)).join('\n');
}

const isHigh = (code) => code >= 0xd800 && code <= 0xdbff;
const isLow = (code) => code >= 0xdc00 && code <= 0xdfff;

// The lengths (UTF-16 code units) of the common start and end of two texts, never splitting a
// surrogate pair and never overlapping.
export function commonEnds(before, after) {
  const limit = Math.min(before.length, after.length);
  let start = 0;
  while (start < limit && before.charCodeAt(start) === after.charCodeAt(start)) ++start;
  if (start > 0 && start < limit && isHigh(before.charCodeAt(start - 1))) --start;
  let end = 0;
  while (end < limit - start
    && before.charCodeAt(before.length - 1 - end) === after.charCodeAt(after.length - 1 - end)) ++end;
  if (end > 0 && end < limit - start && isLow(before.charCodeAt(before.length - end))) --end;
  return { start, end };
}

// The runs of a block whose text changed from `before` to `after`: characters kept at either end
// keep their run's style, inserted ones take the style of the character before them (the first
// run's at the very start).
function editRuns(runs, after) {
  const styles = [];
  runs.forEach((run, i) => {
    for (let k = 0; k < String(run?.text ?? '').length; ++k) styles.push(i);
  });
  const before = runs.map((run) => String(run?.text ?? '')).join('');
  const { start, end } = commonEnds(before, after);
  const inserted = styles.length ? styles[Math.max(0, start - 1)] : 0;
  const owner = [...styles.slice(0, start), ...Array(after.length - start - end).fill(inserted),
    ...styles.slice(styles.length - end)];
  const out = [];
  for (let k = 0; k < after.length; ++k) {
    const last = out.at(-1);
    if (last && last.owner === owner[k]) last.text += after[k];
    else out.push({ owner: owner[k], text: after[k] });
  }
  if (!out.length) out.push({ owner: 0, text: '' });
  return out.map(({ owner: index, text }) => {
    const style = runs[index]?.style;
    return style === undefined ? { text } : { style, text };
  });
}

let blockSerial = 0;
const newBlockId = () => `block-${Date.now().toString(36)}-${(++blockSerial).toString(36)}`;

// The properties that write `text` into a text element: "content", and "richText" when it has
// one. Null when the text is unchanged.
export function textPatch(properties, text) {
  if (text === plainText(properties)) return null;
  const blocks = blocksOf(properties);
  if (!blocks) return { content: text };
  const lines = text.split('\n');
  const edited = lines.map((line, i) => {
    const old = blocks[i];
    const model = old ?? blocks.at(-1) ?? { kind: 'paragraph', runs: [] };
    let block = old ? { ...old } : { id: newBlockId(), kind: model.kind, runs: [{ text: '' }] };
    if (!old && model.kind === 'ordered') block.number = (Number.isInteger(model.number) ? model.number : 1) + i - blocks.length + 1;
    if (!old && model.runs?.[0]?.style !== undefined) block.runs = [{ style: model.runs[0].style, text: '' }];
    let prefix = prefixOf(block);
    // A line whose bullet or number was typed away becomes a paragraph.
    if (prefix && !line.startsWith(prefix)) {
      block = { ...block, kind: 'paragraph' };
      delete block.number;
      prefix = '';
    }
    const body = line.slice(prefix.length);
    if (old && block.kind === old.kind && body === runsText(old)) return old;
    return { ...block, runs: editRuns(Array.isArray(block.runs) ? block.runs : [], body) };
  });
  return { content: text, richText: { ...properties.richText, blocks: edited } };
}

// The view to zoom to before a text is edited on the canvas, or null when it is large enough
// already: the whole slide when that shows the text at 11 pixels or more, else 16 pixels for the
// text, the box centred when it fits the viewport (less 80 pixels across, 140 down), else kept
// 40 pixels from the side its text is aligned to and 80 from the top. Boxes are canvas
// rectangles {x, y, width, height}; the viewport is {width, height}.
export function editingView({ zoom, viewport, slide, box, fontSize, textAlign }) {
  const size = Number(fontSize) > 0 ? Number(fontSize) : DEFAULT_FONT_SIZE;
  const small = size * zoom < MIN_EDIT_TEXT_PX;
  const distant = slide.width * zoom < 0.45 * viewport.width && slide.height * zoom < 0.45 * viewport.height;
  if (!small && !distant) return null;
  const whole = Math.min((viewport.width - 100) / slide.width, (viewport.height - 100) / slide.height);
  if (size * whole >= MIN_EDIT_TEXT_PX) {
    const fit = Math.min(whole, MAX_EDIT_ZOOM);
    return { zoom: fit, panX: viewport.width / 2 - (slide.x + slide.width / 2) * fit,
      panY: viewport.height / 2 - (slide.y + slide.height / 2) * fit };
  }
  const near = Math.min(16 / size, MAX_EDIT_ZOOM);
  let panX = viewport.width / 2 - (box.x + box.width / 2) * near;
  if (box.width * near > viewport.width - 80) {
    if (textAlign === 'right') panX = viewport.width - 40 - (box.x + box.width) * near;
    else if (textAlign !== 'center') panX = 40 - box.x * near;
  }
  let panY = viewport.height / 2 - (box.y + box.height / 2) * near;
  if (box.height * near > viewport.height - 140) panY = 80 - box.y * near;
  return { zoom: near, panX, panY };
}
