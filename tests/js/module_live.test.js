'use strict';
// The module functions that work on a live session, with the session's model on a loopback
// provider: switching a skill or a rule changes the system prompt the next request sends and the
// runtime settings file; token totals and context figures after one request, reset by clear; and
// a stored-session write that reaches the live session, or waits out its running request.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { makeSessionEnv } = require('../support/session_env.js');

const env = makeSessionEnv('module-live');
const addon = require('../..');
const { Session, createSessionId } = addon;

const runtimeFile = path.join(env.home, '.drov', 'drovane-runtime.json');
const tokenDb = path.join(env.dataDir, 'session_record.db');
let provider;

function writeFile(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

function runtime() { return JSON.parse(fs.readFileSync(runtimeFile, 'utf8')); }
function lastSystemPrompt() {
  const body = provider.requests.filter((r) => r.body?.messages).at(-1).body;
  return body.messages.find((m) => m.role === 'system')?.content ?? '';
}

test.before(async () => {
  writeFile(path.join(env.workspace, '.drov/skills/deploy/SKILL.md'),
    '---\nname: deploy\ndescription: Ships the build\nallowed-tools: [core_bash, core_read]\n' +
    'disable-model-invocation: false\n---\n  DEPLOY-STEPS  \n');
  writeFile(path.join(env.workspace, '.drov/skills/empty/SKILL.md'), '---\nname: empty\n---\n');
  writeFile(path.join(env.workspace, '.drov/skills/keeper/SKILL.md'),
    '---\nname: keeper\ndescription: Keeps the house style\ncontext: persistent\n---\nKEEPER-STEPS\n');
  writeFile(path.join(env.workspace, 'AGENTS.md'), 'AGENTS-RULE-TEXT');
  writeFile(path.join(env.workspace, '.drov/rules/alpha.md'), 'ALPHA-RULE-TEXT');
  writeFile(path.join(env.home, '.drov/rules/Beta.md'), 'BETA-RULE-TEXT');
  writeFile(path.join(env.workspace, '.drov/rules/AGENTS.md'), 'not a rule');
  writeFile(path.join(env.workspace, '.drov/rules/upper.MD'), 'not a rule');
  const { startProvider } = await import('../support/loopback_provider.mjs');
  provider = await startProvider([{ text: 'done', usage: { prompt_tokens: 120, completion_tokens: 7 } }]);
  process.env.OPENAI_BASE_URL = provider.url;
});
test.after(async () => { await provider.close(); });


// The id a Session object was opened with, kept by the tests that open one.
const ids = new WeakMap();
function sessionIdOf(session) { return ids.get(session); }
async function open() {
  const id = createSessionId();
  const session = await Session.open(id);
  ids.set(session, id);
  return { id, session };
}

test('skill functions of a live session', async () => {
  const { id } = await open();
  assert.equal(addon.getSkillMarkdown(id, 'deploy'), 'DEPLOY-STEPS');
  assert.equal(addon.getSkillMarkdown(id, 'empty'), '');
  assert.throws(() => addon.getSkillMarkdown(id, 'Deploy'), { code: 'GenericFailure', message: 'GenericFailure, Skill not found' });
  assert.throws(() => addon.listAvailableSkills('sess_none'), { message: 'GenericFailure, Session not found' });
  await assert.rejects(addon.enableSkillForSession('sess_none', 'deploy'), { message: 'Session not found' });
  const skills = addon.listAvailableSkills(id);
  assert.deepEqual(skills.find((s) => s.name === 'empty'), { name: 'empty', enabled: true });
  const deploy = skills.find((s) => s.name === 'deploy');
  assert.deepEqual(Object.keys(deploy), ['name', 'description', 'disableModelInvocation', 'allowedTools', 'enabled']);
  assert.deepEqual(deploy.allowedTools, ['core_bash', 'core_read']);
  assert.equal(deploy.disableModelInvocation, false);
});

test('disabling a skill removes it from the next request and saves the list; enabling brings it back', async () => {
  const { id, session } = await open();
  await session.execute('first');
  assert.match(lastSystemPrompt(), /deploy/);

  await addon.disableSkillForSession(id, 'deploy');
  await addon.disableSkillForSession(id, 'deploy');
  await addon.disableSkillForSession(id, 'no-such-skill');
  assert.deepEqual(runtime().disabled_skills, ['deploy', 'no-such-skill']);
  assert.equal(addon.listAvailableSkills(id).find((s) => s.name === 'deploy').enabled, false);
  await session.execute('second');
  assert.doesNotMatch(lastSystemPrompt(), /Ships the build/);

  const later = await open();
  assert.equal(addon.listAvailableSkills(later.id).find((s) => s.name === 'deploy').enabled, false);

  await addon.enableSkillForSession(id, 'deploy');
  await addon.enableSkillForSession(id, 'no-such-skill');
  assert.equal(runtime().disabled_skills, undefined);
  await session.execute('third');
  assert.match(lastSystemPrompt(), /Ships the build/);
});

test('guides: listed in order, the default and current marks follow the switches', async () => {
  const { id, session } = await open();
  const guides = addon.listAvailableGuides(id);
  assert.deepEqual(guides.map((g) => [g.id, g.name, g.description]),
    [['agents', 'AGENTS.md', 'project'], ['project:alpha', 'alpha.md', 'rules'], ['user:Beta', 'Beta.md', 'user']]);
  assert.deepEqual(guides.map((g) => [g.isCurrent, g.isDefault]), [[true, true], [false, false], [false, false]]);

  await assert.rejects(addon.setRuleForGlobal('   '), { message: 'GenericFailure, guide_id is empty' });
  await assert.rejects(addon.setRuleForGlobal('project:elsewhere'),
    { message: "GenericFailure, rule 'project:elsewhere' not found" });

  // Opening selects the default for the session, so a global switch reaches the sessions opened
  // after it; the session opened before keeps the rule it selected.
  await addon.setRuleForGlobal(' project:alpha ');
  assert.equal(runtime().default_rule_id, 'project:alpha');
  await session.execute('with its own rule');
  assert.match(lastSystemPrompt(), /<rule_instruction id="agents" name="AGENTS.md">\nAGENTS-RULE-TEXT\n/);
  assert.deepEqual(addon.listAvailableGuides(id).map((g) => [g.id, g.isCurrent, g.isDefault]),
    [['agents', true, false], ['project:alpha', false, true], ['user:Beta', false, false]]);
  const later = await open();
  await later.session.execute('with the global rule');
  assert.match(lastSystemPrompt(), /<rule_instruction id="project:alpha" name="alpha.md">\nALPHA-RULE-TEXT\n/);

  await addon.setRuleForSession(id, 'user:Beta');
  assert.equal(runtime().default_rule_id, 'user:Beta');
  await session.execute('with the session rule');
  assert.match(lastSystemPrompt(), /BETA-RULE-TEXT/);
  assert.doesNotMatch(lastSystemPrompt(), /ALPHA-RULE-TEXT/);
  const row = execFileSync('sqlite3', [env.snapshotDb,
    `SELECT selected_rule_id FROM sess_snapshot_meta WHERE session_id = '${id}'`], { encoding: 'utf8' }).trim();
  assert.equal(row, 'user:Beta');

  await addon.setRuleForGlobal('agents');
  await session.execute('still the session rule');
  assert.match(lastSystemPrompt(), /BETA-RULE-TEXT/);

  await addon.setRuleForSession(id, 'unknown-rule');
  await session.execute('unknown rule');
  assert.doesNotMatch(lastSystemPrompt(), /rule_instruction/);
  assert.ok(addon.listAvailableGuides(id).every((g) => !g.isCurrent));
  await assert.rejects(addon.setRuleForSession('sess_none', 'agents'), { message: 'Session not found' });
  await assert.rejects(addon.setRuleForSession(id, ' '), { message: 'GenericFailure, guide_id is empty' });
});

test('token totals after a request, context figures, and clear', async () => {
  addon.clearTokenRecords();
  const empty = addon.getUserTokenTotals();
  assert.match(empty.deviceId, /^[0-9a-f]{32}$/);
  assert.deepEqual(Object.values(empty).slice(1, 8), ['0', '0', '0', '0', '0', '0', '0']);
  assert.deepEqual(empty.modelStats, []);

  const { id, session } = await open();
  assert.deepEqual(Object.values(await addon.getTokenDisplayStats(id)).slice(0, 5), [0, 0, 0, 0, 0]);
  await session.execute('count me');
  const totals = addon.getUserTokenTotals();
  assert.equal(totals.inputTotal, '120');
  assert.equal(totals.outputTotal, '7');
  assert.deepEqual(totals.modelStats.map((m) => [m.modelName, m.inputTotal]), [['gpt-4o-mini', '120']]);

  const stats = await addon.getTokenDisplayStats(id);
  assert.deepEqual(Object.keys(stats), ['inputTokens', 'inputCachedTokens', 'effectiveInputTokens',
    'effectiveOutputTokens', 'requestTotal', 'contextWindow', 'contextBudgetTokens', 'sessionEstimatedTokens',
    'triggerTokens', 'hysteresisTriggerTokens', 'targetTokens', 'overTrigger', 'overHysteresisTrigger']);
  assert.equal(stats.inputTokens, 120);
  assert.equal(stats.requestTotal, stats.effectiveInputTokens + stats.effectiveOutputTokens);
  assert.ok(stats.contextBudgetTokens > stats.sessionEstimatedTokens);
  assert.equal(await addon.getTokenDisplayStats('sess_none'), null);
  assert.throws(() => addon.getTokenDisplayStats(1), { code: 'StringExpected' });

  addon.clearTokenRecords();
  const firstClear = execFileSync('sqlite3', [tokenDb, 'SELECT DISTINCT clear_usage_timestamp_ms FROM request_tokens_detail'],
    { encoding: 'utf8' }).trim();
  addon.clearTokenRecords();
  assert.equal(execFileSync('sqlite3', [tokenDb, 'SELECT DISTINCT clear_usage_timestamp_ms FROM request_tokens_detail'],
    { encoding: 'utf8' }).trim(), firstClear);
  const cleared = addon.getUserTokenTotals();
  assert.equal(cleared.inputTotal, '0');
  assert.deepEqual(cleared.modelStats, []);
  await session.execute('after clear');
  assert.equal(addon.getUserTokenTotals().inputTotal, '120');
});

test('a stored-session write reaches the live session, and refuses while its request runs', async () => {
  const { id, session } = await open();
  await session.execute('before the save');
  addon.saveSessionSnapshot(id, 2, 0, 0, 'build', 'agent', null, null, null, null, null,
    JSON.stringify([{ role: 'user', content: 'replaced question' }, { role: 'assistant', content: 'replaced answer' }]));
  assert.deepEqual((await session.getHistory()).map((m) => m.content), ['replaced question', 'replaced answer']);
  await session.execute('after the save');
  const rows = execFileSync('sqlite3', [env.snapshotDb, `SELECT d.content FROM sess_snapshot_detail d JOIN
    sess_snapshot_meta m ON m.session_id = d.session_id AND d.revision_id = m.current_revision
    WHERE m.session_id = '${id}' ORDER BY d.message_seq`], { encoding: 'utf8' }).trim().split('\n');
  assert.deepEqual(rows.slice(0, 3), ['replaced question', 'replaced answer', 'after the save']);
  assert.equal(addon.getSessionCompactHistory(id).length, 0, 'the save is not taken for a foreign writer');

  let release;
  provider.script({ text: 'slow', hold: new Promise((resolve) => { release = resolve; }) },
    { text: 'done', usage: { prompt_tokens: 120, completion_tokens: 7 } });
  const running = session.execute('held request');
  while (!provider.requests.some((r) => r.body?.messages?.some((m) => m.content === 'held request'))) {
    await new Promise((resolve) => setImmediate(resolve));
  }
  assert.throws(() => addon.deleteSessionSnapshot(id), { code: 'GenericFailure', message: /^Session is busy/ });
  release();
  await running;
  assert.ok(Session.getSessions().includes(id));
  addon.deleteSessionSnapshot(id);
  assert.ok(!Session.getSessions().includes(id), 'deleting drops the live session');
});

test('a live session whose id has a dot or a blank switches its rule like any other', async () => {
  for (const id of ['team.session-1', 'my session']) {
    const session = await Session.open(id);
    await session.execute('first');
    await addon.setRuleForSession(id, 'user:Beta');
    assert.deepEqual(addon.listAvailableGuides(id).filter((g) => g.isCurrent).map((g) => g.id), ['user:Beta'], id);
    await session.execute('second');
    assert.match(lastSystemPrompt(), /BETA-RULE-TEXT/, id);
    const row = execFileSync('sqlite3', [env.snapshotDb,
      `SELECT selected_rule_id FROM sess_snapshot_meta WHERE session_id = '${id}'`], { encoding: 'utf8' }).trim();
    assert.equal(row, 'user:Beta', id);
  }
});

test('the instructions of a persistent skill the model loads are in the request that follows', async () => {
  const { session } = await open();
  const before = provider.requests.length;
  provider.script({ toolCalls: [{ id: 'call_keeper_1', name: 'core_use_skill', arguments: { skill_name: 'keeper' } }] },
    { text: 'loaded', usage: { prompt_tokens: 120, completion_tokens: 7 } });
  await session.execute('follow the house style');
  const next = provider.requests[before + 1];
  assert.ok(next, 'the tool result was sent back');
  const tool = next.body.messages.at(-1);
  assert.equal(tool.role, 'tool');
  assert.match(tool.content, /^core_use_skill keeper ok/);
  const sent = next.body.messages.map((m) => m.content).join('\n');
  assert.match(sent, /<skill_instruction name="keeper">\nKEEPER-STEPS\n<\/skill_instruction>/);
});
