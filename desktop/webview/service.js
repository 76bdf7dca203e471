// The page's way to the document service: every request goes through the shell's
// "canvas_request" as the actor "ui"; requests that change or write a document carry an
// idempotency key, kept for a retry of the same request so the service answers a repeat from
// its receipt instead of applying it twice. Errors are rewritten into what a person can act on.

import { invoke } from './bridge.js';

export function uuid() {
  if (globalThis.crypto?.randomUUID) return globalThis.crypto.randomUUID();
  const bytes = new Uint8Array(16);
  globalThis.crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((byte) => byte.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function request(fields) {
  return invoke('canvas_request', { request: { actor: 'ui', ...fields } });
}

// Keys of one kind of request ("ui-edit-", "ui-save-"): the key of the last request that was not
// answered is handed out again when the same request comes back, so a retry after a lost
// answer is the same request to the service.
export class PendingKeys {
  constructor(prefix) {
    this.prefix = prefix;
    this.pending = null;
  }

  // The key for a request whose identity is the text `identity`.
  keyFor(identity) {
    if (this.pending?.identity === identity) return this.pending.key;
    this.pending = { identity, key: `${this.prefix}${uuid()}` };
    return this.pending.key;
  }

  // The request was answered: the next one, even if identical, is a new edit.
  settle(identity) {
    if (this.pending?.identity === identity) this.pending = null;
  }
}

// The edit request for a method and its fields, with its key: the caller's own key when the
// fields bring one, else the pending key of the same request text, else a new "ui-edit-" key.
export function editRequest(keys, document, method, fields = {}) {
  const body = { method, documentId: document.documentId, expectedRevision: document.revision, ...fields };
  const identity = JSON.stringify(body);
  const idempotencyKey = fields.idempotencyKey ?? keys.keyFor(identity);
  return { identity, request: { ...body, idempotencyKey } };
}

// The save request: its key is reused while the document and its revision stay the same.
export function saveRequest(keys, document) {
  const identity = JSON.stringify([document.documentId, document.revision]);
  return {
    identity,
    request: { method: 'save_document', documentId: document.documentId, expectedRevision: document.revision,
      idempotencyKey: keys.keyFor(identity) },
  };
}

const replacements = [
  { action: 'export', any: ['output or report exists', 'file exists', 'existing files are never overwritten'],
    shown: 'A file with this name already exists. Enter a different filename.' },
  { action: 'export', exact: ['Use a filename without folders or a leading period'],
    shown: 'Enter a filename without folders or a leading period.' },
  { action: 'export', exact: ['PDF filename must end in .pdf'], shown: 'Use .pdf as the filename extension.' },
  { action: 'export', exact: ['PNG requires one root'], shown: 'Select one object and use a .png filename.' },
  { action: 'open', any: ['no such file or directory'], shown: 'File not found. Check the file path.' },
];

const conflict = 'The document changed. Try again after the preview refreshes.';

export function messageOf(error) {
  const text = typeof error === 'string' ? error : String(error?.message ?? error);
  return text.startsWith('Error: ') ? text.slice('Error: '.length) : text;
}

// What the page shows for an error of an action ("export", "open", or any other): the first
// matching row of the action, then the revision-conflict row of every action.
export function shownError(action, error) {
  const message = messageOf(error);
  const lower = message.toLowerCase();
  for (const row of replacements) {
    if (row.action !== action) continue;
    if (row.any?.some((part) => lower.includes(part))) return row.shown;
    if (row.exact?.some((part) => message.includes(part))) return row.shown;
  }
  if (lower.includes('revision conflict')) return conflict;
  return message;
}

export function isRevisionConflict(error) {
  return messageOf(error).toLowerCase().includes('revision conflict');
}
