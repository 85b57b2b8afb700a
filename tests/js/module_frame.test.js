'use strict';
// The frame every module function shares: argument conversion with typed errors thrown at once,
// results converted to JavaScript values, and the functions set on the exports in table order.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { makeSessionEnv } = require('../support/session_env.js');

const env = makeSessionEnv('module-frame');
const addon = require('../..');

test('getLogDir names the log directory under the home without creating it, ignoring arguments', () => {
  const expected = path.join(env.home, 'Library', 'Logs', 'drovane', 'logs');
  assert.equal(addon.getLogDir(), expected);
  assert.equal(addon.getLogDir('ignored', 42), expected);
  assert.equal(fs.existsSync(expected), false);
});

test('generateRandomLines returns an array of exactly one string', () => {
  assert.deepEqual(addon.generateRandomLines(), ['Legacy function kept for compatibility']);
});

test('a string parameter refuses other values with StringExpected, naming what it got', () => {
  const rows = [
    { args: [], got: 'undefined' },
    { args: [null], got: 'null' },
    { args: [7], got: 'a number' },
    { args: [{}], got: 'an object' },
    { args: [true], got: 'a boolean' },
  ];
  for (const row of rows) {
    assert.throws(() => addon.setBannerTheme(...row.args), (e) => {
      assert.ok(e instanceof Error);
      assert.equal(e.code, 'StringExpected', JSON.stringify(row));
      assert.equal(e.message, `Expected a string for argument 1, got ${row.got}`);
      return true;
    });
  }
});

test('arguments beyond the declared ones are ignored', () => {
  assert.equal(addon.setBannerTheme('dark', 1, {}, null), undefined);
});

// The module's 48 functions in table order, between createSessionId and CoreEventType.
const table = ['getLogDir', 'setLanguage', 'getAppConfig', 'checkAppUpdate', 'setBannerTheme', 'deleteMcpServer',
  'getDefaultModel', 'loadSessionMeta', 'upsertMcpServer', 'getSkillMarkdown', 'listModelPresets',
  'performAppUpdate', 'cleanupAppUpdates', 'clearTokenRecords', 'loadUserProviders', 'saveUserProviders',
  'setCodeDiffTheme', 'setRuleForGlobal', 'deleteUserProvider', 'setRuleForSession', 'generateRandomLines',
  'getUserTokenTotals', 'listAvailableGuides', 'listAvailableModels', 'listAvailableSkills', 'listProviderPresets',
  'loadSessionSnapshot', 'saveSessionSnapshot', 'clearSessionSnapshot', 'getWelcomeMsgCached',
  'initWelcomeMsgCache', 'listSessionSnapshots', 'performAppUpdateCli', 'deleteSessionSnapshot',
  'getTokenDisplayStats', 'setWelcomeWizardDone', 'compactSessionSnapshot', 'enableSkillForSession',
  'getModelContextWindow', 'initSessionSnapshotDb', 'setCodeHighlightTheme', 'disableSkillForSession',
  'refreshWelcomeMsgCache', 'getConfigBootstrapState', 'checkProviderConnectivity', 'getSessionCompactHistory',
  'setMermaidPreviewEnabled', 'restoreSessionToCompactVersion'];


test('the functions stand on the exports in table order, after createSessionId, before CoreEventType', () => {
  assert.equal(table.length, 48);
  for (const name of table) assert.equal(typeof addon[name], 'function', name);
  assert.deepEqual(Object.keys(addon), ['Session', 'createSessionId', ...table, 'CoreEventType']);
  assert.equal(addon.getLogDir.name, 'getLogDir');
});

test('wrong argument types throw the frame\'s typed error synchronously, before any work', () => {
  const rows = [
    ['setLanguage', [1], 'StringExpected'],
    ['setCodeDiffTheme', [], 'StringExpected'],
    ['setCodeHighlightTheme', [null], 'StringExpected'],
    ['setMermaidPreviewEnabled', ['yes'], 'BooleanExpected'],
    ['setWelcomeWizardDone', [], 'BooleanExpected'],
    ['getModelContextWindow', [{}], 'StringExpected'],
    ['deleteMcpServer', [undefined], 'StringExpected'],
    ['upsertMcpServer', ['gh'], 'StringExpected'],
    ['deleteUserProvider', ['openai', 2], 'StringExpected'],
    ['saveUserProviders', [{}], 'InvalidArg', 'Given napi value is not an array'],
    ['saveUserProviders', [[{ providerBrand: 'b', providerId: 'p', modelName: 'm', baseUrl: '' }]], 'InvalidArg',
      'Missing field `apiKey`'],
    ['saveUserProviders', [[{ providerBrand: 'b', providerId: 'p', modelName: 'm', baseUrl: '', apiKey: '',
      contextWindow: 'big' }]], 'NumberExpected', 'Expected a number, got a string on CoreUserProviderConfig.contextWindow'],
    ['saveUserProviders', [[{ providerBrand: 'b', providerId: 'p', modelName: 'm', baseUrl: '', apiKey: '',
      isStreamEnable: null }]], 'BooleanExpected', 'Expected a boolean, got null on CoreUserProviderConfig.isStreamEnable'],
    ['checkProviderConnectivity', ['a', 'b', 'c', 'd'], 'StringExpected'],
  ];
  const files = fs.readdirSync(env.home);
  for (const [name, args, code, message] of rows) {
    assert.throws(() => addon[name](...args), (e) => {
      assert.equal(e.code, code, `${name}(${JSON.stringify(args)}): ${e.message}`);
      if (message) assert.equal(e.message, message);
      return true;
    });
  }
  // Reading a property of null raises the engine's TypeError, which is passed on unchanged.
  assert.throws(() => addon.saveUserProviders([null]), TypeError);
  assert.deepEqual(fs.readdirSync(env.home), files, 'nothing written');
});
