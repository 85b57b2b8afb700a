'use strict';
// How events reach a session's subscriber: many at a time from one stream, in order and numbered,
// and past a subscriber that throws.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { makeSessionEnv } = require('../support/session_env.js');

makeSessionEnv('session-events');
const addonPath = path.resolve(__dirname, '../..');
const { Session, createSessionId } = require(addonPath);

let provider;
test.before(async () => {
  const { startProvider } = await import('../support/loopback_provider.mjs');
  provider = await startProvider();
  process.env.OPENAI_BASE_URL = provider.url;
});
test.after(() => provider.close());

const COMMON_KEYS = ['protocolVersion', 'sessionId', 'tsMs', 'eventType'];
const TEXT_KEYS = [...COMMON_KEYS, 'seq', 'text'];
const STATS_KEYS = [...COMMON_KEYS, 'seq', 'inputTokens', 'inputCachedTokens', 'outputTokens',
  'outputThinkingTokens', 'cacheCreationInputTokens', 'tokenEstimated', 'inputEstimated', 'sessionInputTokens',
  'sessionInputCachedTokens', 'sessionOutputTokens', 'sessionOutputThinkingTokens',
  'sessionCacheCreationInputTokens'];

// Subscribes, runs one request and waits for its End event.
async function runRecorded(session, message) {
  const events = [];
  let ended;
  const end = new Promise((resolve) => { ended = resolve; });
  session.subscribe((error, event) => {
    assert.equal(error, null);
    events.push(event);
    if (event.eventType === 'End') ended();
  });
  const result = await session.execute(message);
  await end;
  session.unsubscribe();
  return { result, events };
}

test('a long stream reaches the subscriber whole, in order and numbered without gaps', async () => {
  // More events than one hand-over to JavaScript carries, so several follow one another.
  const text = Array.from({ length: 3000 }, (_, i) => `w${i} `).join('');
  provider.script({ text, deltas: 3000 });
  const session = await Session.open(createSessionId());
  const { result, events } = await runRecorded(session, 'go');

  assert.equal(result.content, text);
  assert.deepEqual(events.map((e) => e.seq), events.map((_, i) => i + 1));
  assert.equal(events.filter((e) => e.eventType === 'Text').map((e) => e.text).join(''), text);
  assert.equal(events.at(-1).eventType, 'End');
  for (const event of events) {
    if (event.eventType === 'Text') assert.deepEqual(Object.keys(event), TEXT_KEYS);
    if (event.eventType === 'TokenStats') assert.deepEqual(Object.keys(event), STATS_KEYS);
  }
  const ids = new Set(events.map((e) => e.sessionId));
  assert.equal(ids.size, 1);
  assert.ok(events.filter((e) => e.eventType === 'TokenStats').length > 3000 / 16);
});

test('two sessions streaming at once each get their own events, whole and in order', async () => {
  // Their hand-overs take turns on the one JavaScript thread and share what the binding keeps
  // for them between hand-overs.
  const texts = {
    alpha: Array.from({ length: 2500 }, (_, i) => `a${i} `).join(''),
    beta: Array.from({ length: 2500 }, (_, i) => `beta-${i}. `).join(''),
  };
  const reply = (body) => {
    const word = JSON.stringify(body.messages.at(-1)).includes('alpha') ? 'alpha' : 'beta';
    return { text: texts[word], deltas: 2500 };
  };
  provider.script(reply, reply);
  const sessions = await Promise.all([Session.open(createSessionId()), Session.open(createSessionId())]);
  const runs = await Promise.all([runRecorded(sessions[0], 'alpha'), runRecorded(sessions[1], 'beta')]);

  const ids = runs.map(({ events }) => new Set(events.map((e) => e.sessionId)));
  assert.deepEqual(ids.map((set) => set.size), [1, 1]);
  assert.notEqual([...ids[0]][0], [...ids[1]][0]);
  for (const [i, word] of ['alpha', 'beta'].entries()) {
    const { result, events } = runs[i];
    assert.equal(result.content, texts[word]);
    assert.deepEqual(events.map((e) => e.seq), events.map((_, n) => n + 1), word);
    assert.equal(events.filter((e) => e.eventType === 'Text').map((e) => e.text).join(''), texts[word]);
    for (const event of events) {
      if (event.eventType === 'Text') assert.deepEqual(Object.keys(event), TEXT_KEYS);
      if (event.eventType === 'TokenStats') assert.deepEqual(Object.keys(event), STATS_KEYS);
    }
  }
});

test("token figures reach the subscriber each under its own key, the request's and the session's", async () => {
  // Every figure differs from the others but the cache writes, which this protocol does not report;
  // the second request doubles the session's figures and leaves the request's as they were.
  const usage = { prompt_tokens: 100, completion_tokens: 10, total_tokens: 110,
    prompt_tokens_details: { cached_tokens: 30 }, completion_tokens_details: { reasoning_tokens: 4 } };
  provider.script({ text: 'one answer', deltas: 3, usage }, { text: 'another answer', deltas: 3, usage });
  const session = await Session.open(createSessionId());
  const last = [];
  for (const message of ['first', 'second']) {
    const { events } = await runRecorded(session, message);
    last.push(events.filter((e) => e.eventType === 'TokenStats').at(-1));
  }
  const figures = (e) => Object.fromEntries(STATS_KEYS.slice(5).map((key) => [key, e[key]]));
  const request = { inputTokens: 100, inputCachedTokens: 30, outputTokens: 10, outputThinkingTokens: 4,
    cacheCreationInputTokens: 0, tokenEstimated: false, inputEstimated: false };
  assert.deepEqual(figures(last[0]), { ...request, sessionInputTokens: 100, sessionInputCachedTokens: 30,
    sessionOutputTokens: 10, sessionOutputThinkingTokens: 4, sessionCacheCreationInputTokens: 0 });
  assert.deepEqual(figures(last[1]), { ...request, sessionInputTokens: 200, sessionInputCachedTokens: 60,
    sessionOutputTokens: 20, sessionOutputThinkingTokens: 8, sessionCacheCreationInputTokens: 0 });
});

test('a subscriber that falls far behind still gets every event whole, in order and with its keys', async () => {
  // The first event holds the JavaScript thread while the whole answer queues up behind it, so the
  // hand-overs that follow take the waiting events a part at a time. Pieces are long enough to live
  // outside a string's own room, and some take more than one byte per character (none more than
  // one UTF-16 unit, so that the provider's even split keeps every character whole).
  const pieces = Array.from({ length: 4000 }, (_, i) => `piece number ${i} of the answer ${i % 7 === 0 ? 'é→ü' : ''}| `);
  const text = pieces.join('');
  provider.script({ text, deltas: pieces.length });
  const session = await Session.open(createSessionId());
  const events = [];
  let ended;
  const end = new Promise((resolve) => { ended = resolve; });
  session.subscribe((error, event) => {
    assert.equal(error, null);
    if (events.length === 0) for (const until = Date.now() + 300; Date.now() < until;);
    events.push(event);
    if (event.eventType === 'End') ended();
  });
  const result = await session.execute('go');
  await end;
  session.unsubscribe();

  assert.equal(result.content, text);
  assert.deepEqual(events.map((e) => e.seq), events.map((_, i) => i + 1));
  assert.equal(events.filter((e) => e.eventType === 'Text').map((e) => e.text).join(''), text);
  const stats = events.filter((e) => e.eventType === 'TokenStats');
  for (const event of events) {
    if (event.eventType === 'Text') assert.deepEqual(Object.keys(event), TEXT_KEYS);
    if (event.eventType === 'TokenStats') assert.deepEqual(Object.keys(event), STATS_KEYS);
  }
  // The estimates grow as the answer streams; then come the server's figures.
  const estimated = stats.filter((e) => e.tokenEstimated).map((e) => e.outputTokens);
  assert.ok(estimated.length > pieces.length / 16);
  for (let i = 1; i < estimated.length; i++) assert.ok(estimated[i] >= estimated[i - 1], `estimate ${i} went down`);
  assert.ok(stats.slice(estimated.length).every((e) => !e.tokenEstimated));
  assert.equal(stats.at(-1).outputTokens, 10);
  assert.equal(stats.at(-1).inputTokens, 100);
  assert.equal(stats.at(-1).tokenEstimated, false);
});

test('text beyond ASCII reaches the subscriber unchanged, whatever the characters take in UTF-16', async () => {
  // Two-, three- and four-byte characters (the last one a surrogate pair in JavaScript), one group a delta.
  const text = Array.from({ length: 600 }, (_, i) => `\u00e9\u4e2d\u{1F600}${i % 10}`).join('');
  provider.script({ text, deltas: 600 });
  const session = await Session.open(createSessionId());
  const { result, events } = await runRecorded(session, 'go');

  assert.equal(result.content, text);
  const texts = events.filter((e) => e.eventType === 'Text').map((e) => e.text);
  assert.equal(texts.join(''), text);
  for (const piece of texts) assert.ok(piece.isWellFormed(), JSON.stringify(piece));
  assert.equal(new Set(events.map((e) => e.sessionId)).size, 1);
  assert.match(events[0].sessionId, /^[0-9a-z_-]{8,}$/i);
});

function runNode(script) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, ['-e', script], { env: process.env });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    child.on('exit', (code) => resolve({ code, out, err }));
  });
}

test('a subscriber that throws raises an uncaught exception per event and still gets the rest', async () => {
  provider.script({ text: 'one two three four five six seven eight', deltas: 8 });
  const script = `
    const { Session, createSessionId } = require(${JSON.stringify(addonPath)});
    let thrown = 0;
    process.on('uncaughtException', (error) => {
      if (error.message !== 'subscriber failed') { console.error(error); process.exit(3); }
      thrown += 1;
    });
    (async () => {
      const session = await Session.open(createSessionId());
      const seqs = [];
      let ended;
      const end = new Promise((resolve) => { ended = resolve; });
      session.subscribe((error, event) => {
        seqs.push(event.seq);
        if (event.eventType === 'End') ended();
        throw new Error('subscriber failed');
      });
      const result = await session.execute('go');
      await end;
      session.unsubscribe();
      console.log(JSON.stringify({ thrown, seqs, content: result.content }));
    })();`;
  const { code, out, err } = await runNode(script);
  assert.equal(code, 0, err);
  const report = JSON.parse(out);
  assert.equal(report.content, 'one two three four five six seven eight');
  assert.ok(report.seqs.length > 8, out);
  assert.deepEqual(report.seqs, report.seqs.map((_, i) => i + 1));
  assert.equal(report.thrown, report.seqs.length);
});

test('a failed request sends its Error event with the message after the numbered events before it', async () => {
  provider.script({ status: 400, body: { error: { message: 'bad field', type: 'invalid_request_error' } } });
  const session = await Session.open(createSessionId());
  const events = [];
  session.subscribe((error, event) => { assert.equal(error, null); events.push(event); });
  await assert.rejects(session.execute('go'));
  session.unsubscribe();
  const failure = events.find((e) => e.eventType === 'Error');
  assert.ok(failure, JSON.stringify(events.map((e) => e.eventType)));
  assert.deepEqual(Object.keys(failure), [...COMMON_KEYS, 'seq', 'errorMessage']);
  assert.match(failure.errorMessage, /invalid request/);
  assert.deepEqual(events.map((e) => e.seq), events.map((_, i) => i + 1));
});
