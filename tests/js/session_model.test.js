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

function summaryReply(summary) {
  return { json: { id: 'chatcmpl-summary', object: 'chat.completion', created: 1700000000, model: 'loopback-model',
    choices: [{ index: 0, message: { role: 'assistant', content: `<summary>${JSON.stringify(summary)}</summary>` },
      finish_reason: 'stop' }],
    usage: { prompt_tokens: 10, completion_tokens: 10, total_tokens: 20 } } };
}

test('compact that saves too little keeps the history and reports both figures', async () => {
  const session = await Session.open(createSessionId());
  provider.script({ text: 'short answer', usage: { prompt_tokens: 100, completion_tokens: 5, total_tokens: 105 } },
    summaryReply({ goal: 'unused' }));
  await session.execute('short question');
  const before = await session.getHistory();
  for (const argument of [[], [undefined], [null]]) {
    const result = await session.compact(...argument);
    assert.deepEqual(Object.keys(result), ['changed', 'beforeTokens', 'afterTokens']);
    assert.equal(result.changed, false);
    assert.equal(result.beforeTokens, 100);  // the provider's count of the last request
    assert.ok(result.afterTokens > 0);
  }
  assert.deepEqual(await session.getHistory(), before);
  assert.throws(() => session.compact(42), { code: 'StringExpected' });
});

test('compact that saves enough replaces the history with a summary and stores it', async () => {
  const id = createSessionId();
  const session = await Session.open(id);
  const long = (word) => `${word} `.repeat(25000);
  provider.script({ text: long('alpha') }, { text: long('omega'), usage: { prompt_tokens: 60000, completion_tokens: 5,
    total_tokens: 60005 } }, summaryReply({ goal: 'compare alpha and omega' }));
  await session.execute('first question');
  await session.execute('second question');
  // A snapshot.json left in the session's directory is moved aside before the compaction is stored.
  const sessionDir = path.join(env.dataDir, 'sessions', id);
  fs.mkdirSync(sessionDir, { recursive: true });
  fs.writeFileSync(path.join(sessionDir, 'snapshot.json'), '{"old":true}');

  const result = await session.compact('keep the greek letters');
  assert.deepEqual(Object.keys(result), ['changed', 'beforeTokens', 'afterTokens', 'backupPath']);
  assert.equal(result.changed, true);
  assert.equal(result.beforeTokens, 60000);
  assert.ok(result.beforeTokens - result.afterTokens >= 10240, JSON.stringify(result));
  assert.equal(path.dirname(result.backupPath), sessionDir);
  assert.equal(fs.readFileSync(result.backupPath, 'utf8'), '{"old":true}');
  assert.equal(fs.existsSync(path.join(sessionDir, 'snapshot.json')), false);

  const summariser = provider.requests[provider.requests.length - 1].body;
  assert.match(JSON.stringify(summariser.messages), /keep the greek letters/);
  const history = await session.getHistory();
  assert.equal(history[0].role, 'system');
  assert.match(history[0].content, /compare alpha and omega/);
  assert.deepEqual(history.slice(1).map((m) => m.role), ['assistant']);
  assert.ok(history[1].content.startsWith('omega omega'));
  const stored = execFileSync('sqlite3', [env.snapshotDb, `SELECT COUNT(*) FROM sess_snapshot_compact_history
    WHERE session_id = '${id}' AND before_tokens = 60000 AND after_tokens = ${result.afterTokens}`],
  { encoding: 'utf8' }).trim();
  assert.equal(stored, '1');
});

// A summariser that answers without any text (as a model that spent its whole answer on
// reasoning may) has written no summary: the older turns must not be replaced by an empty one.
test('a summariser answer without text compacts nothing', async () => {
  const session = await Session.open(createSessionId());
  const long = (word) => `${word} `.repeat(25000);
  const withoutText = summaryReply({});
  withoutText.json.choices[0].message.content = '';
  provider.script({ text: long('alpha') }, { text: long('omega'), usage: { prompt_tokens: 60000, completion_tokens: 5,
    total_tokens: 60005 } }, withoutText);
  await session.execute('first question');
  await session.execute('second question');
  const before = await session.getHistory();
  const result = await session.compact('anything');
  assert.equal(result.changed, false, JSON.stringify(result));
  assert.equal('backupPath' in result, false);
  assert.deepEqual(await session.getHistory(), before);
});

test('a failed summariser call compacts nothing, however large the last request was', async () => {
  const session = await Session.open(createSessionId());
  provider.script({ text: 'kept answer', usage: { prompt_tokens: 60000, completion_tokens: 5, total_tokens: 60005 } },
    { status: 500, body: { error: { message: 'summariser down', type: 'server_error' } } });
  await session.execute('kept question');
  const result = await session.compact('anything');
  assert.equal(result.changed, false);
  assert.equal('backupPath' in result, false);
  assert.equal(result.beforeTokens, 60000);
  // The estimate of the history that stays (tool definitions included), the same on a second try.
  assert.ok(result.afterTokens > 0 && result.afterTokens < result.beforeTokens, JSON.stringify(result));
  provider.script({ status: 500, body: { error: { message: 'summariser down', type: 'server_error' } } });
  assert.deepEqual(await session.compact(), result);
  assert.deepEqual((await session.getHistory()).map((m) => [m.role, m.content]),
    [['user', 'kept question'], ['assistant', 'kept answer']]);
});
