// npm's @google/genai is the judge of our Gemini traffic: it reads the stream bodies our loopback
// servers serve (the committed expectations the C++ tests compare our decoder with), and, given
// the members of the request our handle sends, it posts the same body.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const root = path.join(__dirname, '..', '..');
const load = () => import(pathToFileURL(path.join(root, 'tests/support/gemini_oracle.mjs')).href);

test('the committed Gemini stream expectations match @google/genai', async () => {
  const oracle = await load();
  const committed = fs.readFileSync(path.join(root, 'tests/fixtures/gemini/streams_expected.json'), 'utf8');
  assert.strictEqual(oracle.format_expected(await oracle.expected_for(oracle.read_json('streams.json'))), committed);
});

test('@google/genai posts the body our handle sends', async () => {
  const oracle = await load();
  const ours = oracle.read_json('request.json');
  const posted = await oracle.posted_request(ours);
  assert.strictEqual(posted.url, '/v1beta/models/gemini-test:streamGenerateContent?alt=sse');
  assert.strictEqual(posted.headers['x-goog-api-key'], 'k-oracle');
  const expected = structuredClone(ours);
  for (const tool of expected.tools) {
    for (const declaration of tool.functionDeclarations) declaration.parameters = oracle.capitalised_types(declaration.parameters);
  }
  assert.deepStrictEqual(posted.body, expected);
});
