'use strict';
// getAppConfig: the effective configuration as one masked document, compared with a golden file;
// no secret of the fixture appears whole anywhere in it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { makeModuleEnv } = require('../support/module_env.js');

const env = makeModuleEnv('module-app-config');
const addon = require('../..');

const secrets = ['sk-proj-SECRETKEYVALUE0123456789', 'QUERYSECRET0123456789', 'ARGSECRETVALUE0123456789',
  'INLINESECRET0123456789', 'ghp_ENVSECRET0123456789', 'sk-ENVKEY0123456789abc', 'URLSECRET0123456789',
  'HEADERSECRET0123456789', 'COOKIESECRET01234567', 'XAPIKEYSECRET0123456789', 'short'];

test('the document matches the golden file, every secret masked', () => {
  env.useFiles({
    user: fs.readFileSync(env.fixture('app_config_user.json'), 'utf8'),
    runtime: { language: 'en', default_provider_id: 'openai', default_model_id: 'gpt-4o', disabled_skills: ['x'] },
  });
  const text = addon.getAppConfig();
  assert.equal(text, fs.readFileSync(env.fixture('app_config_masked.json'), 'utf8').trimEnd());
  for (const secret of secrets) assert.ok(!text.includes(secret), secret);
});

test('an empty configuration has no providers, no servers and only the runtime settings present', () => {
  env.useFiles({ runtime: { language: 'fr' } });
  const doc = JSON.parse(addon.getAppConfig());
  assert.deepEqual(Object.keys(doc),
    ['version', 'runtime', 'code_highlight_theme', 'code_diff_theme', 'providers', 'default_provider_id', 'mcp_servers']);
  assert.deepEqual(doc.runtime, { language: 'fr' });
  assert.deepEqual(doc.providers, []);
  assert.deepEqual(doc.mcp_servers, {});
  assert.equal(doc.default_provider_id, null);
});
