'use strict';
// The status methods of Session from JavaScript: rule, MCP and skill counts, the latency check,
// the model list and the two reloads, against scripted servers on 127.0.0.1.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { makeSessionEnv } = require('../support/session_env.js');

const env = makeSessionEnv('session-status');
delete process.env.OPENAI_API_KEY;
delete process.env.OPENAI_MODEL;
const configFile = path.join(env.root, 'drovane.json');
process.env.DROVANE_CONFIG_FILE = configFile;
const skillsDir = path.join(env.home, '.drov', 'skills');

const addon = require('../..');
const { Session, createSessionId } = addon;

let provider;
let other;
test.before(async () => {
  const { startProvider } = await import('../support/loopback_provider.mjs');
  provider = await startProvider();
  other = await startProvider();
});
test.after(async () => {
  await provider.close();
  await other.close();
});

function entry(id, model, baseUrl, modelId = '') {
  return { provider_id: id, provider_protocol: 'OpenAICompatible', model_id: modelId, model_name: model,
    base_url: baseUrl, api_key: 'sk-secret-of-the-entry' };
}

function writeConfig(config) {
  fs.writeFileSync(configFile, JSON.stringify(config, null, 2));
}

function writeSkill(name) {
  fs.mkdirSync(path.join(skillsDir, name), { recursive: true });
  fs.writeFileSync(path.join(skillsDir, name, 'SKILL.md'), `---\nname: ${name}\ndescription: The ${name} skill\n---\nUse it.\n`);
}

// A port on which nothing listens any more.
async function closedUrl() {
  const server = http.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return `http://127.0.0.1:${port}/v1`;
}

test('the synchronous queries read the rule, the configured MCP servers and the skills', async () => {
  writeConfig({ providers: [entry('loop', 'loop-model', provider.url)] });
  writeSkill('alpha');
  writeSkill('beta');
  const plain = await Session.open(createSessionId());
  assert.equal(plain.getRuleStatus(), false);
  assert.equal(plain.getEnabledSkillCount(), 2);

  fs.writeFileSync(path.join(env.workspace, 'AGENTS.md'), '');
  assert.equal(plain.getRuleStatus(), true, 'an empty rule file is in force, read at the query');
  const ruled = await Session.open(createSessionId());
  assert.equal(ruled.getRuleStatus(), true);
  fs.rmSync(path.join(env.workspace, 'AGENTS.md'));
  assert.equal(ruled.getRuleStatus(), false, 'a rule file deleted after opening');

  assert.equal(plain.getEnabledMcpCount(), 0);
  // Servers only in the configuration, never started: the count reads the files afresh.
  writeConfig({
    providers: [entry('loop', 'loop-model', provider.url)],
    mcp_servers: {
      local: { command: 'no-such-server' },
      remote: { mcp_url: 'http://127.0.0.1:1/mcp', enabled: false },
      tagged: { type: 'streamableHttp', mcp_url: 'http://127.0.0.1:1/mcp' },
    },
  });
  assert.equal(plain.getEnabledMcpCount(), 2);
  assert.equal(ruled.getEnabledMcpCount(), 2);
  writeConfig({ providers: [entry('loop', 'loop-model', provider.url)] });

  for (const name of ['getRuleStatus', 'getEnabledMcpCount', 'getEnabledSkillCount']) {
    assert.throws(() => Session.prototype[name].call({}),
      { code: 'InvalidArg', message: 'Failed to unwrap exclusive reference of `Session` type from napi value' });
  }
  fs.rmSync(skillsDir, { recursive: true, force: true });
});

test('checkLatency times a bare GET to the base URL and does not wait for a running turn', async () => {
  writeConfig({ providers: [entry('loop', 'loop-model', provider.url, 'loop-id')] });
  const session = await Session.open(createSessionId());
  const before = provider.requests.length;
  const result = await session.checkLatency();
  assert.deepEqual(Object.keys(result), ['latencyMs', 'providerId', 'modelId', 'modelName']);
  assert.ok(Number.isInteger(result.latencyMs) && result.latencyMs >= 0);
  assert.equal(result.providerId, 'loop');
  assert.equal(result.modelName, 'loop-model');
  assert.equal(typeof result.modelId, 'string');

  const probes = provider.requests.slice(before);
  assert.equal(probes.length, 1);
  assert.equal(probes[0].method, 'GET');
  assert.equal(probes[0].url, '/v1');
  assert.equal(probes[0].headers.authorization, undefined);
  assert.equal(probes[0].headers['user-agent'], undefined);

  // A probe does not wait for a running turn of the session.
  let release;
  provider.script({ hold: new Promise((resolve) => { release = resolve; }), text: 'done' });
  const turn = session.execute('hello');
  while (provider.requests.filter((r) => r.method === 'POST').length === 0) {
    await new Promise((resolve) => setImmediate(resolve));
  }
  // The model list needs the agent, which the turn holds until it ends.
  const settled = [];
  const models = session.getAvailableModels().then((list) => { settled.push('models'); return list; });
  const during = await session.checkLatency();
  settled.push('latency');
  assert.equal(during.providerId, 'loop');
  release();
  assert.equal((await turn).content, 'done');
  assert.equal((await models).length, 1);
  assert.equal(settled[0], 'latency');
});

test('reloadConfig refreshes the models and the base URL the latency check probes', async () => {
  writeConfig({ providers: [entry('loop', 'loop-model', provider.url), entry('loop', 'second', provider.url)] });
  const session = await Session.open(createSessionId());
  assert.deepEqual(await session.getAvailableModels(), [
    { provider: 'loop', modelId: '', model: 'loop-model' },
    { provider: 'loop', modelId: '', model: 'second' },
  ]);

  const dead = await closedUrl();
  writeConfig({ providers: [entry('loop', 'loop-model', dead), entry('far', 'far-model', other.url, 'far-id')] });
  assert.equal((await session.getAvailableModels()).length, 2, 'the agent keeps its entries until a reload');
  assert.equal((await session.checkLatency()).modelName, 'loop-model');

  assert.equal(await session.reloadConfig(), undefined);
  assert.deepEqual(await session.getAvailableModels(), [
    { provider: 'loop', modelId: '', model: 'loop-model' },
    { provider: 'far', modelId: 'far-id', model: 'far-model' },
  ]);
  await assert.rejects(session.checkLatency(),
    (e) => e.code === 'GenericFailure' && e.message.startsWith('Request failed: '));

  writeConfig({ providers: [entry('loop', 'loop-model', '')] });
  await session.reloadConfig();
  await assert.rejects(session.checkLatency(), (e) => e.message.startsWith('Request failed: '));
});

test('reloadSkills counts the rescanned skills and clears the saved default when none are left', async () => {
  writeConfig({ providers: [entry('loop', 'loop-model', provider.url)] });
  writeSkill('alpha');
  writeSkill('beta');
  writeSkill('gamma');
  const runtimeFile = path.join(env.home, '.drov', 'drovane-runtime.json');
  const session = await Session.open(createSessionId());
  assert.equal(session.getEnabledSkillCount(), 3);

  writeSkill('delta');
  assert.equal(session.getEnabledSkillCount(), 3, 'the registry changes only by a reload');
  assert.equal(await session.reloadSkills(), 4);
  assert.equal(session.getEnabledSkillCount(), 4);

  fs.rmSync(path.join(skillsDir, 'delta'), { recursive: true });
  assert.equal(await session.reloadSkills(), 3);
  assert.equal(session.getEnabledSkillCount(), 3);

  fs.rmSync(skillsDir, { recursive: true, force: true });
  assert.equal(await session.reloadSkills(), 0);
  assert.equal(session.getEnabledSkillCount(), 0);
  if (fs.existsSync(runtimeFile)) {
    assert.equal(JSON.parse(fs.readFileSync(runtimeFile, 'utf8')).disabled_skills, undefined);
  }
});
