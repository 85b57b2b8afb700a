// npm's ollama client is the judge of our Ollama traffic: it reads the stream bodies our loopback
// servers serve (the committed expectations the C++ tests compare our decoder with), and, given
// the members of the request our handle sends, it posts the same body.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const root = path.join(__dirname, '..', '..');
const load = () => import(pathToFileURL(path.join(root, 'tests/support/ollama_oracle.mjs')).href);

test('the committed Ollama stream expectations match the ollama client', async () => {
  const oracle = await load();
  const committed = fs.readFileSync(path.join(root, 'tests/fixtures/ollama/streams_expected.json'), 'utf8');
  assert.strictEqual(oracle.format_expected(await oracle.expected_for(oracle.read_json('streams.json'))), committed);
});

test('the ollama client posts the body our handle sends', async () => {
  const oracle = await load();
  const ours = oracle.read_json('request.json');
  const posted = await oracle.posted_request(ours);
  assert.strictEqual(posted.url, '/api/chat');
  assert.match(posted.headers['content-type'], /^application\/json/);
  assert.deepStrictEqual(posted.body, ours);
});
