'use strict';
// The Session class driven from JavaScript against a scripted chat-completions server.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync, spawn } = require('node:child_process');
const { Worker } = require('node:worker_threads');
const { makeSessionEnv, executeToEnd } = require('../support/session_env.js');

const env = makeSessionEnv('session');
const addon = require('../..');
const { Session, createSessionId } = addon;

let provider;
test.before(async () => {
  const { startProvider } = await import('../support/loopback_provider.mjs');
  provider = await startProvider();
  process.env.OPENAI_BASE_URL = provider.url;
});
// A subscriber keeps the event loop alive, as it must for a front end; the file drops them all.
const subscribed = [];
test.after(async () => {
  for (const session of subscribed) session.unsubscribe();
  await provider.close();
});

const COMMON_KEYS = ['protocolVersion', 'sessionId', 'tsMs', 'eventType'];
const OPTIONAL_KEYS = ['seq', 'text', 'stage', 'toolOperation', 'toolName', 'keyPath', 'kind', 'argsSummary',
  'inputSummary', 'responseSummary', 'outputSummary', 'success', 'confirm', 'errorMessage', 'inputTokens',
  'inputCachedTokens', 'outputTokens', 'outputThinkingTokens', 'cacheCreationInputTokens', 'tokenEstimated',
  'inputEstimated', 'sessionInputTokens', 'sessionInputCachedTokens', 'sessionOutputTokens',
  'sessionOutputThinkingTokens', 'sessionCacheCreationInputTokens'];

// Opens a session and records its events; `onEvent` may answer confirmations.
async function openRecorded(onEvent = () => {}) {
  const session = await Session.open(createSessionId());
  const events = [];
  subscribed.push(session);
  session.subscribe((error, event) => {
    assert.equal(error, null);
    events.push(event);
    onEvent(event, session);
  });
  return { session, events };
}

function call(name, args, id) {
  return { toolCalls: [{ id, name, arguments: args }] };
}

function lastMessages(n = 1) {
  return provider.requests[provider.requests.length - 1].body.messages.slice(-n);
}

test('constructing Session from JavaScript throws without a code', () => {
  assert.throws(() => new Session(), (error) => {
    assert.equal(error.message, 'Class contains no `constructor`, can not new it!');
    assert.equal(error.code, undefined);
    return true;
  });
});

test('arguments of the wrong type throw synchronously with their status', async () => {
  assert.throws(() => Session.open(5), { code: 'StringExpected' });
  assert.throws(() => Session.open(), { code: 'StringExpected' });
  const session = await Session.open(createSessionId());
  assert.ok(session instanceof Session);
  assert.throws(() => session.execute(), { code: 'StringExpected' });
  assert.throws(() => session.execute(null), { code: 'StringExpected' });
  assert.throws(() => session.confirmTool({ requestId: 'r' }),
    { code: 'InvalidArg', message: 'Missing field `decision`' });
  assert.throws(() => session.confirmTool({ requestId: 5, decision: '1' }),
    (e) => e.code === 'StringExpected' && e.message.endsWith(' on CoreConfirmDecision.requestId'));
  assert.throws(() => session.confirmTool(null));  // Node-API's own exception for reading a property of null
  assert.throws(() => session.subscribe('not a function'), { code: 'FunctionExpected', message: '' });
  assert.throws(() => Session.prototype.getAgentMode.call({}),
    { code: 'InvalidArg', message: 'Failed to unwrap exclusive reference of `Session` type from napi value' });
});

test('a request that reads a file streams numbered events and resolves with the answer', async () => {
  fs.writeFileSync(path.join(env.workspace, 'hello.txt'), 'hello from the workspace\n');
  provider.script(call('core_view', { file_path: 'hello.txt' }), { text: 'The file greets the workspace.', deltas: 5 });
  const { session, events } = await openRecorded();
  const result = await executeToEnd(session, 'What does hello.txt say?', events);
  session.unsubscribe();

  assert.deepEqual(Object.keys(result), ['content', 'toolsUsed']);
  assert.deepEqual(result, { content: 'The file greets the workspace.', toolsUsed: true });
  assert.deepEqual(events.map((e) => e.seq), events.map((_, i) => i + 1));
  for (const event of events) {
    const keys = Object.keys(event);
    assert.deepEqual(keys.slice(0, 4), COMMON_KEYS);
    const rest = keys.slice(4);
    assert.deepEqual(rest, OPTIONAL_KEYS.filter((k) => rest.includes(k)), `key order of ${event.eventType}`);
    for (const k of rest) assert.notEqual(event[k], undefined);
  }
  // Text may come in several pieces (the session holds back what could begin a tool-call tag).
  const kinds = events.filter((e) => e.eventType !== 'TokenStats').map((e) => e.eventType)
    .filter((kind, i, all) => kind !== 'Text' || all[i - 1] !== 'Text');
  assert.equal(events.filter((e) => e.eventType === 'Text').map((e) => e.text).join(''), result.content);
  assert.deepEqual(kinds, ['StageStart', 'StageEnd', 'ToolStart', 'ToolOutput', 'ToolEnd', 'StageStart', 'Text',
    'StageEnd', 'End']);
  const toolEnd = events.find((e) => e.eventType === 'ToolEnd');
  assert.equal(toolEnd.toolName, 'core_view');
  assert.equal(toolEnd.success, true);
  assert.deepEqual(Object.keys(events.find((e) => e.eventType === 'End')), [...COMMON_KEYS, 'seq', 'stage']);
  const [toolMessage] = lastMessages();
  assert.equal(toolMessage.role, 'tool');
  assert.match(toolMessage.content, /hello from the workspace/);
});

test('two opens of one id share one history', async () => {
  const id = createSessionId();
  const first = await Session.open(id);
  const second = await Session.open(id);
  assert.ok(Session.getSessions().includes(id));
  provider.script({ text: 'first answer' }, { text: 'second answer' });
  await first.execute('first question');
  await second.execute('second question');
  const sent = lastMessages(3).map((m) => [m.role, m.content]);
  assert.deepEqual(sent, [['user', 'first question'], ['assistant', 'first answer'], ['user', 'second question']]);
});

test('only the exact mode names are modes; any other text is refused and changes nothing', async () => {
  const session = await Session.open(createSessionId());
  assert.equal(session.getAgentMode(), 'plan');
  assert.equal(session.getApprovalMode(), 'agent');
  for (const given of ['build', 'plan']) {
    await session.setAgentMode(given);
    assert.equal(session.getAgentMode(), given);
  }
  for (const given of ['agent-full', 'agent', 'read-only']) {
    await session.setApprovalMode(given);
    assert.equal(session.getApprovalMode(), given);
  }
  // plan and read-only are in force: a text read leniently would show as build or agent.
  const refused = ['plan ', 'PLAN', '', 'build\n', 'Build', 'planning', 'agent_full', 'READ-ONLY'];
  for (const given of refused) {
    await assert.rejects(session.setAgentMode(given), (error) => {
      assert.equal(error.code, 'GenericFailure');
      assert.equal(error.message, `Invalid agent mode ${JSON.stringify(given)}, expected \`plan\` or \`build\``);
      return true;
    }, JSON.stringify(given));
    assert.equal(session.getAgentMode(), 'plan', JSON.stringify(given));
    await assert.rejects(session.setApprovalMode(given), {
      code: 'GenericFailure',
      message: `Invalid approval mode ${JSON.stringify(given)}, expected one of \`read-only\`, \`agent\`, \`agent-full\``,
    }, JSON.stringify(given));
    assert.equal(session.getApprovalMode(), 'read-only', JSON.stringify(given));
  }
});

test('a session id with a control character is refused by open', async () => {
  const rows = [['sess\nforged', '000A'], ['sess\0cut', '0000'], ['sess\ttab', '0009'], ['sess\x1b[31m', '001B'],
    ['sess\x7f', '007F'], ['sess\u0085', '0085']];
  for (const [id, code] of rows) {
    await assert.rejects(Session.open(id),
      { code: 'GenericFailure', message: `Invalid session id: control character U+${code} at byte 4` }, JSON.stringify(id));
    assert.equal(Session.getSessions().includes(id), false, JSON.stringify(id));
  }
  // Any other text is an id, the empty one and non-ASCII letters included.
  for (const id of ['', 'sess caf\u00e9 \u0100']) assert.ok(await Session.open(id));
});

test('in read-only mode an edit asks, and 1, 2 and 3 behave as allow once, allow always and cancel', async () => {
  const answers = [];
  const asked = [];
  const { session, events } = await openRecorded((event, s) => {
    if (event.eventType !== 'ConfirmationRequested') return;
    asked.push(event.confirm);
    s.confirmTool({ requestId: event.confirm.requestId, decision: answers.shift() });
  });
  await session.setAgentMode('build');
  await session.setApprovalMode('read-only');
  const target = path.join(env.workspace, 'notes.txt');
  const write = (content) => call('core_write', { file_path: 'notes.txt', content });

  answers.push('1');
  provider.script(write('one'), { text: 'written once' });
  assert.equal((await session.execute('write one')).content, 'written once');
  assert.equal(fs.readFileSync(target, 'utf8'), 'one');
  assert.equal(asked.length, 1);
  assert.deepEqual(Object.keys(asked[0]), ['requestId', 'toolName', 'arguments', 'kind', 'keyPath']);
  assert.equal(asked[0].toolName, 'core_write');

  answers.push('2');
  provider.script(write('two'), { text: 'written twice' });
  await session.execute('write two');
  assert.equal(fs.readFileSync(target, 'utf8'), 'two');
  assert.equal(asked.length, 2);

  provider.script(write('three'), { text: 'written without asking' });
  await session.execute('write three');
  assert.equal(fs.readFileSync(target, 'utf8'), 'three');
  assert.equal(asked.length, 2, 'a decision of 2 is remembered');

  answers.push('3');
  provider.script(call('core_edit', { file_path: 'notes.txt', old_string: 'three', new_string: 'four' }),
    { text: 'cancelled' });
  await executeToEnd(session, 'edit it', events);
  assert.equal(fs.readFileSync(target, 'utf8'), 'three');
  assert.equal(asked.length, 3);
  const [toolMessage] = lastMessages();
  assert.match(toolMessage.content, /Execution cancelled by the user/);
  assert.ok(events.some((e) => e.eventType === 'ConfirmationRequested' && e.confirm.toolName === 'core_edit'));
});

test('cancel during a confirmation resolves with empty content and rolls the turn back', async () => {
  const { session, events } = await openRecorded((event, s) => {
    if (event.eventType === 'ConfirmationRequested') s.cancel();
  });
  await session.setAgentMode('build');
  await session.setApprovalMode('read-only');
  provider.script(call('core_write', { file_path: 'cancelled.txt', content: 'x' }));
  const result = await executeToEnd(session, 'write something', events);
  assert.deepEqual(result, { content: '', toolsUsed: false });
  assert.equal(fs.existsSync(path.join(env.workspace, 'cancelled.txt')), false);
  const end = events[events.length - 1];
  assert.equal(end.eventType, 'End');
  assert.equal(end.stage, '__END__');
  assert.equal(end.success, true);

  provider.script({ text: 'fresh answer' });
  await session.execute('next question');
  // The checkpoint keeps the user's message; the assistant's call and its answer are gone.
  assert.deepEqual(lastMessages(2).map((m) => [m.role, m.content]),
    [['user', 'write something'], ['user', 'next question']]);
  assert.deepEqual(await session.confirmTool({ requestId: 'req_gone', decision: '1' }), undefined);
});

test('clearHistory leaves the stored snapshot empty', async () => {
  const id = createSessionId();
  const session = await Session.open(id);
  provider.script({ text: 'remember this' });
  await session.execute('a question');
  const count = (sql) => execFileSync('sqlite3', [env.snapshotDb, sql], { encoding: 'utf8' }).trim();
  const current = `SELECT COUNT(*) FROM sess_snapshot_detail d JOIN sess_snapshot_meta m
    ON m.session_id = d.session_id AND d.revision_id = m.current_revision WHERE m.session_id = '${id}'`;
  assert.equal(count(current), '2');
  await session.clearHistory();
  assert.equal(count(current), '0');
  assert.equal(count(`SELECT message_count FROM sess_snapshot_meta WHERE session_id = '${id}'`), '0');
  assert.ok(Session.getSavedSessions().some((s) => s.sessionId === id));
});

function runNode(args, options = {}) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, args, { env: process.env, ...options });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { out += d; });
    const started = Date.now();
    child.on('exit', (code, signal) => resolve({ code, signal, out, ms: Date.now() - started }));
  });
}

test('a session object is finalised when collected', async () => {
  const script = `
    const { Session, createSessionId } = require(${JSON.stringify(path.resolve(__dirname, '../..'))});
    const registry = new FinalizationRegistry(() => { console.log('finalised'); process.exit(0); });
    (async () => {
      let session = await Session.open(createSessionId());
      registry.register(session, 'session');
      session = null;
      for (let i = 0; i < 200; i += 1) { global.gc(); await new Promise((r) => setImmediate(r)); }
      console.log('still alive'); process.exit(1);
    })();`;
  const { code, out } = await runNode(['--expose-gc', '-e', script]);
  assert.equal(code, 0, out);
  assert.match(out, /finalised/);
});

test('a worker thread can load the addon', async () => {
  const worker = new Worker(`
    const { parentPort } = require('node:worker_threads');
    const addon = require(${JSON.stringify(path.resolve(__dirname, '../..'))});
    parentPort.postMessage([addon.createSessionId(), Object.keys(addon.CoreEventType).length]);`, { eval: true });
  const [id, members] = await new Promise((resolve, reject) => { worker.on('message', resolve); worker.on('error', reject); });
  assert.match(id, /^sess_\d+_[a-z0-9]{8}$/);
  assert.equal(members, 10);
  await worker.terminate();
});

// Runs `body`, the text of an async function, in a child process with a session environment of its
// own and `Worker`, `root`, `Session`, `createSessionId` and `startProvider` in scope, so that a
// fault there fails the test rather than the whole file; a child that hangs is ended after a minute.
function runWorkerScenario(label, body) {
  const root = path.resolve(__dirname, '../..');
  const script = `
    const { Worker } = require('node:worker_threads');
    require(${JSON.stringify(path.join(root, 'tests/support/session_env.js'))}).makeSessionEnv(${JSON.stringify(label)});
    const root = ${JSON.stringify(root)};
    const { Session, createSessionId } = require(root);
    (async () => {
      const { startProvider } = await import(${JSON.stringify(path.join(root, 'tests/support/loopback_provider.mjs'))});
      ${body}
    })().catch((error) => { console.error(error); process.exit(2); });`;
  return runNode(['-e', script], { timeout: 60000 });
}

test('a worker thread that ends while its request runs leaves the process whole when the request ends', async () => {
  const { code, signal, out } = await runWorkerScenario('worker-end', `
    let arrived;
    const arrival = new Promise((resolve) => { arrived = resolve; });
    let release;
    const hold = new Promise((resolve) => { release = resolve; });
    const provider = await startProvider([() => { arrived(); return { hold, text: 'late answer' }; }]);
    process.env.OPENAI_BASE_URL = provider.url;
    const id = createSessionId();
    const worker = new Worker(\`
      const { workerData } = require('node:worker_threads');
      const { Session } = require(workerData.root);
      Session.open(workerData.id).then((session) => { session.execute('hello').catch(() => {}); });\`,
    { eval: true, workerData: { root, id } });
    await arrival;
    await worker.terminate();
    release();
    // The turn holds the agent state until it ends, so the history is read after it.
    const session = await Session.open(id);
    const history = await session.getHistory();
    await provider.close();
    console.log('ended with ' + history.length + ' messages');`);
  assert.equal(signal, null, out);
  assert.equal(code, 0, out);
  assert.match(out, /ended with 2 messages/);
});

test('a worker thread that ends while its subscribers still receive streams leaves the process whole', async () => {
  // Four sessions stream into subscribers of the worker while it is terminated, so events keep
  // arriving in their queues while its environment is torn down.
  const { code, signal, out } = await runWorkerScenario('worker-streams', `
    const ids = Array.from({ length: 4 }, () => createSessionId());
    const provider = await startProvider(ids.map(() => ({ text: 'x'.repeat(400000), deltas: 40000 })));
    process.env.OPENAI_BASE_URL = provider.url;
    const worker = new Worker(\`
      const { workerData, parentPort } = require('node:worker_threads');
      const { Session } = require(workerData.root);
      let streaming = 0;
      for (const id of workerData.ids) {
        Session.open(id).then((session) => {
          let events = 0;
          session.subscribe(() => {
            if (++events === 1000 && ++streaming === workerData.ids.length) parentPort.postMessage('streaming');
          });
          session.execute('hello').catch(() => {});
        });
      }\`,
    { eval: true, workerData: { root, ids } });
    await new Promise((resolve) => worker.once('message', resolve));
    await worker.terminate();
    await provider.close();
    console.log('terminated mid-stream');
    process.exit(0);`);
  assert.equal(signal, null, out);
  assert.equal(code, 0, out);
  assert.match(out, /terminated mid-stream/);
});

test('a worker thread that ends while its request waits for a confirmation leaves the session usable', async () => {
  // Only the worker's Session object could have answered; the request goes on as if refused.
  const { code, signal, out } = await runWorkerScenario('worker-confirm', `
    const provider = await startProvider([
      { toolCalls: [{ id: 'call_1', name: 'core_write', arguments: { file_path: 'asked.txt', content: 'x' } }] },
      { text: 'went on without it' },
    ]);
    process.env.OPENAI_BASE_URL = provider.url;
    const id = createSessionId();
    const worker = new Worker(\`
      const { workerData, parentPort } = require('node:worker_threads');
      const { Session } = require(workerData.root);
      (async () => {
        const session = await Session.open(workerData.id);
        await session.setAgentMode('build');
        await session.setApprovalMode('read-only');
        session.subscribe((error, event) => {
          if (event.eventType === 'ConfirmationRequested') parentPort.postMessage('asked');
        });
        session.execute('write it').catch(() => {});
      })();\`,
    { eval: true, workerData: { root, id } });
    await new Promise((resolve) => worker.once('message', resolve));
    await worker.terminate();
    // The request holds the agent state until it ends, so the history is read after it.
    const history = await (await Session.open(id)).getHistory();
    await provider.close();
    console.log('history ' + history.map((m) => m.role + ':' + (m.content || '')).join(' | '));
    console.log('written ' + require('node:fs').existsSync('asked.txt'));`);
  assert.equal(signal, null, `the session stayed stuck: ${out}`);
  assert.equal(code, 0, out);
  assert.match(out, /history user:write it \| assistant:.* \| tool:.*Confirmation channel closed.* \| assistant:went on without it/);
  assert.match(out, /written false/);
});

test('after unsubscribe the process exits by itself with the session still open', async () => {
  const script = `
    const { Session, createSessionId } = require(${JSON.stringify(path.resolve(__dirname, '../..'))});
    (async () => {
      const session = await Session.open(createSessionId());
      session.subscribe(() => {});
      await session.execute('hello');
      session.unsubscribe();
      console.log('unsubscribed ' + Date.now());
    })();`;
  provider.script({ text: 'hi' });
  const started = Date.now();
  const child = spawn(process.execPath, ['-e', script], { env: process.env });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { out += d; });
  const exited = await new Promise((resolve) => {
    const timer = setTimeout(() => { child.kill('SIGKILL'); resolve(null); }, 30000);
    child.on('exit', (code) => { clearTimeout(timer); resolve({ code, at: Date.now() }); });
  });
  assert.ok(exited, `the process did not exit: ${out}`);
  assert.equal(exited.code, 0, out);
  const unsubscribedAt = Number(/unsubscribed (\d+)/.exec(out)?.[1]);
  assert.ok(unsubscribedAt >= started, out);
  assert.ok(exited.at - unsubscribedAt < 2000, `exit took ${exited.at - unsubscribedAt} ms after unsubscribe`);
});
