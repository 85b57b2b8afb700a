'use strict';
// A session whose model drives core_browser on the real worker and Chromium: it navigates a
// loopback page and evaluates a script there, which asks the user first. The session runs in a
// Node process of its own that exits with the browser still open; afterwards no process of that
// browser is left, and its partition directory is gone.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { makeSessionEnv } = require('../support/session_env.js');
const { survivors } = require('../support/process_table.js');

const env = makeSessionEnv('session-browser');
const root = path.resolve(__dirname, '../..');
const hasChromium = (process.env.PATH || '').split(path.delimiter)
  .some((dir) => dir && fs.existsSync(path.join(dir, 'chromium')));

const PAGE = '<!doctype html><title>Loopback page</title><h1>Hello from the loopback</h1>';

// The model navigates, then evaluates, then answers with what the tool gave back.
function browsingModel(pageUrl, bodies) {
  return (body) => {
    bodies.push(body);
    const tools = body.messages.filter((m) => m.role === 'tool');
    if (tools.length === 0) {
      return { toolCalls: [{ id: 'call_nav', name: 'core_browser',
        arguments: { action: 'navigate', url: pageUrl, session_id: 'js' } }] };
    }
    if (tools.length === 1) {
      return { toolCalls: [{ id: 'call_eval', name: 'core_browser',
        arguments: { action: 'evaluate', text: 'document.title.toUpperCase()', session_id: 'js' } }] };
    }
    return { text: 'browsed' };
  };
}

// Runs one turn in a Node process of its own (confirming every request) and exits at once.
function runSession(tmpdir) {
  const script = `
    const { Session, createSessionId } = require(${JSON.stringify(root)});
    (async () => {
      const session = await Session.open(createSessionId());
      const asked = [];
      session.subscribe((error, event) => {
        if (event?.eventType === 'ConfirmationRequested') {
          asked.push(event.confirm);
          session.confirmTool({ requestId: event.confirm.requestId, decision: '1' });
        }
      });
      await session.setAgentMode('build');
      await session.setApprovalMode('agent');
      const result = await session.execute('browse the page');
      process.stdout.write(JSON.stringify({ content: result.content, asked }));
      process.exit(0);
    })().catch((error) => { console.error(error); process.exit(3); });`;
  const child = spawn(process.execPath, ['-e', script], { env: { ...process.env, TMPDIR: tmpdir } });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { err += d; });
  return new Promise((resolve) => {
    // A bound on the wait only so that a hang fails the test instead of the whole run.
    const timer = setTimeout(() => { child.kill('SIGKILL'); resolve({ exited: null, out, err }); }, 90000);
    child.on('exit', (code, signal) => { clearTimeout(timer); resolve({ exited: { code, signal }, out, err }); });
  });
}

test('a session browses a loopback page and leaves no browser behind', { skip: !hasChromium && 'no chromium on PATH' }, async () => {
  const page = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(PAGE);
  });
  await new Promise((resolve) => page.listen(0, '127.0.0.1', resolve));
  const pageUrl = `http://127.0.0.1:${page.address().port}/`;
  const bodies = [];
  const { startProvider } = await import('../support/loopback_provider.mjs');
  const provider = await startProvider([browsingModel(pageUrl, bodies), browsingModel(pageUrl, bodies),
    browsingModel(pageUrl, bodies)]);
  process.env.OPENAI_BASE_URL = provider.url;
  const tmpdir = fs.mkdtempSync(path.join(env.root, 'tmp-'));
  try {
    const { exited, out, err } = await runSession(tmpdir);
    assert.deepEqual(exited, { code: 0, signal: null }, err);
    const { content, asked } = JSON.parse(out);
    assert.equal(content, 'browsed');
    // Only the evaluation asked; navigate is a read-only action.
    assert.equal(asked.length, 1, JSON.stringify(asked));
    const tools = bodies[2].messages.filter((m) => m.role === 'tool');
    assert.match(tools[0].content, /"title": "Loopback page"/);
    assert.match(tools[1].content, /"value": "LOOPBACK PAGE"/);
    // Everything the browser ran had its files under the session process's TMPDIR.
    assert.deepEqual(await survivors([tmpdir]), []);
    assert.deepEqual(fs.readdirSync(tmpdir).filter((name) => name.startsWith('drovane-browser-')), []);
  } finally {
    await provider.close();
    await new Promise((resolve) => page.close(resolve));
  }
});
