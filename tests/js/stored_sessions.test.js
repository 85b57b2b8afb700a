'use strict';
// The stored-session functions on a temporary data directory: save, list, load, compact, the
// compaction history, restore (and undoing it), clear and delete, each checked against the file
// with the sqlite3 tool; refused ids and message lists; and a live session that a write reaches.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { execFileSync } = require('node:child_process');
const { makeSessionEnv } = require('../support/session_env.js');

const env = makeSessionEnv('stored-sessions');
const addon = require('../..');

function sql(query) {
  return execFileSync('sqlite3', ['-separator', '|', env.snapshotDb, query], { encoding: 'utf8' }).trim();
}

const user = (content) => ({ role: 'user', content });
const assistant = (content) => ({ role: 'assistant', content });

function save(id, messages, extra = {}) {
  const o = { version: 2, created: 0, updated: 0, agent: 'build', approval: 'agent', ...extra };
  addon.saveSessionSnapshot(id, o.version, o.created, o.updated, o.agent, o.approval, o.rule, o.title,
    o.provider, o.model, o.modelName, JSON.stringify(messages));
}

test('a fresh data directory: listing creates the database and finds nothing; init is harmless twice', () => {
  assert.deepEqual(addon.listSessionSnapshots(), []);
  assert.ok(fs.existsSync(env.snapshotDb));
  addon.initSessionSnapshotDb();
  addon.initSessionSnapshotDb();
  assert.equal(sql("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'sess_snapshot_%' AND type = 'table'"), '3');
});

test('save, load and list: optional fields left out, times and version as stored', () => {
  const before = Date.now();
  const messages = [
    user('hi'),
    { role: 'assistant', content: '', tool_calls: [{ id: 'c1', name: 'core_read', arguments: '{"path":"a"}' }] },
    { role: 'tool', content: 'file text', tool_call_id: 'c1' },
  ];
  save('sess_plain', messages, { version: 65538, updated: 5 });
  const loaded = addon.loadSessionSnapshot('sess_plain');
  assert.deepEqual(Object.keys(loaded), ['version', 'sessionId', 'createdAtMs', 'updatedAtMs', 'currentRevision',
    'agentMode', 'approvalMode', 'messagesJson']);
  assert.equal(loaded.version, 2);
  assert.ok(loaded.createdAtMs >= before && loaded.updatedAtMs >= before);
  assert.equal(loaded.messagesJson, JSON.stringify(messages));
  assert.equal(sql("SELECT version, message_count, title IS NULL FROM sess_snapshot_meta WHERE session_id = 'sess_plain'"),
    '2|3|1');

  save('sess_full', [user('q')], { created: 1000, title: 'T', rule: 'agents', provider: 'openai', model: 'm',
    modelName: 'M' });
  save('sess_full', [user('q'), assistant('a')], { created: 2000, version: 7, title: 'T2' });
  const meta = addon.loadSessionMeta('sess_full');
  assert.equal(meta.createdAtMs, 1000);
  assert.equal(meta.version, 2);
  assert.equal(meta.title, 'T2');
  assert.equal(meta.messageCount, 2);
  assert.equal('selectedRuleId' in meta, false, 'a later save without the rule stores NULL');
  assert.deepEqual(addon.listSessionSnapshots().map((m) => m.sessionId), ['sess_full', 'sess_plain']);
  assert.equal(addon.loadSessionSnapshot('sess_missing'), null);
  assert.equal(addon.loadSessionMeta('sess_missing'), null);
});

test('a message list that is not an array is refused and nothing is written', () => {
  for (const text of ['{}', 'not json', '[{"role":"wizard","content":"x"}]']) {
    assert.throws(() => addon.saveSessionSnapshot('sess_bad', 2, 0, 0, 'build', 'agent', null, null, null, null,
      null, text), (e) => e.code === 'GenericFailure' && e.message.startsWith('Failed to parse messages: '));
    assert.throws(() => addon.compactSessionSnapshot('sess_plain', text, 1, 1), /^Error: Failed to parse messages: /);
  }
  assert.equal(sql("SELECT COUNT(*) FROM sess_snapshot_meta WHERE session_id = 'sess_bad'"), '0');
});

test('malformed ids are refused before the database is touched', () => {
  const calls = [
    (id) => addon.loadSessionSnapshot(id),
    (id) => addon.loadSessionMeta(id),
    (id) => addon.getSessionCompactHistory(id),
    (id) => save(id, []),
    (id) => addon.clearSessionSnapshot(id),
    (id) => addon.deleteSessionSnapshot(id),
    (id) => addon.compactSessionSnapshot(id, '[]', 1, 1),
    (id) => addon.restoreSessionToCompactVersion(id, 1),
  ];
  const rows = [['', 'session_id is empty'], ['../x', 'invalid session_id'], ['a b', 'invalid session_id'],
    ['x'.repeat(129), 'session_id too long']];
  for (const [id, message] of rows) {
    for (const call of calls) {
      assert.throws(() => call(id), (e) => e.code === 'GenericFailure' && e.message === message, `${id}`);
    }
  }
  assert.equal(sql("SELECT COUNT(*) FROM sess_snapshot_meta WHERE session_id NOT LIKE 'sess_%'"), '0');
});

test('compact, history, restore and undoing the restore', () => {
  const id = 'sess_compacted';
  save(id, [user('one'), assistant('two'), user('three')]);
  assert.equal(addon.compactSessionSnapshot(id, JSON.stringify([user('summary')]), 300, 40), 1);
  assert.equal(addon.compactSessionSnapshot(id, JSON.stringify([user('summary 2')]), 200, 30), 2);
  assert.equal(JSON.parse(addon.loadSessionSnapshot(id).messagesJson)[0].content, 'summary 2');
  const meta = addon.loadSessionMeta(id);
  assert.equal(meta.compactCount, 2);
  assert.equal(meta.lastCompactBeforeTokens, 200);
  assert.equal(meta.lastCompactAfterTokens, 30);
  const history = addon.getSessionCompactHistory(id);
  assert.deepEqual(history.map((h) => [h.compactBatchId, h.messageCount, h.sourceRevisionId, h.targetRevisionId]),
    [[2, 1, 1, 2], [1, 3, 0, 1]]);
  assert.deepEqual(Object.keys(history[0]),
    ['compactBatchId', 'compactAtMs', 'messageCount', 'sourceRevisionId', 'targetRevisionId']);

  // Restoring batch 1 brings back revision 0 and keeps revision 2 as batch 3.
  addon.restoreSessionToCompactVersion(id, 1);
  let loaded = addon.loadSessionSnapshot(id);
  assert.equal(loaded.currentRevision, 0);
  assert.deepEqual(JSON.parse(loaded.messagesJson).map((m) => m.content), ['one', 'two', 'three']);
  assert.equal(sql(`SELECT current_revision, message_count, compact_count FROM sess_snapshot_meta
    WHERE session_id = '${id}'`), '0|3|3');
  const kept = addon.getSessionCompactHistory(id)[0];
  assert.deepEqual([kept.compactBatchId, kept.sourceRevisionId, kept.targetRevisionId, kept.messageCount],
    [3, 2, 0, 1]);
  addon.restoreSessionToCompactVersion(id, 3);
  loaded = addon.loadSessionSnapshot(id);
  assert.equal(loaded.currentRevision, 2);
  assert.deepEqual(JSON.parse(loaded.messagesJson).map((m) => m.content), ['summary 2']);

  const rowsBefore = sql(`SELECT COUNT(*), MAX(updated_at_ms) FROM sess_snapshot_meta m JOIN sess_snapshot_detail d
    USING (session_id) WHERE session_id = '${id}'`);
  assert.throws(() => addon.restoreSessionToCompactVersion(id, 99), /^Error: compact batch not found$/);
  assert.equal(sql(`SELECT COUNT(*), MAX(updated_at_ms) FROM sess_snapshot_meta m JOIN sess_snapshot_detail d
    USING (session_id) WHERE session_id = '${id}'`), rowsBefore);
});

test('a batch whose history row was lost is still listed from its archived rows', () => {
  const id = 'sess_lost_history';
  save(id, [user('a'), user('b')]);
  addon.compactSessionSnapshot(id, JSON.stringify([user('s')]), 10, 2);
  sql(`DELETE FROM sess_snapshot_compact_history WHERE session_id = '${id}'`);
  const [entry] = addon.getSessionCompactHistory(id);
  assert.deepEqual([entry.compactBatchId, entry.messageCount, entry.sourceRevisionId, entry.targetRevisionId],
    [1, 2, 0, 1]);
  addon.restoreSessionToCompactVersion(id, 1);
  assert.equal(addon.loadSessionSnapshot(id).currentRevision, 0);
});

test('a batch stays listed after a later batch archives the revision it restored', () => {
  // Restoring batch 1 makes its archived revision current again; compacting or saving that
  // revision archives it once more under a new batch. Every batch must still be listed, and each
  // must restore to the revision its entry names.
  const id = 'sess_rearchived';
  save(id, [user('a'), user('b')]);
  addon.compactSessionSnapshot(id, JSON.stringify([user('s1')]), 100, 10);
  addon.restoreSessionToCompactVersion(id, 1);
  addon.compactSessionSnapshot(id, JSON.stringify([user('s2')]), 90, 9);
  save(id, [user('s2'), user('more')]);
  addon.restoreSessionToCompactVersion(id, 1);
  save(id, [user('c')]);
  const history = addon.getSessionCompactHistory(id);
  const rows = history.map((h) => [h.compactBatchId, h.sourceRevisionId, h.targetRevisionId, h.messageCount]);
  assert.deepEqual(rows.map((r) => r[0]), [5, 4, 3, 2, 1], 'newest first, none missing');
  assert.deepEqual(rows.find((r) => r[0] === 1), [1, 0, 1, 2]);
  for (const entry of history) {
    addon.restoreSessionToCompactVersion(id, entry.compactBatchId);
    assert.equal(addon.loadSessionSnapshot(id).currentRevision, entry.sourceRevisionId, `batch ${entry.compactBatchId}`);
  }
});

test('clear hides a session and keeps its first clear time; delete removes every row; unknown ids succeed', () => {
  const id = 'sess_cleared';
  save(id, [user('x')]);
  addon.compactSessionSnapshot(id, JSON.stringify([user('y')]), 5, 1);
  addon.clearSessionSnapshot(id);
  const first = sql(`SELECT clear_timestamp_ms FROM sess_snapshot_meta WHERE session_id = '${id}'`);
  assert.notEqual(first, '');
  addon.clearSessionSnapshot(id);
  assert.equal(sql(`SELECT clear_timestamp_ms FROM sess_snapshot_meta WHERE session_id = '${id}'`), first);
  assert.equal(addon.loadSessionSnapshot(id), null);
  assert.equal(addon.loadSessionMeta(id), null);
  assert.ok(!addon.listSessionSnapshots().some((m) => m.sessionId === id));

  save(id, [user('back')]);
  assert.equal(addon.loadSessionMeta(id).sessionId, id, 'a save removes the clear mark');

  addon.deleteSessionSnapshot(id);
  for (const table of ['sess_snapshot_meta', 'sess_snapshot_detail', 'sess_snapshot_compact_history']) {
    assert.equal(sql(`SELECT COUNT(*) FROM ${table} WHERE session_id = '${id}'`), '0', table);
  }
  addon.deleteSessionSnapshot('sess_never_stored');
  addon.clearSessionSnapshot('sess_never_stored');
});

test('arguments: optional strings take null or undefined, a number where a string belongs is refused first', () => {
  addon.saveSessionSnapshot('sess_args', 2, 0, 0, 'plan', 'read-only', undefined, null, undefined, null, undefined,
    '[]');
  assert.deepEqual(Object.keys(addon.loadSessionMeta('sess_args')).filter((k) => /Id$|title|Name/.test(k)),
    ['sessionId']);
  assert.throws(() => addon.saveSessionSnapshot('sess_args2', 2, 0, 0, 'plan', 'agent', 5, null, null, null, null,
    '[]'), (e) => e.code === 'StringExpected');
  assert.throws(() => addon.restoreSessionToCompactVersion('sess_args', '1'), (e) => e.code === 'NumberExpected');
  assert.equal(addon.loadSessionMeta('sess_args2'), null);
});
