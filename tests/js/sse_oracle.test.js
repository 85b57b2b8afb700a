// The committed expectations of the server-sent-events decoder's tests are what eventsource-parser
// says today: re-run the oracle and compare, so a changed corpus or parser shows up here.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const root = path.join(__dirname, '..', '..');

test('the committed SSE expectations match eventsource-parser', async () => {
  const oracle = await import(pathToFileURL(path.join(root, 'tests/support/sse_oracle.mjs')).href);
  const committed = fs.readFileSync(path.join(root, 'tests/fixtures/sse/expected.json'), 'utf8');
  assert.strictEqual(oracle.format_expected(oracle.expected_for(oracle.read_corpus())), committed);
});
