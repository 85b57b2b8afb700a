// The committed expectations of the Messages stream decoder's tests are what @anthropic-ai/sdk's
// stream decoder says today: re-run the oracle and compare, so a changed corpus or SDK shows here.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const root = path.join(__dirname, '..', '..');

test('the committed Messages stream expectations match @anthropic-ai/sdk', async () => {
  const oracle = await import(pathToFileURL(path.join(root, 'tests/support/messages_sse_oracle.mjs')).href);
  const committed = fs.readFileSync(path.join(root, 'tests/fixtures/messages/stream_expected.json'), 'utf8');
  assert.strictEqual(oracle.format_expected(await oracle.expected_for(oracle.read_corpus())), committed);
});
