'use strict';
// The settings functions: every setter persists its one runtime setting and the value survives a
// reload; the default model, a model's context window and the welcome wizard's bootstrap state.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { makeModuleEnv } = require('../support/module_env.js');

const env = makeModuleEnv('module-settings');
const addon = require('../..');

const runtimeShown = () => JSON.parse(addon.getAppConfig()).runtime;

test('every setter writes its setting to the runtime file, and a reload shows it', () => {
  const rows = [
    { set: () => addon.setLanguage('  de-CH\t'), key: 'language', value: 'de-CH' },
    { set: () => addon.setCodeDiffTheme(''), key: 'code_diff_theme', value: '' },
    { set: () => addon.setCodeHighlightTheme(' Monokai '), key: 'code_highlight_theme', value: ' Monokai ' },
    { set: () => addon.setMermaidPreviewEnabled(false), key: 'mermaid_preview_enabled', value: false },
    { set: () => addon.setWelcomeWizardDone(true), key: 'is_welcome_wizard_done', value: true },
  ];
  for (const row of rows) {
    const files = env.useFiles({ runtime: { language: 'fr', default_rule_id: 'agents' } });
    fs.chmodSync(files.runtime, 0o640);
    assert.equal(row.set(), undefined);
    const stored = env.readJson(files.runtime);
    assert.equal(stored[row.key], row.value, row.key);
    assert.equal(runtimeShown()[row.key], row.value, `${row.key} after a reload`);
    if (row.key !== 'language') assert.equal(stored.language, 'fr', 'other settings stay');
    assert.equal(env.mode(files.runtime), 0o640, 'an existing mode is kept');
    const fresh = env.useFiles();
    row.set();
    assert.equal(env.readJson(fresh.runtime)[row.key], row.value, `${row.key} in a new file`);
    assert.equal(env.mode(fresh.runtime), 0o600, 'a new file is private');
  }
});

test('setLanguage of blanks and setBannerTheme write nothing', () => {
  const files = env.useFiles({ runtime: '{"language":"fr"}' });
  addon.setLanguage(' \t ');
  addon.setBannerTheme('neon');
  assert.equal(fs.readFileSync(files.runtime, 'utf8'), '{"language":"fr"}');
  const none = env.useFiles();
  addon.setLanguage('');
  assert.equal(fs.existsSync(none.runtime), false);
});

test('a setter keeps a runtime file that does not parse and throws the save failure', () => {
  const files = env.useFiles({ runtime: '{"language": "fr",' });
  assert.throws(() => addon.setLanguage('en'), (e) => {
    assert.equal(e.code, 'GenericFailure');
    assert.match(e.message, /^Failed to save runtime config: /);
    return true;
  });
  assert.equal(fs.readFileSync(files.runtime, 'utf8'), '{"language": "fr",');
});

test('getDefaultModel is "{provider}:{model}" of the effective selection, else null', () => {
  env.useFiles();
  assert.equal(addon.getDefaultModel(), null);
  env.useFiles({
    user: { providers: [{ provider_id: 'openai', model_name: 'gpt-4o', api_key: 'k' }] },
    runtime: { default_provider_id: ' openai ', default_model_id: 'gpt-4o' },
  });
  assert.equal(addon.getDefaultModel(), 'openai:gpt-4o');
});

test('getModelContextWindow resolves names through the catalogue, unknown ones to the defaults', () => {
  assert.equal(addon.getModelContextWindow('gpt-4o'), 128000);
  assert.equal(addon.getModelContextWindow('no-such-model-anywhere'), 131072);
  assert.equal(addon.getModelContextWindow('   '), 131072);
});

test('getConfigBootstrapState follows the files', () => {
  const provider = { providers: [{ provider_id: 'openai', model_name: 'gpt-4o' }] };
  const rows = [
    { name: 'no runtime file', user: provider, runtime: null, expected: { needsWelcomeWizard: true } },
    { name: 'no runtime file, language irrelevant', user: null, runtime: null, expected: { needsWelcomeWizard: true } },
    { name: 'runtime file does not parse', runtime: '{"language":', expected: { needsWelcomeWizard: true } },
    { name: 'wizard done with a language', runtime: { is_welcome_wizard_done: true, language: ' ja ' },
      expected: { needsWelcomeWizard: false, runtimeLanguage: 'ja' } },
    { name: 'wizard not done, language kept', runtime: { language: 'ja' },
      expected: { needsWelcomeWizard: true, runtimeLanguage: 'ja' } },
    { name: 'wizard done explicitly false', runtime: { is_welcome_wizard_done: false },
      expected: { needsWelcomeWizard: true } },
    { name: 'done but nothing chosen', runtime: { is_welcome_wizard_done: true },
      expected: { needsWelcomeWizard: true } },
    { name: 'done, blank language does not count', runtime: { is_welcome_wizard_done: true, language: '  ' },
      expected: { needsWelcomeWizard: true } },
    { name: 'done with a usable user provider', user: provider, runtime: { is_welcome_wizard_done: true },
      expected: { needsWelcomeWizard: false } },
    { name: 'done, a provider of blanks is not usable',
      user: { providers: [{ provider_id: ' ', model_name: 'gpt-4o' }] }, runtime: { is_welcome_wizard_done: true },
      expected: { needsWelcomeWizard: true } },
    { name: 'done with a selection', runtime: { is_welcome_wizard_done: true, default_provider_id: 'openai',
      default_model_id: 'gpt-4o' }, expected: { needsWelcomeWizard: false } },
    { name: 'done, a selection of blanks is none', runtime: { is_welcome_wizard_done: true,
      default_provider_id: ' ', default_model_id: 'gpt-4o' }, expected: { needsWelcomeWizard: true } },
  ];
  for (const row of rows) {
    const files = env.useFiles({ user: row.user ?? null, runtime: row.runtime ?? null });
    const before = fs.existsSync(files.runtime) ? fs.readFileSync(files.runtime) : null;
    assert.deepEqual(addon.getConfigBootstrapState(), row.expected, row.name);
    const after = fs.existsSync(files.runtime) ? fs.readFileSync(files.runtime) : null;
    assert.deepEqual(after, before, `${row.name}: no file written`);
  }
});
