'use strict';
// No process a shell command starts outlives its turn: after a cancel, after the tool's time-out
// and after the host process exits, nothing of the command is left, whatever kind of child it
// ran. Nor does an MCP server over stdio (one that ignores TERM and has a child that does too)
// outlive the process that started it. Commands come from a scripted chat-completions server.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { makeSessionEnv } = require('../support/session_env.js');
const { processMarker, survivors, waitForProcess } = require('../support/process_table.js');

const env = makeSessionEnv('session-processes');
const root = path.resolve(__dirname, '../..');
const { Session, createSessionId } = require(root);

// The prompt "run {json}" asks for core_bash with those arguments; a tool result is answered;
// "stream" gets a long answer in many pieces.
function reply(body) {
  const last = body.messages[body.messages.length - 1];
  if (last.role === 'user' && last.content === 'stream') return { text: 'piece '.repeat(4000), deltas: 4000 };
  if (last.role === 'user' && typeof last.content === 'string' && last.content.startsWith('run ')) {
    return { toolCalls: [{ id: 'call_process_1', name: 'core_bash', arguments: JSON.parse(last.content.slice(4)) }] };
  }
  return { text: 'done' };
}

let provider;
test.before(async () => {
  const { startProvider } = await import('../support/loopback_provider.mjs');
  provider = await startProvider([reply]);
  process.env.OPENAI_BASE_URL = provider.url;
});
const subscribed = [];
test.after(async () => {
  for (const session of subscribed) session.unsubscribe();
  await provider.close();
});

// Each kind of child a command can leave; `{n}` is the n-th marker, also a sleep duration.
const kinds = [
  { name: 'plain sleep', command: 'sleep {0}', markers: 1 },
  { name: 'TERM trap', command: "trap '' TERM; sleep {0}", markers: 1 },
  { name: 'grandchild', command: "bash -c 'sleep {0}; :'", markers: 1 },
  { name: 'background job', command: 'sleep {0} & sleep {1}', markers: 2 },
];
let nextMarker = 300;
function rowsFor(end) {
  return kinds.map((kind) => {
    const markers = Array.from({ length: kind.markers }, () => processMarker(nextMarker++));
    const command = kind.command.replace(/\{(\d)\}/g, (_, n) => markers[Number(n)]);
    return { name: `${kind.name} (${end})`, command, markers };
  });
}

// A session that runs every tool call, confirming those that ask (`bash -c` does).
async function openRunning() {
  const session = await Session.open(createSessionId());
  subscribed.push(session);
  session.subscribe((error, event) => {
    if (event?.eventType === 'ConfirmationRequested') {
      session.confirmTool({ requestId: event.confirm.requestId, decision: '1' });
    }
  });
  await session.setAgentMode('build');
  await session.setApprovalMode('agent-full');
  return session;
}

// Rows of one process run one after another: sessions of one process share its snapshot store.
test('a cancelled command leaves no process behind', async () => {
  for (const row of rowsFor('cancel')) {
    const session = await openRunning();
    const turn = session.execute(`run ${JSON.stringify({ command: row.command })}`);
    await waitForProcess(row.markers[0]);
    await session.cancel();
    await turn;
    assert.deepEqual(await survivors(row.markers), [], row.name);
  }
});

test('a command past its time-out leaves no process behind', async () => {
  for (const row of rowsFor('time-out')) {
    const session = await openRunning();
    const result = await session.execute(`run ${JSON.stringify({ command: row.command, timeout: 1500 })}`);
    assert.equal(result.content, 'done', row.name);
    assert.deepEqual(await survivors(row.markers), [], row.name);
  }
});

// A process of its own opens a session, starts the command (or its MCP server), waits until
// `count` processes with the marker are in the process table and exits; or, given EXIT_AT_TEXT in
// `extraEnv` and no marker, exits at that Text event of the answer.
function runExiting(prompt, marker, count, extraEnv) {
  const script = `
    const { Session, createSessionId } = require(${JSON.stringify(root)});
    const { waitForProcess } = require(${JSON.stringify(path.join(root, 'tests/support/process_table.js'))});
    (async () => {
      const session = await Session.open(createSessionId());
      const { EXIT_PROMPT, EXIT_MARKER, EXIT_COUNT, EXIT_AT_TEXT } = process.env;
      let texts = 0;
      session.subscribe((error, event) => {
        if (event?.eventType === 'ConfirmationRequested') {
          session.confirmTool({ requestId: event.confirm.requestId, decision: '1' });
        }
        if (event?.eventType === 'Text' && ++texts === Number(EXIT_AT_TEXT)) process.exit(0);
      });
      await session.setAgentMode('build');
      await session.setApprovalMode('agent-full');
      if (EXIT_PROMPT) session.execute(EXIT_PROMPT).catch(() => {});
      if (!EXIT_MARKER) return;
      await waitForProcess(EXIT_MARKER, Number(EXIT_COUNT));
      process.exit(0);
    })().catch((error) => { console.error(error); process.exit(3); });`;
  // The prompt and the marker go in the environment: on the command line they would make this
  // process one of those it waits for, and it would exit before the command had started.
  const child = spawn(process.execPath, ['-e', script], {
    env: { ...process.env, ...extraEnv, EXIT_PROMPT: prompt, EXIT_MARKER: marker, EXIT_COUNT: String(count) },
  });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { out += d; });
  return new Promise((resolve) => {
    // A bound on the wait only so that a hang fails the test instead of the whole run.
    const timer = setTimeout(() => { child.kill('SIGKILL'); resolve({ exited: null, out }); }, 60000);
    child.on('exit', (code, signal) => { clearTimeout(timer); resolve({ exited: { code, signal }, out }); });
  });
}

test('a command running when the host exits leaves no process behind', async () => {
  const rows = rowsFor('host exit').map((row) => ({
    ...row, prompt: `run ${JSON.stringify({ command: row.command })}`, count: 1, env: {},
  }));
  // An MCP server that ignores TERM and the end of its input, with a child that ignores TERM.
  const serverMarker = processMarker(nextMarker++);
  const configFile = path.join(env.root, 'stubborn-drovane.json');
  fs.writeFileSync(configFile, JSON.stringify({ mcpServers: { stubborn: {
    command: 'node', args: [path.join(root, 'tests/support/mcp_stub_server.mjs'), 'stubborn-family', serverMarker],
  } } }));
  rows.push({ name: 'stdio MCP server with a child (host exit)', prompt: '', markers: [serverMarker], count: 2,
    env: { DROVANE_CONFIG_FILE: configFile } });
  await Promise.all(rows.map(async (row) => {
    const { exited, out } = await runExiting(row.prompt, row.markers[0], row.count, row.env);
    assert.deepEqual(exited, { code: 0, signal: null }, `${row.name}: ${out}`);
    assert.deepEqual(await survivors(row.markers), [], row.name);
  }));
});

// The process exits in the middle of an answer, at a few points of it, while the turn still
// reads the stream, counts its tokens and saves: the exit waits for the turn to stop and the
// process ends with its own exit code.
test('a process that exits while an answer streams ends with its exit code', async () => {
  for (const at of [1, 50, 500, 2000, 3900]) {
    const { exited, out } = await runExiting('stream', '', 0, { EXIT_AT_TEXT: String(at) });
    assert.deepEqual(exited, { code: 0, signal: null }, `at Text event ${at}: ${out}`);
  }
});
