'use strict';
// Sessions from JavaScript that run the shell tool and a tool of an MCP server over stdio, both
// called by a scripted chat-completions server.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync, spawn } = require('node:child_process');
const { makeSessionEnv, executeToEnd } = require('../support/session_env.js');

const env = makeSessionEnv('session-tools');
const everything = path.resolve(__dirname, '../../node_modules/@modelcontextprotocol/server-everything/dist/index.js');
// The user configuration is in place before the addon first reads it; every session of this file
// starts the server, with an argument the server ignores that tells this file's servers apart.
const fileTag = `session-tools-${process.pid}-${Date.now()}`;
fs.mkdirSync(path.join(env.home, '.drov'));
fs.writeFileSync(path.join(env.home, '.drov', 'drovane.json'),
  JSON.stringify({ mcpServers: { everything: { command: 'node', args: [everything, 'stdio', fileTag] } } }));

// Ends the servers whose arguments hold `tag` and returns their process ids.
function endServers(tag) {
  const pids = execFileSync('ps', ['-eo', 'pid=,args='], { encoding: 'utf8' }).split('\n')
    .filter((line) => line.includes(tag)).map((line) => Number(line.trim().split(/\s+/)[0]));
  for (const pid of pids) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
  }
  return pids;
}

const { Session, createSessionId } = require('../..');

let provider;
test.before(async () => {
  const { startProvider } = await import('../support/loopback_provider.mjs');
  provider = await startProvider();
  process.env.OPENAI_BASE_URL = provider.url;
});
// A subscriber keeps the event loop alive; each test drops its own, and this catches a failed one.
const subscribed = [];
// Nothing releases a session, so this file's servers would outlive it (see the last test).
test.after(async () => {
  for (const session of subscribed) session.unsubscribe();
  await provider.close();
});

// Opens a session in build mode with this approval mode; every confirmation is answered with the
// next of `answers`.
async function openAnswering(approvalMode, answers = []) {
  const session = await Session.open(createSessionId());
  const events = [];
  const asked = [];
  subscribed.push(session);
  session.subscribe((error, event) => {
    assert.equal(error, null);
    events.push(event);
    if (event.eventType !== 'ConfirmationRequested') return;
    asked.push(event.confirm);
    session.confirmTool({ requestId: event.confirm.requestId, decision: answers.shift() ?? '3' });
  });
  await session.setAgentMode('build');
  await session.setApprovalMode(approvalMode);
  return { session, events, asked };
}

function call(name, args) {
  return { toolCalls: [{ id: 'call_tools_1', name, arguments: args }] };
}

// The messages of the request that followed the tool call, whose last one is the tool's answer.
function toolMessageAfter(requestCount) {
  const request = provider.requests[requestCount + 1];
  assert.ok(request, 'the tool result was sent back to the provider');
  const message = request.body.messages[request.body.messages.length - 1];
  assert.equal(message.role, 'tool');
  assert.equal(message.tool_call_id, 'call_tools_1');
  return message.content;
}

test('the shell tool runs, asks and cancels by approval mode', async () => {
  const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  // The tool message repeats the command in its first line; the output follows "stdout:".
  const rows = [
    { name: 'agent-full runs without asking', approval: 'agent-full', command: 'echo drovane-$((6*7))',
      answers: [], asked: false, success: true, output: /\nstdout:\ndrovane-42\n$/ },
    { name: 'agent runs a plain line without asking', approval: 'agent', command: 'echo hello-42 && pwd',
      answers: [], asked: false, success: true,
      output: new RegExp(`\nstdout:\nhello-42\n${escape(fs.realpathSync(env.workspace))}\n$`) },
    { name: 'agent asks for sh -c and 3 runs nothing', approval: 'agent', command: "sh -c 'touch cancelled.mark'",
      answers: ['3'], asked: true, success: false,
      output: /\nstderr:\nExecution cancelled by the user\. Please choose a different approach\.$/,
      marker: 'cancelled.mark', exists: false },
    { name: 'agent asks for rm and 3 leaves the file', approval: 'agent', command: 'ls && rm -f kept.mark',
      answers: ['3'], asked: true, success: false, create: 'kept.mark', marker: 'kept.mark', exists: true },
    // The same kind of line allowed once does run, so the row above checks the decision, not the line.
    { name: 'agent asks for sh -c and 1 runs it', approval: 'agent', command: "sh -c 'touch allowed.mark'",
      answers: ['1'], asked: true, success: true, marker: 'allowed.mark', exists: true },
  ];
  for (const row of rows) {
    if (row.create) fs.writeFileSync(path.join(env.workspace, row.create), 'keep');
    const { session, events, asked } = await openAnswering(row.approval, [...row.answers]);
    const before = provider.requests.length;
    provider.script(call('core_bash', { command: row.command }), { text: `done: ${row.name}` });
    const result = await executeToEnd(session, `run ${row.command}`, events);
    session.unsubscribe();

    assert.deepEqual(result, { content: `done: ${row.name}`, toolsUsed: true }, row.name);
    assert.equal(asked.length, row.asked ? 1 : 0, row.name);
    if (row.asked) {
      assert.equal(asked[0].toolName, 'core_bash', row.name);
      assert.equal(JSON.parse(asked[0].arguments).command, row.command, row.name);
    }
    const toolEnds = events.filter((e) => e.eventType === 'ToolEnd');
    assert.equal(toolEnds.length, 1, row.name);
    assert.equal(toolEnds[0].toolName, 'core_bash', row.name);
    assert.equal(toolEnds[0].success, row.success, row.name);
    const content = toolMessageAfter(before);
    if (row.output) assert.match(content, row.output, row.name);
    if (row.marker) assert.equal(fs.existsSync(path.join(env.workspace, row.marker)), row.exists, row.name);
    assert.equal(events[events.length - 1].eventType, 'End', row.name);
  }
});

test('the model calls the echo tool of an MCP server and gets its output', async () => {
  const { session, events, asked } = await openAnswering('agent-full');
  const before = provider.requests.length;
  let echoName;
  let offered = [];
  provider.script((body) => {
    offered = (body.tools ?? []).map((t) => t.function?.name);
    echoName = offered.find((n) => /everything/.test(n) && /echo$/.test(n));
    return echoName ? call(echoName, { message: 'through the model 7' }) : { text: 'no echo tool offered' };
  }, { text: 'the server echoed' });
  const result = await executeToEnd(session, 'echo something through the server', events);
  session.unsubscribe();

  assert.ok(echoName, `the first request offers the echo tool among ${offered.join(', ')}`);
  assert.deepEqual(result, { content: 'the server echoed', toolsUsed: true });
  assert.equal(asked.length, 0);
  const toolEnd = events.find((e) => e.eventType === 'ToolEnd');
  assert.equal(toolEnd.toolName, echoName);
  assert.equal(toolEnd.success, true);
  assert.match(toolMessageAfter(before), /\nstdout:\nEcho: through the model 7$/);
});

// Each start of this server adds a line to a file: a session starts it when it opens, and again
// only when a configuration file has changed since.
test('a session starts its MCP servers once, and again only after the configuration changed', async () => {
  const tag = `counted-${process.pid}-${Date.now()}`;
  const starts = path.join(env.root, `${tag}.starts`);
  const configFile = path.join(env.root, `${tag}.json`);
  const stub = path.resolve(__dirname, '../support/mcp_stub_server.mjs');
  fs.writeFileSync(configFile, JSON.stringify({ mcpServers: { counted: {
    command: 'sh', args: ['-c', 'echo started >> "$1"; exec node "$2" paged "$3"', 'sh', starts, stub, tag],
  } } }));
  const startCount = () => (fs.existsSync(starts) ? fs.readFileSync(starts, 'utf8').split('\n').length - 1 : 0);
  const saved = process.env.DROVANE_CONFIG_FILE;
  process.env.DROVANE_CONFIG_FILE = configFile;
  try {
    // The first session of a new home writes the runtime settings as it opens, which counts as a
    // change; later sessions find them written.
    await Session.open(createSessionId());
    fs.rmSync(starts, { force: true });
    const session = await Session.open(createSessionId());
    assert.equal(startCount(), 1, 'started when the session opened');
    for (const n of [1, 2]) {
      provider.script({ text: `answer ${n}` });
      assert.equal((await session.execute(`question ${n}`)).content, `answer ${n}`);
    }
    assert.equal(startCount(), 1, 'not started again by the requests');

    const later = new Date(Date.now() + 5000);
    fs.utimesSync(configFile, later, later);
    provider.script({ text: 'answer 3' });
    assert.equal((await session.execute('question 3')).content, 'answer 3');
    assert.equal(startCount(), 2, 'started again after the file changed');
  } finally {
    if (saved === undefined) delete process.env.DROVANE_CONFIG_FILE;
    else process.env.DROVANE_CONFIG_FILE = saved;
    endServers(tag);
  }
});

// A child process that opens a session whose server carries a tag of its own, asks one question,
// unsubscribes and is left to end by itself. Its servers still running afterwards are ended here.
let childRun;
function runChildSession() {
  childRun ??= (async () => {
    const tag = `child-${process.pid}-${Date.now()}`;
    const configFile = path.join(env.root, 'child-drovane.json');
    fs.writeFileSync(configFile,
      JSON.stringify({ mcpServers: { everything: { command: 'node', args: [everything, 'stdio', tag] } } }));
    const script = `
      const { Session, createSessionId } = require(${JSON.stringify(path.resolve(__dirname, '../..'))});
      (async () => {
        const session = await Session.open(createSessionId());
        session.subscribe(() => {});
        const result = await session.execute('hello');
        session.unsubscribe();
        console.log('answered ' + result.content);
      })();`;
    provider.script({ text: 'hi from the child' });
    const child = spawn(process.execPath, ['-e', script], { env: { ...process.env, DROVANE_CONFIG_FILE: configFile } });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { out += d; });
    // A bound on the wait only so that a hang fails the test instead of the whole run.
    const exited = await new Promise((resolve) => {
      const timer = setTimeout(() => { child.kill('SIGKILL'); resolve(null); }, 60000);
      child.on('exit', (code, signal) => { clearTimeout(timer); resolve({ code, signal }); });
    });
    return { exited, out, strays: endServers(tag) };
  })();
  return childRun;
}

test('a process with a session holding an MCP server exits by itself after unsubscribe', async () => {
  const { exited, out } = await runChildSession();
  assert.ok(exited, `the process did not exit: ${out}`);
  assert.deepEqual(exited, { code: 0, signal: null }, out);
  assert.match(out, /answered hi from the child/);
});

// Sessions stay open when the process ends, and this server does not stop at the end of its input:
// the host's exit must end it.
test('no MCP server outlives the process that started it', async () => {
  const { strays } = await runChildSession();
  assert.deepEqual(strays, []);
});
