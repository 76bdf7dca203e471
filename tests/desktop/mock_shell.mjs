// The page in headless Chromium against a mock desktop shell.
//
// The page's files are served from desktop/webview over a local HTTP server (with the shell's
// content security policy), and before any of its scripts run the page gets a stand-in for the
// shell's page library (`window.__lumora`: invoke, listen, label, close, onCloseRequested;
// `__lumoraDispatch` for events). Every command the page invokes is recorded; "canvas_request" is
// answered from scripted replies keyed by the service method, every other command from scripted
// replies keyed by its name.
//
//   import { test } from 'node:test';
//   import { openPage, fail, chromiumMissing } from './mock_shell.mjs';
//
//   test('something', { skip: chromiumMissing() }, async (t) => {
//     const shell = await openPage({
//       replies: {                      // "canvas_request" answers by request.method
//         status: { workspace: '/ws', outputRoot: '/ws/out', initialDocument: '/ws/Deck.lumo' },
//         open_document: (request) => ({ documentId: 'd1', path: request.path, revision: 1 }),
//         save_document: fail('revision conflict'),      // the page's promise rejects
//       },
//       commands: { choose_document: '/ws/Other.lumo' },  // any other command, by name
//     });
//     t.after(() => shell.close());
//     await shell.started();                              // window_restored arrived
//     const save = await shell.waitForRequest('save_document');
//     shell.emit('canvas-change', {});                   // an event from the shell
//     await shell.requestClose();                        // the window's close button
//     shell.replies.get_scene = { revision: 4, nodes: [] };  // replies can change at any time
//     await shell.page.click('#save-button');            // the puppeteer Page itself
//     await shell.screenshot('build/desktop-screenshots/mine.png');
//   });
//
// A reply is a value, a function of the request (or of the command's arguments) returning a value
// or a promise, or `fail(message)`; a function that throws rejects the page's call with its message.
// Unscripted requests and commands answer null. `shell.calls` holds every [command, args] in the
// order the page sent them, `shell.requests()` the "canvas_request" bodies, `shell.errors` the
// page's uncaught errors, `shell.listening` the events the page listens to.
//
// Options: `viewport` ({ width, height }, 1280×800 by default), `label` (the window's label,
// "main"), `storage` (localStorage entries set before the page first starts; a reload keeps what
// the page stored since), `browser` (a browser from
// `launchBrowser()` to share between pages; it is then left open by close()).

import { createServer } from 'node:http';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

import puppeteer from 'puppeteer-core';

export const CHROMIUM = process.env.LUMORA_CHROMIUM ?? '/usr/bin/chromium';
export const WEBVIEW = fileURLToPath(new URL('../../desktop/webview/', import.meta.url));

// The shell's own policy, so that a page which only works without it fails here too.
const POLICY = "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'";

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.svg': 'image/svg+xml', '.png': 'image/png', '.json': 'application/json',
  '.woff2': 'font/woff2', '.ttf': 'font/ttf',
};

// A reason for node --test's `skip` when there is no Chromium to drive, else false.
export function chromiumMissing() {
  return existsSync(CHROMIUM) ? false : `no Chromium at ${CHROMIUM}`;
}

// A reply that rejects the page's call with `message`.
export function fail(message) {
  return () => { throw new Error(message); };
}

export function launchBrowser() {
  return puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--font-render-hinting=none',
      '--hide-scrollbars', '--force-color-profile=srgb', '--disable-lcd-text'],
  });
}

// Serves desktop/webview on 127.0.0.1 at a free port; resolves to { server, origin }.
function serve() {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    const file = normalize(join(WEBVIEW, path === '/' ? 'index.html' : path));
    if (!file.startsWith(WEBVIEW.endsWith(sep) ? WEBVIEW : WEBVIEW + sep) || !existsSync(file)
        || !statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
      'Content-Security-Policy': POLICY, 'Cache-Control': 'no-store' });
    response.end(readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, origin: `http://127.0.0.1:${server.address().port}` }));
  });
}

// The stand-in for the shell's page library, run in the page before its own scripts.
function installShell(label, storage) {
  if (!sessionStorage.getItem('mock-shell-seeded')) {
    for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
    sessionStorage.setItem('mock-shell-seeded', '1');
  }
  const listeners = new Map();
  const closeHandlers = new Set();
  const shell = Object.freeze({
    label,
    async invoke(command, args = {}) {
      const answer = await window.__mockShellInvoke(command, args ?? {});
      if (answer.rejected) throw new Error(answer.message);
      return answer.value;
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      window.__mockShellListen(event);
      return () => listeners.get(event)?.delete(handler);
    },
    close() { return shell.invoke('plugin:window|destroy', {}); },
    onCloseRequested(handler) {
      closeHandlers.add(handler);
      return () => closeHandlers.delete(handler);
    },
  });
  Object.defineProperty(window, '__mockShellRequestClose', {
    value: () => Promise.all([...closeHandlers].map((handler) => handler())),
  });
  Object.defineProperty(window, '__lumora', { value: shell });
  Object.defineProperty(window, '__lumoraDispatch', {
    value(event, payload) {
      const handlers = [...(listeners.get(event) ?? [])];
      for (const handler of handlers) {
        try { handler(payload); } catch (error) { console.error(error); }
      }
      return handlers.length;
    },
  });
}

async function answer(reply, argument) {
  try {
    const value = typeof reply === 'function' ? await reply(argument) : reply;
    return { value: value ?? null };
  } catch (error) {
    return { rejected: true, message: String(error?.message ?? error) };
  }
}

export async function openPage(options = {}) {
  const { replies = {}, commands = {}, viewport = { width: 1280, height: 800 }, label = 'main', storage = {} } = options;
  const { server, origin } = await serve();
  const browser = options.browser ?? await launchBrowser();
  const page = await browser.newPage();
  const shell = {
    page, browser, origin, replies, commands, calls: [], errors: [], listening: [],
    requests: () => shell.calls.filter(([command]) => command === 'canvas_request').map(([, args]) => args.request),
    methods: () => shell.requests().map((request) => request.method),
    commandNames: () => shell.calls.map(([command]) => command),
    emit: (event, payload = null) => page.evaluate((name, body) => window.__lumoraDispatch(name, body), event, payload),
    // The person asks to close the window; resolves once the page's handlers have answered.
    requestClose: () => page.evaluate(() => window.__mockShellRequestClose()),
    screenshot: (path) => page.screenshot({ path }),
    // Resolves to the first truthy value of `condition()`, checked until `timeout` passes.
    async waitFor(condition, what = 'the condition', timeout = 5000) {
      const end = Date.now() + timeout;
      for (;;) {
        const value = condition();
        if (value) return value;
        if (Date.now() > end) {
          throw new Error(`timed out waiting for ${what}; the page sent: ${shell.commandNames().join(', ')}`
            + (shell.errors.length ? `; page errors: ${shell.errors.join(' | ')}` : ''));
        }
        await new Promise((resolve) => setTimeout(resolve, 10));
      }
    },
    // The first "canvas_request" body of `method` (and matching `where`), from the `after`th call on.
    waitForRequest: (method, where = () => true, after = 0) => shell.waitFor(
      () => shell.calls.slice(after).find(([command, args]) => command === 'canvas_request'
        && args.request.method === method && where(args.request))?.[1].request, `a "${method}" request`),
    // The arguments of the first `command` (matching `where`), from the `after`th call on.
    waitForCommand: (command, where = () => true, after = 0) => shell.waitFor(
      () => shell.calls.slice(after).find(([name, args]) => name === command && where(args))?.[1] ?? false,
      `the command "${command}"`),
    started: () => shell.waitFor(() => shell.calls.some(([command]) => command === 'window_restored'),
      'window_restored'),
    async close() {
      await page.close().catch(() => {});
      if (!options.browser) await browser.close().catch(() => {});
      await new Promise((resolve) => server.close(resolve));
    },
  };
  page.on('pageerror', (error) => shell.errors.push(String(error?.message ?? error)));
  await page.setViewport({ ...viewport, deviceScaleFactor: 1 });
  await page.exposeFunction('__mockShellListen', (event) => { shell.listening.push(event); });
  await page.exposeFunction('__mockShellInvoke', (command, args) => {
    shell.calls.push([command, args]);
    if (command === 'canvas_request') return answer(shell.replies[args.request?.method], args.request);
    return answer(shell.commands[command], args);
  });
  await page.evaluateOnNewDocument(installShell, label, storage);
  await page.goto(`${origin}/index.html`);
  return shell;
}
