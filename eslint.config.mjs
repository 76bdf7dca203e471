// The page's scripts: plain ES modules whose DOM is built from elements and text only, so a
// document's names and texts can never become markup.
export default [
  {
    files: ['desktop/webview/**/*.js', 'tests/desktop/**/*.mjs'],
    languageOptions: { ecmaVersion: 2023, sourceType: 'module' },
    rules: {
      'no-restricted-syntax': ['error',
        { selector: "MemberExpression[property.name=/^(innerHTML|outerHTML)$/]",
          message: 'innerHTML and outerHTML parse markup; build elements and set textContent instead.' },
        { selector: "CallExpression[callee.property.name='insertAdjacentHTML']",
          message: 'insertAdjacentHTML parses markup; build elements instead.' },
        { selector: "CallExpression[callee.property.name=/^(write|writeln)$/][callee.object.name='document']",
          message: 'document.write parses markup.' }],
      'no-unused-vars': 'error',
      'no-undef': 'off',
      eqeqeq: 'error',
    },
  },
];
