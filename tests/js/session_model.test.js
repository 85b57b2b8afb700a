'use strict';
// The Session methods that read or rework the conversation and its model, driven from JavaScript
// against a scripted chat-completions server.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { makeSessionEnv } = require('../support/session_env.js');

const { execFileSync } = require('node:child_process');

const env = makeSessionEnv('session-model');
const runtimeFile = path.join(env.root, 'drovane-runtime.json');
process.env.DROVANE_RUNTIME_CONFIG_FILE = runtimeFile;
const { Session, createSessionId } = require('../..');

let provider;
test.before(async () => {
  const { startProvider } = await import('../support/loopback_provider.mjs');
  provider = await startProvider();
  process.env.OPENAI_BASE_URL = provider.url;
});
test.after(async () => { await provider.close(); });

test('getHistory of a fresh session is an empty array and ignores arguments', async () => {
  const session = await Session.open(createSessionId());
  assert.deepEqual(await session.getHistory(), []);
  assert.deepEqual(await session.getHistory('extra', 1), []);
  assert.throws(() => Session.prototype.getHistory.call({}),
    { code: 'InvalidArg', message: 'Failed to unwrap exclusive reference of `Session` type from napi value' });
});

test('getHistory exports a turn with tool calls and tool results', async () => {
  fs.writeFileSync(path.join(env.workspace, 'notes.txt'), 'some notes\n');
  provider.script(
    { text: 'Let me look.', toolCalls: [
      { id: 'call_a', name: 'core_view', arguments: { file_path: 'notes.txt', offset: 1 } },
      { id: 'call_b', name: 'core_view', arguments: { offset: 1, file_path: 'notes.txt' } }] },
    { text: 'Read it.' });
  const session = await Session.open(createSessionId());
  await session.execute('What is in notes.txt?');
  const history = await session.getHistory();

  assert.deepEqual(history.map((m) => Object.keys(m)), [
    ['role', 'content'],
    ['role', 'content', 'toolCalls'],
    ['role', 'content', 'toolCallId'],
    ['role', 'content', 'toolCallId'],
    ['role', 'content'],
  ]);
  assert.deepEqual(history[0], { role: 'user', content: 'What is in notes.txt?' });
  const [, assistant, firstResult, secondResult, answer] = history;
  assert.equal(assistant.content, 'Let me look.');
  // Argument members come out sorted by key whichever order the model wrote them in.
  assert.deepEqual(assistant.toolCalls, [
    { id: 'call_a', name: 'core_view', argumentsJson: '{"file_path":"notes.txt","offset":1}' },
    { id: 'call_b', name: 'core_view', argumentsJson: '{"file_path":"notes.txt","offset":1}' },
  ]);
  assert.deepEqual([firstResult.role, firstResult.toolCallId, secondResult.toolCallId], ['tool', 'call_a', 'call_b']);
  assert.match(firstResult.content, /some notes/);
  assert.deepEqual(answer, { role: 'assistant', content: 'Read it.' });

  // A copy: a later turn does not reach an array already returned.
  provider.script({ text: 'again' });
  await session.execute('and now?');
  assert.equal(history.length, 5);
  assert.equal((await session.getHistory()).length, 7);
});

test('getHistory issued during a turn waits for the turn to end', async () => {
  let arrived;
  const requestArrived = new Promise((resolve) => { arrived = resolve; });
  let release;
  const hold = new Promise((resolve) => { release = resolve; });
  provider.script(() => { arrived(); return { text: 'late answer', hold }; });
  const session = await Session.open(createSessionId());
  const turn = session.execute('slow question');
  await requestArrived;
  let released = false;
  const history = session.getHistory().then((h) => ({ released, h }));
  // Give the history task every chance to run early: several turns of the event loop.
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setImmediate(resolve));
  released = true;
  release();
  await turn;
  const exported = await history;
  assert.equal(exported.released, true);
  assert.deepEqual(exported.h.map((m) => [m.role, m.content]),
    [['user', 'slow question'], ['assistant', 'late answer']]);
});

function storedModel(id) {
  return execFileSync('sqlite3', ['-separator', '|', env.snapshotDb,
    `SELECT provider_id, model_id, model_name FROM sess_snapshot_meta WHERE session_id = '${id}'`],
  { encoding: 'utf8' }).replace(/\n$/, '');
}

function lastRequestModel() {
  return provider.requests[provider.requests.length - 1].body.model;
}

test('setModel switches the next request, the saved defaults and the stored session', async () => {
  const id = createSessionId();
  const session = await Session.open(id);
  const rows = [
    // A model the provider's entries do not list is accepted; its id comes from the catalogue.
    { model: 'gpt-4o', defaults: ['openai-env', 'gpt-4o'], stored: 'openai-env|gpt-4o|gpt-4o' },
    // Unknown to the catalogue too: the saved default is the trimmed, lower-cased name.
    { model: ' Mystery-Model ', defaults: ['openai-env', 'mystery-model'], stored: 'openai-env|| Mystery-Model ' },
    { model: 'gpt-4o-mini', defaults: ['openai-env', 'gpt-4o-mini'], stored: 'openai-env|gpt-4o-mini|gpt-4o-mini' },
  ];
  for (const row of rows) {
    assert.equal(await session.setModel('openai-env', row.model), undefined);
    const runtime = JSON.parse(fs.readFileSync(runtimeFile, 'utf8'));
    assert.deepEqual([runtime.default_provider_id, runtime.default_model_id], row.defaults, row.model);
    assert.equal(storedModel(id), row.stored, row.model);
    provider.script({ text: `answered by ${row.model}` });
    assert.equal((await session.execute('which model?')).content, `answered by ${row.model}`);
    assert.equal(lastRequestModel(), row.model);
  }
});

test('setModel to an unknown provider rejects and keeps the session on its model', async () => {
  const session = await Session.open(createSessionId());
  provider.script({ text: 'before' });
  await session.execute('first');
  const model = lastRequestModel();
  await assert.rejects(session.setModel('no-such-provider', 'gpt-4o'),
    { code: 'GenericFailure', message: 'Provider not found: no-such-provider' });
  provider.script({ text: 'after' });
  await session.execute('second');
  assert.equal(lastRequestModel(), model);
});

test('setModel needs two strings and throws before switching anything', async () => {
  const session = await Session.open(createSessionId());
  for (const args of [[], ['openai-env'], [5, 'gpt-4o'], ['openai-env', null]]) {
    assert.throws(() => session.setModel(...args), { code: 'StringExpected' }, JSON.stringify(args));
  }
});
