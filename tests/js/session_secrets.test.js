'use strict';
// Provider keys do not reach the model through the shell: a session in agent mode whose model
// runs `env` sees neither the key read from the environment nor a configured one, nor any copy
// of them, and so neither does the next request, the snapshot database or the packet log; a key
// that does enter the conversation is masked in the packet log.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { makeSessionEnv } = require('../support/session_env.js');

const env = makeSessionEnv('session-secrets');
const envKey = 'sk-loopback-env-key-5f1c9e';
const configuredKey = 'cfg-secret-key-7a2d4b';
const keys = [envKey, configuredKey];
const hiddenNames = ['OPENAI_API_KEY', 'COPIED_PROVIDER_KEY', 'CONFIGURED_KEY_COPY'];
process.env.OPENAI_API_KEY = envKey;
process.env.COPIED_PROVIDER_KEY = envKey;
process.env.CONFIGURED_KEY_COPY = configuredKey;
process.env.DROVANE_LOG_LEVEL = 'debug';
const configFile = path.join(env.root, 'drovane.json');
process.env.DROVANE_CONFIG_FILE = configFile;
// A second provider that is configured but not used: its key is a secret all the same.
fs.writeFileSync(configFile, JSON.stringify({
  providers: [{ provider_id: 'spare', provider_protocol: 'OpenAICompatible', model_name: 'spare-model',
    base_url: 'http://127.0.0.1:9/v1', api_key: configuredKey }],
}));
const logDir = path.join(env.home, 'Library', 'Logs', 'drovane', 'logs');

const { Session, createSessionId } = require('../..');

let provider;
test.before(async () => {
  const { startProvider } = await import('../support/loopback_provider.mjs');
  provider = await startProvider();
  process.env.OPENAI_BASE_URL = provider.url;
});
test.after(async () => {
  await provider.close();
});

function logTexts() {
  const out = {};
  for (const entry of fs.readdirSync(logDir, { recursive: true, withFileTypes: true })) {
    if (entry.isFile()) out[entry.name] = fs.readFileSync(path.join(entry.parentPath ?? entry.path, entry.name), 'utf8');
  }
  return out;
}

function assertFreeOfKeys(text, where) {
  for (const key of keys) assert.ok(!text.includes(key), `${where} holds a provider key`);
}

async function openAgentSession() {
  const session = await Session.open(createSessionId());
  const asked = [];
  session.subscribe((error, event) => {
    assert.equal(error, null);
    if (event.eventType === 'ConfirmationRequested') {
      asked.push(event.confirm);
      session.confirmTool({ requestId: event.confirm.requestId, decision: '3' });
    }
  });
  await session.setAgentMode('build');
  await session.setApprovalMode('agent');
  return { session, asked };
}

test('env in the shell shows no provider key anywhere it is kept', async () => {
  const { session, asked } = await openAgentSession();
  const before = provider.requests.length;
  provider.script({ toolCalls: [{ id: 'call_env', name: 'core_bash', arguments: { command: 'env' } }] },
    { text: 'seen the environment' });
  const result = await session.execute('show me the environment');
  session.unsubscribe();

  assert.deepEqual(result, { content: 'seen the environment', toolsUsed: true });
  assert.equal(asked.length, 0, 'env runs without asking in agent mode');
  const next = provider.requests[before + 1];
  const toolMessage = next.body.messages[next.body.messages.length - 1];
  assert.equal(toolMessage.tool_call_id, 'call_env');
  assert.match(toolMessage.content, /\nHOME=/, 'the tool output is the environment');
  for (const name of hiddenNames) assert.ok(!toolMessage.content.includes(`${name}=`), `the shell has ${name}`);
  assertFreeOfKeys(toolMessage.content, 'the tool output');
  assertFreeOfKeys(JSON.stringify(next.body), 'the next request');

  const dump = execFileSync('sqlite3', [env.snapshotDb, '.dump'], { encoding: 'utf8' });
  assert.ok(dump.includes('seen the environment'), 'the turn is in the snapshot database');
  assertFreeOfKeys(dump, 'the snapshot database');

  const logs = logTexts();
  assert.ok(logs['drovane-packet-openai.jsonl'].includes('HOME='), 'the packet log holds the tool output');
  for (const [name, text] of Object.entries(logs)) assertFreeOfKeys(text, name);
});

test('a key written into the conversation is masked in the packet log', async () => {
  const { session } = await openAgentSession();
  const before = provider.requests.length;
  provider.script({ text: 'noted' });
  await session.execute(`keep these: ${envKey} and ${configuredKey}`);
  session.unsubscribe();

  // What the user wrote goes to the provider as written; only the log masks it.
  assert.ok(JSON.stringify(provider.requests[before].body).includes(envKey));
  const packets = logTexts()['drovane-packet-openai.jsonl'];
  assert.ok(packets.includes('keep these: *** and ***'), 'the request record is there, masked');
  assertFreeOfKeys(packets, 'the packet log');
});
