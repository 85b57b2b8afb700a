'use strict';
// Many sessions of one process waiting at once for the user to answer a confirmation: each wait
// holds a thread of the runtime, and the answers, which run on that runtime too, still get through.
const test = require('node:test');
const assert = require('node:assert/strict');
const { makeSessionEnv } = require('../support/session_env.js');

makeSessionEnv('session-waiting');
const { Session, createSessionId } = require('../..');

// More than the runtime ever started threads for while it had a fixed ceiling of 256.
const kSessions = 300;

let provider;
test.before(async () => {
  const { startProvider } = await import('../support/loopback_provider.mjs');
  // A write first, which read-only approval asks about; once the tool has answered, a text.
  const reply = (body) => (body.messages.some((m) => m.role === 'tool')
    ? { text: 'left as it was' }
    : { toolCalls: [{ id: 'call_write', name: 'core_write', arguments: { file_path: 'never.txt', content: 'x' } }] });
  provider = await startProvider(Array.from({ length: 2 * kSessions }, () => reply));
  process.env.OPENAI_BASE_URL = provider.url;
});
test.after(() => provider.close());

test('every session waiting for a confirmation at once is answered and ends its request', { timeout: 120000 }, async () => {
  const sessions = [];
  for (let i = 0; i < kSessions; i++) {
    const session = await Session.open(createSessionId());
    await session.setAgentMode('build');
    await session.setApprovalMode('read-only');
    sessions.push(session);
  }
  // Nothing is answered until every session asks, so all of them wait at the same time.
  const requests = [];
  let allAsked;
  const asked = new Promise((resolve) => { allAsked = resolve; });
  for (const session of sessions) {
    session.subscribe((error, event) => {
      assert.equal(error, null);
      if (event.eventType !== 'ConfirmationRequested') return;
      requests.push({ session, requestId: event.confirm.requestId });
      if (requests.length === kSessions) allAsked();
    });
  }
  const results = sessions.map((session) => session.execute('write never.txt'));
  await asked;
  await Promise.all(requests.map(({ session, requestId }) => session.confirmTool({ requestId, decision: '3' })));
  const answers = await Promise.all(results);
  for (const session of sessions) session.unsubscribe();

  assert.deepEqual(new Set(answers.map((answer) => JSON.stringify(answer))),
    new Set([JSON.stringify({ content: 'left as it was', toolsUsed: true })]));
});
