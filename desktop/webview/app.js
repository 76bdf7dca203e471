// The window's start: report readiness, ask the service for its status (the shell adds this
// window's document, view and notice to the answer), show what was found, then report the view
// restored. The full interface replaces this page; the order of these calls stays.

import { invoke, listen, windowLabel } from './bridge.js';

function fact(list, name, value) {
  const term = document.createElement('dt');
  term.textContent = name;
  const detail = document.createElement('dd');
  detail.textContent = value ?? '—';
  list.append(term, detail);
}

function show(status) {
  const label = status.windowLabel ?? windowLabel();
  document.getElementById('window-label').textContent = `Window ${label}`;
  const facts = document.getElementById('facts');
  facts.replaceChildren();
  fact(facts, 'Workspace', status.workspace);
  fact(facts, 'Exports', status.outputRoot);
  fact(facts, 'Document', status.initialDocument);
  fact(facts, 'Service', status.version);
  if (status.sessionNotice) {
    const notice = document.getElementById('session-notice');
    notice.textContent = status.sessionNotice;
    notice.hidden = false;
  }
}

async function start() {
  listen('canvas-open', (path) => fact(document.getElementById('facts'), 'Opened', path));
  await invoke('window_ready');
  try {
    show(await invoke('canvas_request', { request: { method: 'status' } }));
  } catch (error) {
    await invoke('frontend_error', { message: String(error?.message ?? error) });
  }
  await invoke('window_restored');
}

start();
