// The one module that speaks to the desktop shell: commands go out through the shell's page
// library, events come back through it. A page test replaces the library with a mock.

const shell = () => globalThis.__lumora;

export function invoke(command, args = {}) {
  if (!shell()) return Promise.reject(new Error('The desktop shell is not available'));
  return shell().invoke(command, args);
}

export function listen(event, handler) {
  if (!shell()) return () => {};
  return shell().listen(event, handler);
}

export function windowLabel() {
  return shell()?.label ?? '';
}

// The window's close request: the shell's page library calls `handler` each time the person
// asks to close the window, and the window stays open unless the page closes it itself.
export function onCloseRequested(handler) {
  if (!shell()?.onCloseRequested) return () => {};
  return shell().onCloseRequested(handler);
}

export function closeWindow() {
  if (!shell()) return Promise.reject(new Error('The desktop shell is not available'));
  return shell().close();
}
