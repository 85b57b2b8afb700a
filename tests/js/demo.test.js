'use strict';
// scripts/demo.sh as a new user runs it: in a project directory, with a provider from the
// environment; and without one, where it says how to configure one.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');

const demo = path.resolve(__dirname, '../../scripts/demo.sh');

function run(args, { cwd, env }) {
  return new Promise((resolve) => {
    const child = spawn('bash', [demo, ...args], { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('exit', (code) => resolve({ code, stdout, stderr }));
  });
}

function freshDirs() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'drovane-demo-'));
  const home = path.join(root, 'home');
  const project = path.join(root, 'project');
  fs.mkdirSync(home);
  fs.mkdirSync(project);
  const env = { PATH: process.env.PATH, HOME: home, LANG: 'C.UTF-8' };
  return { home, project, env };
}

test('demo.sh answers a request that reads a file of the current directory', async () => {
  const { startProvider } = await import('../support/loopback_provider.mjs');
  const provider = await startProvider([
    { toolCalls: [{ name: 'core_view', arguments: { file_path: 'notes.txt' } }] },
    { text: 'notes.txt says the launch code is 4471.' },
  ]);
  try {
    const { project, env } = freshDirs();
    fs.writeFileSync(path.join(project, 'notes.txt'), 'The launch code is 4471.\n');
    const result = await run(['What does notes.txt say?'], {
      cwd: project,
      env: { ...env, OPENAI_API_KEY: 'sk-loopback', OPENAI_BASE_URL: provider.url },
    });
    assert.equal(result.code, 0, result.stderr);
    assert.match(result.stdout, /core_view/);
    assert.match(result.stdout, /notes\.txt says the launch code is 4471\./);
    const toolMessage = provider.requests[1].body.messages.at(-1);
    assert.equal(toolMessage.role, 'tool');
    assert.match(toolMessage.content, /The launch code is 4471/);
  } finally {
    await provider.close();
  }
});

test('demo.sh without a provider says how to configure one and fails', async () => {
  const { project, env } = freshDirs();
  const result = await run(['hello'], { cwd: project, env });
  assert.notEqual(result.code, 0);
  assert.match(result.stderr, /No model provider is configured/);
  assert.match(result.stderr, /OPENAI_API_KEY/);
});

test('demo.sh without a request prints its usage', async () => {
  const { project, env } = freshDirs();
  const result = await run([], { cwd: project, env });
  assert.equal(result.code, 2);
  assert.match(result.stderr, /usage: scripts\/demo\.sh/);
});
