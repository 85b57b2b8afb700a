'use strict';
// Saving sessions into the snapshot database when requests overlap: two executes of one session in
// this process, two processes on one session id, and a damaged database file. The file is read
// with the sqlite3 tool, so the tests see what reached the disk.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawn } = require('node:child_process');
const { makeSessionEnv } = require('../support/session_env.js');

const env = makeSessionEnv('session-store');
const addonDir = path.resolve(__dirname, '../..');
const { Session, createSessionId, deleteSessionSnapshot } = require(addonDir);

let provider;
test.before(async () => {
  const { startProvider } = await import('../support/loopback_provider.mjs');
  // Every request is answered after its last user message, so each answer names its question.
  provider = await startProvider([(body) => {
    const users = body.messages.filter((m) => m.role === 'user');
    return { text: `answer to ${users[users.length - 1].content}` };
  }]);
  process.env.OPENAI_BASE_URL = provider.url;
});
test.after(async () => { await provider.close(); });

function sql(db, query) {
  return execFileSync('sqlite3', ['-separator', '|', db, query], { encoding: 'utf8' }).trim();
}

// The messages of the session's live revision, in order.
function liveContents(db, id) {
  const rows = sql(db, `SELECT d.content FROM sess_snapshot_detail d JOIN sess_snapshot_meta m
    ON m.session_id = d.session_id AND d.revision_id = m.current_revision
    WHERE m.session_id = '${id}' ORDER BY d.message_seq`);
  return rows === '' ? [] : rows.split('\n');
}

// A node child that loads the addon, opens `id`, reports "opened", waits for a line on its standard
// input and then runs `questions` one after the other, printing one JSON result line per question.
function startChild(id, questions, childEnv = process.env) {
  const script = `
    const { Session } = require(${JSON.stringify(addonDir)});
    (async () => {
      const session = await Session.open(${JSON.stringify(id)});
      console.log('opened');
      await new Promise((resolve) => process.stdin.once('data', resolve));
      for (const question of ${JSON.stringify(questions)}) {
        try { console.log(JSON.stringify({ ok: (await session.execute(question)).content })); }
        catch (error) { console.log(JSON.stringify({ failed: error.message })); }
      }
      process.exit(0);
    })();`;
  const child = spawn(process.execPath, ['-e', script], { env: childEnv });
  let out = '';
  let onOutput = () => {};
  child.stdout.on('data', (d) => { out += d; onOutput(); });
  child.stderr.on('data', (d) => { out += d; });
  const opened = new Promise((resolve) => {
    onOutput = () => { if (out.includes('opened\n')) resolve(); };
  });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve({ code, out })));
  return { child, opened, exited, go: () => child.stdin.write('go\n') };
}

function results(out) {
  return out.split('\n').filter((line) => line.startsWith('{')).map((line) => JSON.parse(line));
}

test('two executes at once on one session run one after the other and both are saved', async () => {
  const id = createSessionId();
  const session = await Session.open(id);
  const asked = provider.requests.length;
  const answers = await Promise.all([session.execute('first'), session.execute('second')]);
  assert.deepEqual(answers.map((a) => a.content).sort(), ['answer to first', 'answer to second']);

  // The later turn was sent with the earlier one's question and answer: the turns did not overlap.
  const sent = provider.requests.slice(asked).map((r) => r.body.messages.filter((m) => m.role !== 'system')
    .map((m) => m.content));
  assert.equal(sent.length, 2);
  const [earlier] = sent[0];
  const later = earlier === 'first' ? 'second' : 'first';
  assert.deepEqual(sent[1], [earlier, `answer to ${earlier}`, later]);
  assert.deepEqual(liveContents(env.snapshotDb, id),
    [earlier, `answer to ${earlier}`, later, `answer to ${later}`]);
  // Each save extended the one before: no row was deleted and written again.
  assert.equal(sql(env.snapshotDb, `SELECT max(detail_id) - min(detail_id) + 1, count(*) FROM sess_snapshot_detail
    WHERE session_id = '${id}'`), '4|4');

  // Opening the id again in this process after a good save gives a session that saves too.
  const again = await Session.open(id);
  assert.deepEqual(await again.execute('third'), { content: 'answer to third', toolsUsed: false });
  assert.deepEqual(liveContents(env.snapshotDb, id),
    [earlier, `answer to ${earlier}`, later, `answer to ${later}`, 'third', 'answer to third']);
  assert.equal(sql(env.snapshotDb, `SELECT compact_count FROM sess_snapshot_meta WHERE session_id = '${id}'`), '0');
});

test('a Session object of a deleted session does not write over the session opened again under its id', async () => {
  const id = createSessionId();
  const old = await Session.open(id);
  await old.execute('before the delete');
  deleteSessionSnapshot(id);
  const fresh = await Session.open(id);
  await fresh.execute('after the delete');

  // The old object still runs its own history; what it saves would bring the deleted
  // conversation back in place of the one now stored under the id.
  assert.deepEqual(await old.execute('from the old object'), { content: 'answer to from the old object', toolsUsed: false });
  assert.deepEqual(liveContents(env.snapshotDb, id), ['after the delete', 'answer to after the delete']);
  assert.deepEqual((await fresh.getHistory()).map((m) => m.content), ['after the delete', 'answer to after the delete']);
  assert.deepEqual(await fresh.execute('next'), { content: 'answer to next', toolsUsed: false });
  assert.deepEqual(liveContents(env.snapshotDb, id),
    ['after the delete', 'answer to after the delete', 'next', 'answer to next']);
});

test('two processes on one session id lose no turn', async () => {
  const id = createSessionId();
  // Both open before either saves, so each one's saves find the other's turns unseen.
  const a = startChild(id, ['a one', 'a two']);
  const b = startChild(id, ['b one', 'b two']);
  await Promise.all([a.opened, b.opened]);
  a.go();
  b.go();
  const [doneA, doneB] = await Promise.all([a.exited, b.exited]);
  assert.equal(doneA.code, 0, doneA.out);
  assert.equal(doneB.code, 0, doneB.out);
  assert.deepEqual(results(doneA.out), [{ ok: 'answer to a one' }, { ok: 'answer to a two' }]);
  assert.deepEqual(results(doneB.out), [{ ok: 'answer to b one' }, { ok: 'answer to b two' }]);

  // Every turn is in the file: in the live revision or in an archived one.
  const stored = sql(env.snapshotDb, `SELECT DISTINCT content FROM sess_snapshot_detail
    WHERE session_id = '${id}' ORDER BY content`).split('\n');
  assert.deepEqual(stored, ['a one', 'a two', 'answer to a one', 'answer to a two',
    'answer to b one', 'answer to b two', 'b one', 'b two']);
  // The live revision is one process's whole conversation.
  const live = liveContents(env.snapshotDb, id);
  const who = live[0][0];
  assert.deepEqual(live, [`${who} one`, `answer to ${who} one`, `${who} two`, `answer to ${who} two`]);
  // Each archived revision is listed in the compaction history, where it can be restored from.
  assert.equal(sql(env.snapshotDb, `SELECT count(*) FROM sess_snapshot_detail d WHERE d.session_id = '${id}'
    AND d.revision_id <> (SELECT current_revision FROM sess_snapshot_meta WHERE session_id = '${id}')
    AND NOT EXISTS (SELECT 1 FROM sess_snapshot_compact_history h
      WHERE h.session_id = d.session_id AND h.compact_batch_id = d.compact_batch_id
      AND h.source_revision_id = d.revision_id)`), '0');
  assert.ok(Number(sql(env.snapshotDb,
    `SELECT count(*) FROM sess_snapshot_compact_history WHERE session_id = '${id}'`)) >= 1);
});

test('a damaged snapshot database is moved aside and new sessions are saved in a fresh one', async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'drovane-damaged-'));
  const childEnv = { ...process.env, HOME: home };
  const dataDir = path.join(home, 'Library', 'Application Support', 'drovane', 'data');
  const db = path.join(dataDir, 'session_snapshot.db');
  const first = startChild('sess_1_damaged', ['kept question'], childEnv);
  await first.opened;
  first.go();
  assert.deepEqual(results((await first.exited).out), [{ ok: 'answer to kept question' }]);

  // Zero the page that holds the root of the message table; the header still reads as a database.
  const pageSize = Number(sql(db, 'PRAGMA page_size'));
  const root = Number(sql(db, "SELECT rootpage FROM sqlite_master WHERE name = 'sess_snapshot_detail'"));
  assert.ok(root > 1);
  const bytes = fs.readFileSync(db);
  bytes.fill(0, (root - 1) * pageSize, root * pageSize);
  fs.writeFileSync(db, bytes);

  const second = startChild('sess_2_fresh', ['new question'], childEnv);
  await second.opened;
  second.go();
  const done = await second.exited;
  assert.deepEqual(results(done.out), [{ ok: 'answer to new question' }], done.out);

  const moved = fs.readdirSync(dataDir).filter((name) => /^session_snapshot\.db\.corrupt-\d+$/.test(name));
  assert.equal(moved.length, 1, fs.readdirSync(dataDir).join(', '));
  assert.ok(fs.readFileSync(path.join(dataDir, moved[0])).equals(bytes));
  assert.equal(sql(db, 'PRAGMA quick_check'), 'ok');
  assert.deepEqual(liveContents(db, 'sess_2_fresh'), ['new question', 'answer to new question']);
  const log = fs.readFileSync(path.join(home, 'Library', 'Logs', 'drovane', 'logs', 'drovane.log'), 'utf8');
  assert.ok(log.includes(`Session snapshot database ${db} is damaged (`), log);
  assert.ok(log.includes(`moved it aside to ${path.join(dataDir, moved[0])}`), log);
});

test('a snapshot database that cannot be opened fails the open with its path and cause', async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'drovane-unopenable-'));
  const db = path.join(home, 'Library', 'Application Support', 'drovane', 'data', 'session_snapshot.db');
  fs.mkdirSync(path.join(db, 'inside'), { recursive: true });
  const script = `
    const { Session } = require(${JSON.stringify(addonDir)});
    Session.open('sess_3_unopenable').then(() => console.log('opened'), (error) => console.log(error.message));`;
  const out = execFileSync(process.execPath, ['-e', script], { env: { ...process.env, HOME: home }, encoding: 'utf8' });
  assert.equal(out.trim(), 'failed to get session snapshot db: failed to open session snapshot database: '
    + `${db}: unable to open database file`);
  assert.ok(fs.statSync(path.join(db, 'inside')).isDirectory());
});
