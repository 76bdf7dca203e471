// The page's start against a mock shell: the order of its calls is the contract the shell's
// restore relies on (ready, then the status request, then restored), and a failed status request
// is reported rather than stopping the start. Run with: node --test tests/desktop/
import assert from 'node:assert/strict';
import { test } from 'node:test';

const page = new URL('../../desktop/webview/app.js', import.meta.url);

// Just enough of a document for the page: elements by id, created elements with text.
function fakeDocument() {
  const make = (tag) => ({
    tag, textContent: '', hidden: true, children: [],
    append(...nodes) { this.children.push(...nodes); },
    replaceChildren() { this.children = []; },
  });
  const byId = new Map(['window-label', 'session-notice', 'facts'].map((id) => [id, make('div')]));
  return { byId, getElementById: (id) => byId.get(id), createElement: make };
}

function mockShell(answers) {
  const calls = [];
  return {
    calls,
    shell: {
      label: 'document-2',
      invoke(command, args) {
        calls.push([command, args]);
        const answer = answers[command];
        return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer ?? null);
      },
      listen() { return () => {}; },
    },
  };
}

async function start(answers) {
  const { calls, shell } = mockShell(answers);
  globalThis.__lumora = shell;
  globalThis.document = fakeDocument();
  // A fresh module instance per start.
  await import(`${page.href}?run=${Math.random()}`);
  for (let i = 0; i < 20 && calls.at(-1)?.[0] !== 'window_restored'; i++)
    await new Promise((resolve) => setTimeout(resolve, 5));
  return { calls, document: globalThis.document };
}

test('reports ready, asks for the status, then reports restored', async () => {
  const { calls, document } = await start({
    canvas_request: { windowLabel: 'document-2', workspace: '/ws', outputRoot: '/ws/out', version: '0.29.0',
      initialDocument: null, sessionNotice: 'Cannot restore the saved window layout. Your documents are unchanged.' },
  });
  assert.deepEqual(calls.map(([command]) => command), ['window_ready', 'canvas_request', 'window_restored']);
  assert.deepEqual(calls[1][1], { request: { method: 'status' } });
  assert.equal(document.byId.get('window-label').textContent, 'Window document-2');
  const notice = document.byId.get('session-notice');
  assert.equal(notice.hidden, false);
  assert.equal(notice.textContent, 'Cannot restore the saved window layout. Your documents are unchanged.');
  const facts = document.byId.get('facts').children.map((node) => node.textContent);
  assert.deepEqual(facts, ['Workspace', '/ws', 'Exports', '/ws/out', 'Document', '—', 'Service', '0.29.0']);
});

test('a failed status request is reported and the start goes on', async () => {
  const { calls } = await start({ canvas_request: new Error('No local document service at /s') });
  assert.deepEqual(calls.map(([command]) => command), ['window_ready', 'canvas_request', 'frontend_error',
    'window_restored']);
  assert.deepEqual(calls[2][1], { message: 'No local document service at /s' });
});
