'use strict';
// The catalogue listings: the model presets in their fixed order, the provider presets without a
// key or a maker, and the selectable entries of the configuration, trimmed.
const test = require('node:test');
const assert = require('node:assert/strict');
const { makeModuleEnv } = require('../support/module_env.js');

const env = makeModuleEnv('module-catalogue');
const addon = require('../..');

const bytes = (s) => Buffer.from(s ?? '', 'utf8');

test('model presets are ordered by maker, then model id, byte by byte', () => {
  const presets = addon.listModelPresets();
  assert.ok(presets.length > 10);
  for (let i = 1; i < presets.length; i++) {
    const a = presets[i - 1];
    const b = presets[i];
    const maker = Buffer.compare(bytes(a.providerInc), bytes(b.providerInc));
    assert.ok(maker < 0 || (maker === 0 && Buffer.compare(bytes(a.modelId), bytes(b.modelId)) < 0),
      `${a.providerInc}/${a.modelId} before ${b.providerInc}/${b.modelId}`);
  }
  const keys = ['modelId', 'modelName', 'modelNote', 'providerInc', 'isStreamEnable', 'contextWindow',
    'inputMaxTokens', 'outputMaxTokens', 'temperature', 'topP', 'frequencyPenalty', 'presencePenalty'];
  for (const p of presets) {
    assert.deepEqual(Object.keys(p), keys.filter((k) => k in p), p.modelId);
    for (const k of ['modelNote', 'providerInc']) assert.notEqual(p[k], null);
    for (const k of ['contextWindow', 'inputMaxTokens', 'outputMaxTokens']) {
      assert.ok(Number.isInteger(p[k]) && p[k] >= 0 && p[k] <= 4294967295, `${p.modelId}.${k}`);
    }
    assert.equal(typeof p.modelName, 'string');
  }
  const gpt = presets.find((p) => p.modelId === 'gpt-4o');
  assert.equal(gpt.contextWindow, addon.getModelContextWindow('gpt-4o'));
});

test('provider presets keep catalogue order and expose neither key nor maker', () => {
  const presets = addon.listProviderPresets();
  assert.ok(presets.length > 10);
  assert.equal(new Set(presets.map((p) => p.providerId)).size, presets.length);
  for (const p of presets) {
    assert.deepEqual(Object.keys(p), ['providerId', 'providerBrand', 'providerProtocol', 'providerRegion', 'baseUrl',
      'apiKey', 'modelName', 'providerDesc']);
    assert.equal(p.apiKey, '');
  }
});

test('available models list the configured entries trimmed, skipping blank providers and names', () => {
  env.useFiles({
    user: { providers: [
      { provider_id: ' my-box ', model_name: ' Box Model ', model_id: '  ' },
      { provider_id: 'my-box', model_name: '   ' },
      { provider_id: 'openai', model_name: 'gpt-4o', model_id: 'gpt-4o' },
    ] },
  });
  const listed = addon.listAvailableModels();
  assert.deepEqual(listed.filter((m) => m.provider === 'my-box'), [{ provider: 'my-box', modelId: '', model: 'Box Model' }]);
  assert.deepEqual(listed.map((m) => m.provider), ['my-box', 'openai'], 'in configuration order');
});
