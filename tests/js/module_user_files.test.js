'use strict';
// The functions that edit the user file: providers saved, listed and deleted and MCP servers
// upserted and deleted, each compared byte for byte with a golden file; the file's mode, its other
// members and a file that does not parse survive them all.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { makeModuleEnv } = require('../support/module_env.js');

const env = makeModuleEnv('module-user-files');
const addon = require('../..');

const golden = (name) => fs.readFileSync(env.fixture(name), 'utf8');
const before = () => env.useFiles({ user: golden('user_before.json') });

test('saving merges by id, appends new entries, fills from presets and keeps the rest of the file', () => {
  const files = before();
  fs.chmodSync(files.user, 0o640);
  addon.saveUserProviders([
    { providerBrand: 'OpenAI', providerId: ' openai ', modelName: 'gpt-4o', baseUrl: '', apiKey: ' sk-new ',
      temperature: 0.7, contextWindow: 64000 },
    { providerBrand: '', providerId: 'deepseek', modelName: ' deepseek-chat ', baseUrl: '  ', apiKey: 'sk-ds',
      modalitiesInput: 'Text,Image' },
    { providerBrand: 'Mine', providerId: 'my-box', modelName: ' Some Unknown Model ', baseUrl: 'http://box/v1',
      apiKey: '', topP: 1 },
    { providerBrand: 'Env', providerId: 'openai-env', modelName: 'gpt-4o', baseUrl: '', apiKey: 'never stored' },
    { providerBrand: 'Skipped', providerId: ' ', modelName: 'x', baseUrl: '', apiKey: '' },
  ]);
  assert.equal(fs.readFileSync(files.user, 'utf8'), golden('user_providers_saved.json'));
  assert.equal(env.mode(files.user), 0o640);
  assert.deepEqual(fs.readdirSync(files.dir), ['drovane.json'], 'no temporary file left');
});

test('listing completes every entry from the presets and the catalogue', () => {
  env.useFiles({ user: golden('user_providers_saved.json') });
  assert.deepEqual(addon.loadUserProviders(), JSON.parse(golden('user_providers_loaded.json')));
  const old = before();
  const listed = addon.loadUserProviders();
  assert.deepEqual(listed.map((p) => [p.providerId, p.contextWindow, p.temperature, p.modalitiesInput]),
    [['openai', 128000, 0, 'Text'], ['   ', 131072, 0, 'Text'], ['my-vllm', 131072, 1, 'Text'],
      ['my-vllm', 131072, 0, 'Text']],
    'blank ids still list; out-of-range windows and non-text modalities fall back; duplicates are listed');
  assert.equal(fs.readFileSync(old.user, 'utf8'), golden('user_before.json'), 'listing writes nothing');
});

test('an entry listed and saved back replaces itself, also when the file gives it no model id', () => {
  // Written by hand: the catalogue knows neither model, and neither entry has a model id.
  const files = env.useFiles({ user: { providers: [
    { provider_id: 'my-box', model_name: 'Local Model', base_url: 'http://box/v1', api_key: 'old' },
    { provider_id: 'my-box', model_name: 'lower model', base_url: 'http://box/v1', api_key: 'old' },
    { provider_id: 'openai', model_id: 'gpt-4o', model_name: 'gpt-4o', api_key: 'sk-o' },
  ] } });
  const listed = addon.loadUserProviders();
  for (const entry of listed) entry.apiKey = `${entry.apiKey}-new`;
  addon.saveUserProviders(listed);
  assert.deepEqual(env.readJson(files.user).providers.map((p) => [p.provider_id, p.model_id, p.model_name, p.api_key]),
    [['my-box', 'local model', 'Local Model', 'old-new'], ['my-box', 'lower model', 'lower model', 'old-new'],
      ['openai', 'gpt-4o', 'gpt-4o', 'sk-o-new']]);
  assert.deepEqual(addon.listAvailableModels().map((m) => m.model), ['Local Model', 'lower model', 'gpt-4o'],
    'each model once, so choosing it finds one entry');
});

test('without a user file, listing is empty and saving nothing creates a private file', () => {
  const files = env.useFiles();
  assert.deepEqual(addon.loadUserProviders(), []);
  addon.saveUserProviders([]);
  assert.equal(fs.readFileSync(files.user, 'utf8'), '{\n  "providers": []\n}');
  assert.equal(env.mode(files.user), 0o600);
});

test('deleting removes the exact entries; the default selection is refused in any letter case', () => {
  const files = env.useFiles({
    user: golden('user_providers_saved.json'),
    runtime: { default_provider_id: 'openai', default_model_id: 'gpt-4o' },
  });
  for (const [provider, model] of [['openai', 'gpt-4o'], [' OPENAI ', 'GPT-4o']]) {
    assert.throws(() => addon.deleteUserProvider(provider, model),
      { code: 'GenericFailure', message: 'Cannot delete the current or default model' });
  }
  assert.equal(fs.readFileSync(files.user, 'utf8'), golden('user_providers_saved.json'));
  assert.equal(addon.deleteUserProvider(' ', 'gpt-4o'), undefined);
  addon.deleteUserProvider('DEEPSEEK', 'deepseek-chat');  // the file match is case-sensitive
  assert.equal(fs.readFileSync(files.user, 'utf8'), golden('user_providers_saved.json'));
  addon.deleteUserProvider(' deepseek', 'deepseek-chat ');
  assert.equal(fs.readFileSync(files.user, 'utf8'), golden('user_providers_deleted.json'));
});

test('the runtime file\'s own stored default is refused too', () => {
  env.useFiles({
    user: golden('user_providers_saved.json'),
    // The effective selection moves to the first entry when this one is not configured.
    runtime: '{"default_provider_id":" deepseek ","default_model_id":"deepseek-chat","language":1}',
  });
  assert.throws(() => addon.deleteUserProvider('deepseek', 'deepseek-chat'),
    { message: /^Cannot delete the current or default model/ });
});

test('the default is refused whichever entry of the deleted name it is and however it is selected', () => {
  const openai = { provider_id: 'openai', model_id: 'gpt-4o', model_name: 'gpt-4o' };
  // Written by hand without a model id: the entry is selected under its lower-cased name.
  const unknown = { providers: [openai, { provider_id: 'my-box', model_name: 'Local Model' }] };
  // One model name under two model ids: a delete removes both entries.
  const twice = { providers: [openai, { provider_id: 'my-box', model_id: 'qwen-a', model_name: 'Qwen' },
    { provider_id: 'my-box', model_id: 'qwen-b', model_name: 'Qwen' }] };
  // A runtime file that does not read leaves the effective default on the first entry.
  const broken = (model) => `{"default_provider_id":"my-box","default_model_id":"${model}","language":1}`;
  const effective = 'Cannot delete the current or default model';
  const raw = 'Cannot delete the current or default model (raw id check)';
  // One server entry that does not read keeps loading from the file's providers altogether.
  const unloadable = { providers: [{ provider_id: 'my-box', model_id: 'm1', model_name: 'M1' }],
    mcpServers: { bad: { command: 'x', enabled: 'false' } } };
  const rows = [
    [unloadable, { default_provider_id: 'my-box', default_model_id: 'm1' }, 'M1', raw],
    [unknown, { default_provider_id: 'my-box', default_model_id: 'local model' }, 'Local Model', effective],
    [unknown, broken('local model'), 'Local Model', raw],
    [twice, { default_provider_id: 'my-box', default_model_id: 'qwen-b' }, 'Qwen', effective],
    [twice, broken('qwen-b'), 'Qwen', raw],
  ];
  for (const [user, runtime, model, message] of rows) {
    const files = env.useFiles({ user, runtime });
    const text = fs.readFileSync(files.user, 'utf8');
    assert.throws(() => addon.deleteUserProvider('my-box', model), { code: 'GenericFailure', message });
    assert.equal(fs.readFileSync(files.user, 'utf8'), text);
  }
});

test('upserting and deleting MCP servers rewrites only the server map', () => {
  const files = before();
  addon.upsertMcpServer(' gh ', '{"command":"npx"}  \n');
  addon.upsertMcpServer('remote', JSON.stringify({ type: 'sse', mcp_url: 'https://mcp.example/sse', extra: 1 }));
  addon.upsertMcpServer('gh', JSON.stringify({ type: 'stdio', command: 'node', args: ['s.js'], env: { A: 'b' },
    enabled: false, mcp_desc: 'GitHub' }));
  addon.upsertMcpServer('web', JSON.stringify({ mcp_url: 'https://web.example/mcp', headers: { 'X-A': '1' } }));
  assert.equal(fs.readFileSync(files.user, 'utf8'), golden('user_mcp_upserted.json'));
  addon.deleteMcpServer(' remote ');
  addon.deleteMcpServer('not-there');
  addon.deleteMcpServer('   ');
  assert.equal(fs.readFileSync(files.user, 'utf8'), golden('user_mcp_deleted.json'));
});

test('an MCP server entry that does not read is refused and nothing is written', () => {
  const files = before();
  const rows = [
    { text: '{"command":"npx"} x', message: /^Failed to parse mcp server config JSON: / },
    { text: '{"args":[]}', message: 'Failed to parse mcp server config JSON: data did not match any variant of untagged enum McpServerConfig' },
    { text: '['.repeat(200) + ']'.repeat(200), message: /^Failed to parse mcp server config JSON: / },
  ];
  for (const row of rows) {
    assert.throws(() => addon.upsertMcpServer('x', row.text), { code: 'GenericFailure', message: row.message });
  }
  assert.equal(fs.readFileSync(files.user, 'utf8'), golden('user_before.json'));
});

test('upserting into a missing file creates it and its directory', () => {
  const files = env.useFiles();
  process.env.DROVANE_CONFIG_FILE = path.join(files.dir, 'a', 'b', 'drovane.json');
  addon.upsertMcpServer('gh', '{"command":"npx"}');
  assert.equal(fs.readFileSync(process.env.DROVANE_CONFIG_FILE, 'utf8'),
    '{\n  "mcpServers": {\n    "gh": {\n      "args": [],\n      "command": "npx",\n      "enabled": true,\n' +
    '      "env": {},\n      "mcp_desc": null\n    }\n  }\n}');
  assert.equal(env.mode(process.env.DROVANE_CONFIG_FILE), 0o600);
  addon.deleteMcpServer('gh');
  const missing = env.useFiles();
  addon.deleteMcpServer('gh');
  assert.equal(fs.existsSync(missing.user), false, 'deleting never creates the file');
});

test('a user file that does not parse is never rewritten', () => {
  const text = '{"providers": [ {"provider_id": "openai",';
  const calls = [
    () => addon.saveUserProviders([]),
    () => addon.deleteUserProvider('openai', 'gpt-4o'),
    () => addon.upsertMcpServer('gh', '{"command":"npx"}'),
    () => addon.deleteMcpServer('gh'),
    () => addon.loadUserProviders(),
  ];
  for (const call of calls) {
    const files = env.useFiles({ user: text });
    assert.throws(call, { code: 'GenericFailure', message: /^Failed to (parse user config|load config): / });
    assert.equal(fs.readFileSync(files.user, 'utf8'), text);
    assert.deepEqual(fs.readdirSync(files.dir), ['drovane.json']);
  }
});

test('a user file in the array form, or repeating a member loading refuses, is never rewritten', () => {
  const arrayForm = JSON.stringify([
    [{ provider_id: 'my-vllm', model_id: 'qwen', model_name: 'qwen', api_key: 'sk-array-form-key' }],
    { gh: { command: 'npx' } },
  ]);
  const repeated = '{"providers": [{"provider_id": "a", "model_name": "m"}],\n' +
    ' "mcpServers": {"gh": {"command": "npx"}},\n "providers": [{"provider_id": "b", "model_name": "m"}]}';
  const rows = [
    [arrayForm, 'Failed to parse user config: the file holds an array, not an object'],
    [repeated, 'Failed to parse user config: duplicate field `providers` at line 3 column 12'],
  ];
  const edits = [
    () => addon.saveUserProviders([]),
    () => addon.deleteUserProvider('other', 'model'),
    () => addon.upsertMcpServer('web', '{"mcp_url":"https://web.example/mcp"}'),
    () => addon.deleteMcpServer('gh'),
  ];
  for (const [text, message] of rows) {
    for (const edit of edits) {
      const files = env.useFiles({ user: text });
      assert.throws(edit, { code: 'GenericFailure', message });
      assert.equal(fs.readFileSync(files.user, 'utf8'), text);
    }
  }
  // Loading reads the array form.
  env.useFiles({ user: arrayForm });
  const shown = JSON.parse(addon.getAppConfig());
  assert.deepEqual([shown.providers.map((p) => p.provider_id), Object.keys(shown.mcp_servers)],
    [['my-vllm'], ['gh']]);
  // A server named twice is read as its later entry by loading too, so an edit may go ahead.
  const files = env.useFiles({ user: '{"mcpServers": {"gh": {"command": "a"}, "gh": {"command": "b"}}}' });
  addon.upsertMcpServer('web', '{"mcp_url":"https://web.example/mcp"}');
  assert.deepEqual(Object.keys(env.readJson(files.user).mcpServers), ['gh', 'web']);
  assert.equal(env.readJson(files.user).mcpServers.gh.command, 'b');
});

test('an edit leaves a provider list or server map that is written in another form', () => {
  const rows = [
    { user: { providers: { openai: { provider_id: 'openai', model_name: 'gpt-4o', api_key: 'sk-1' } } },
      call: () => addon.saveUserProviders([]),
      message: 'Failed to parse user config: `providers` is not an array' },
    { user: { providers: { openai: { provider_id: 'openai', model_name: 'gpt-4o' } } },
      call: () => addon.deleteUserProvider('other', 'model'),
      message: 'Failed to parse user config: `providers` is not an array' },
    { user: { mcpServers: [{ command: 'npx' }] },
      call: () => addon.upsertMcpServer('web', '{"mcp_url":"https://web.example/mcp"}'),
      message: 'Failed to parse user config: `mcpServers` is not an object' },
    { user: { mcp_servers: 'gh' },
      call: () => addon.upsertMcpServer('web', '{"mcp_url":"https://web.example/mcp"}'),
      message: 'Failed to parse user config: `mcpServers` is not an object' },
  ];
  for (const row of rows) {
    const files = env.useFiles({ user: row.user });
    const text = fs.readFileSync(files.user, 'utf8');
    assert.throws(row.call, { code: 'GenericFailure', message: row.message });
    assert.equal(fs.readFileSync(files.user, 'utf8'), text);
  }
  // Null stands for no list or map, as loading reads it.
  const files = env.useFiles({ user: { providers: null, mcpServers: null } });
  addon.saveUserProviders([]);
  addon.upsertMcpServer('gh', '{"command":"npx"}');
  assert.deepEqual(Object.keys(env.readJson(files.user)), ['mcpServers', 'providers']);
});
