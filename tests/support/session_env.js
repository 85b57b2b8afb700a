'use strict';
// One temporary home and workspace per test file, and the environment provider pointed at a
// scripted loopback server. Must be required before the addon is first used.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

function makeSessionEnv(label) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), `drovane-${label}-`));
  const home = path.join(root, 'home');
  const workspace = path.join(root, 'workspace');
  fs.mkdirSync(home);
  fs.mkdirSync(workspace);
  process.env.HOME = home;
  for (const name of Object.keys(process.env)) {
    if (name.startsWith('DROVANE_') && name !== 'DROVANE_ADDON') delete process.env[name];
    if (/^(ANTHROPIC|GEMINI|GOOGLE_GEMINI|OPENROUTER)_/.test(name)) delete process.env[name];
  }
  process.env.OPENAI_API_KEY = 'sk-loopback';
  process.env.OPENAI_MODEL = 'gpt-4o-mini';
  process.chdir(workspace);
  const dataDir = path.join(home, 'Library', 'Application Support', 'drovane', 'data');
  return { root, home, workspace, dataDir, snapshotDb: path.join(dataDir, 'session_snapshot.db') };
}

// Runs one request of a recorded session and waits for its End event too: the Promise and the
// events reach JavaScript through queues of their own, so the Promise may settle first.
async function executeToEnd(session, message, events) {
  const ends = () => events.filter((e) => e.eventType === 'End').length;
  const before = ends();
  const result = await session.execute(message);
  while (ends() === before) await new Promise((resolve) => setImmediate(resolve));
  return result;
}

module.exports = { makeSessionEnv, executeToEnd };
