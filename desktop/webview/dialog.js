// The page's modal question: a title, lines of text (an array [heading, items] is a list under
// its heading), an optional text field and buttons. Answers the chosen button's value and the
// field's text; Escape answers null, Enter in the field the last button. While it is open the
// page is modal (state.modal).
import { el } from './dom.js';

export function ask({ state, title, lines = [], field, value = '', maxLength, buttons, id = 'dialog',
  className = 'dialog', fieldProps = { id: 'dialog-field' }, escape = null }) {
  return new Promise((resolve) => {
    const input = field ? el('input', { type: 'text', ...fieldProps, 'aria-label': field }) : null;
    if (input) {
      input.value = value;
      if (maxLength) input.maxLength = maxLength;
    }
    const close = (choice) => {
      backdrop.remove();
      state.modal = false;
      resolve({ choice, value: input?.value ?? '' });
    };
    const body = lines.map((line) => (Array.isArray(line)
      ? el('div', { class: 'panel-list' }, el('p', { text: line[0] }),
        el('ul', {}, ...line[1].map((item) => el('li', { text: item }))))
      : el('p', { text: line })));
    const row = el('div', { class: 'dialog-buttons' }, ...buttons.map((button) =>
      el('button', { type: 'button', text: button.label, 'data-choice': button.choice ?? button.value,
        onclick: () => close(button.value) })));
    const dialog = el('div', { class: className, role: 'dialog', 'aria-modal': 'true' },
      el('h2', { text: title }), ...body, field ? el('label', { text: field }, input) : null, row);
    const backdrop = el('div', { class: 'backdrop', id }, dialog);
    dialog.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') close(escape);
      if (event.key === 'Enter' && input) close(buttons.at(-1).value);
    });
    state.modal = true;
    document.body.append(backdrop);
    (input ?? row.lastChild).focus();
  });
}
