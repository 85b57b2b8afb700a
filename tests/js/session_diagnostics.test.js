'use strict';
// A session whose model calls core_diagnostics gets the language server's findings back, and the
// server is gone once Node exits. The compiled-in configuration names rust-analyzer for .rs files;
// a `rust-analyzer` first on PATH runs clangd, which a compile_flags.txt with -xc makes read the
// .rs file as C. The model is a scripted chat-completions server.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { makeSessionEnv } = require('../support/session_env.js');
const { processMarker, survivors } = require('../support/process_table.js');

const env = makeSessionEnv('session-diagnostics');
const root = path.resolve(__dirname, '../..');
const marker = processMarker(700);
const bin = path.join(env.root, 'bin');
fs.mkdirSync(bin);
// The marker rides on an option clangd accepts and ignores here, so the test can find its server.
fs.writeFileSync(path.join(bin, 'rust-analyzer'), `#!/bin/sh\nexec clangd --query-driver=/nonexistent/${marker} "$@"\n`,
  { mode: 0o755 });
fs.writeFileSync(path.join(env.workspace, 'compile_flags.txt'), '-xc\n');
fs.writeFileSync(path.join(env.workspace, 'broken.rs'), 'int main(void) {\n  return missing_name;\n}\n');

let provider;
test.before(async () => {
  const { startProvider } = await import('../support/loopback_provider.mjs');
  provider = await startProvider([
    { toolCalls: [{ id: 'call_diag_1', name: 'core_diagnostics', arguments: { file_path: 'broken.rs' } }] },
    { text: 'looked' },
  ]);
});
test.after(async () => { await provider.close(); });

test('core_diagnostics reports the error of a broken file, and its server ends with Node', async () => {
  // A process of its own runs the turn and exits with the server still running (it waits until
  // the marked server is in the process table, so the check at the end is not empty by chance).
  const script = `
    const { Session, createSessionId } = require(${JSON.stringify(root)});
    const { waitForProcess } = require(${JSON.stringify(path.join(root, 'tests/support/process_table.js'))});
    (async () => {
      const session = await Session.open(createSessionId());
      session.subscribe(() => {});
      await session.setAgentMode('build');
      await session.setApprovalMode('agent-full');
      const result = await session.execute('check broken.rs');
      console.log(JSON.stringify(result));
      await waitForProcess(${JSON.stringify(marker)});
      process.exit(0);
    })().catch((error) => { console.error(error); process.exit(3); });`;
  const child = spawn(process.execPath, ['-e', script], {
    env: { ...process.env, OPENAI_BASE_URL: provider.url, PATH: `${bin}:${process.env.PATH}` },
  });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { out += d; });
  const exited = await new Promise((resolve) => {
    // A bound only so that a hang fails the test instead of the whole run.
    const timer = setTimeout(() => { child.kill('SIGKILL'); resolve(null); }, 60000);
    child.on('exit', (code, signal) => { clearTimeout(timer); resolve({ code, signal }); });
  });
  assert.deepEqual(exited, { code: 0, signal: null }, out);
  assert.deepEqual(JSON.parse(out.trim().split('\n').pop()), { content: 'looked', toolsUsed: true });

  const request = provider.requests[1];
  const message = request.body.messages[request.body.messages.length - 1];
  assert.equal(message.role, 'tool');
  assert.equal(message.tool_call_id, 'call_diag_1');
  const file = path.join(fs.realpathSync(env.workspace), 'broken.rs');
  assert.ok(message.content.includes(`Error: ${file}:2:10 [clang][undeclared_var_use] Use of undeclared identifier 'missing_name'`),
    message.content);
  assert.ok(message.content.includes('Total: 1 errors, 0 warnings, 0 hints'), message.content);
  assert.deepEqual(await survivors([marker]), []);
});
