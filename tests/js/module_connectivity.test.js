'use strict';
// checkProviderConnectivity against a loopback chat-completions server: an answer, a refused key
// and a server that never answers (the limit shortened by DROVANE_CONNECTIVITY_TIMEOUT_MS), where
// the server must see the request dropped.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { makeModuleEnv } = require('../support/module_env.js');

const env = makeModuleEnv('module-connectivity');
process.env.DROVANE_CONNECTIVITY_TIMEOUT_MS = '300';
process.env.DROVANE_LOG_LEVEL = 'info';
const addon = require('../..');

const KEY = 'sk-connectivity-SECRET-0123456789';
const requests = [];
let hungClosed;
const hungGone = new Promise((resolve) => { hungClosed = resolve; });

const server = http.createServer((req, res) => {
  let raw = '';
  req.on('data', (d) => { raw += d; });
  req.on('end', () => {
    const body = JSON.parse(raw);
    requests.push({ url: req.url, auth: req.headers.authorization, body });
    if (body.model === 'hang') {
      res.on('close', () => hungClosed());
      return;
    }
    if (body.model === 'denied') {
      res.writeHead(401, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ error: { message: 'Incorrect API key provided', type: 'invalid_request_error' } }));
      return;
    }
    res.writeHead(200, { 'content-type': 'application/json' });
    const answer = { id: 'c1', object: 'chat.completion', created: 1, choices: [{ index: 0,
      message: { role: 'assistant', content: 'hello' }, finish_reason: 'stop' }] };
    if (body.model !== 'nameless') answer.model = 'served-by-loopback';
    res.end(JSON.stringify(answer));
  });
});

let base;
test.before(async () => {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}/v1?api_key=QUERYSECRET0123456789`;
});
test.after(() => server.close());

const check = (model) => addon.checkProviderConnectivity('ignored', ' openai ', `  ${base} `, KEY, ` ${model} `);

test('an answer reports the server\'s model; one without a model reports the requested one', async () => {
  const ok = await check('gpt-4o');
  assert.deepEqual(Object.keys(ok), ['success', 'latencyMs', 'serverModel', 'error']);
  assert.equal(ok.success, true);
  assert.equal(ok.serverModel, 'served-by-loopback');
  assert.equal(ok.error, '');
  assert.ok(Number.isInteger(ok.latencyMs) && ok.latencyMs >= 0);
  const sent = requests.at(-1);
  assert.equal(sent.auth, `Bearer ${KEY}`);
  assert.equal(sent.body.model, 'gpt-4o', 'the model is trimmed');
  assert.deepEqual(sent.body.messages, [{ role: 'user', content: 'hi' }]);
  assert.equal(sent.body.stream ?? false, false);
  const nameless = await check('nameless');
  assert.equal(nameless.success, true);
  assert.equal(nameless.serverModel, 'nameless');
});

test('a refused key resolves with the provider\'s error text', async () => {
  const denied = await check('denied');
  assert.equal(denied.success, false);
  assert.equal(denied.serverModel, '');
  assert.match(denied.error, /401/);
  assert.match(denied.error, /Incorrect API key provided/);
});

test('a server that never answers times out, and the request is really dropped', async () => {
  const timedOut = await check('hang');
  assert.deepEqual({ ...timedOut, latencyMs: 0 },
    { success: false, latencyMs: 0, serverModel: '', error: 'Connection timeout (0.3s)' });
  await hungGone;  // the loopback server saw the connection go
});

test('two checks run side by side and each settles on its own', async () => {
  const [a, b] = await Promise.all([check('gpt-4o'), check('denied')]);
  assert.equal(a.success, true);
  assert.equal(b.success, false);
});

test('bad arguments throw at once instead of rejecting', () => {
  assert.throws(() => addon.checkProviderConnectivity('x', 'openai', base, KEY), { code: 'StringExpected' });
  assert.throws(() => addon.checkProviderConnectivity(1, 'openai', base, KEY, 'm'), { code: 'StringExpected' });
});

test('the log names outcomes without the key or the address secrets', () => {
  const log = fs.readFileSync(path.join(env.home, 'Library', 'Logs', 'drovane', 'logs', 'drovane.log'), 'utf8');
  assert.match(log, /\[ConnectivityCheck\] OK provider=openai model=gpt-4o server_model=served-by-loopback latency=\d+ms/);
  assert.match(log, /\[ConnectivityCheck\] FAIL provider=openai model=denied error=.*401/);
  assert.match(log, /\[ConnectivityCheck\] TIMEOUT provider=openai model=hang after 0.3s/);
  assert.ok(!log.includes(KEY), 'no key in the log');
  assert.ok(!log.includes('QUERYSECRET0123456789'), 'no query secret in the log');
});
