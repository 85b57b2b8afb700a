'use strict';
// Sessions on the families a user configures by hand: Ollama and the coding plan as provider
// entries of the user file, Gemini through its environment variables. Each runs a build-mode
// turn against a scripted loopback server: a core_view round, then the answer.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { makeSessionEnv } = require('../support/session_env.js');

const env = makeSessionEnv('session-families');
delete process.env.OPENAI_API_KEY;
delete process.env.OPENAI_MODEL;
const configFile = path.join(env.root, 'drovane.json');
process.env.DROVANE_CONFIG_FILE = configFile;

const servers = {};
let addon;
test.before(async () => {
  const { startOllamaProvider } = await import('../support/loopback_ollama.mjs');
  const { startProvider } = await import('../support/loopback_provider.mjs');
  const { startGeminiProvider } = await import('../support/loopback_gemini.mjs');
  servers.ollama = await startOllamaProvider();
  servers.codingPlan = await startProvider();
  servers.gemini = await startGeminiProvider();
  process.env.GEMINI_API_KEY = 'gemini-loopback-key';
  process.env.GOOGLE_GEMINI_BASE_URL = servers.gemini.url;
  process.env.GEMINI_MODEL = 'gemini-2.5-flash';
  fs.writeFileSync(configFile, JSON.stringify({
    providers: [
      { provider_id: 'ollama', provider_protocol: 'Ollama', model_name: 'llama3.1', base_url: `${servers.ollama.url}/` },
      { provider_id: 'alibaba-cloud-coding-plan', provider_protocol: 'OpenAICompatible', model_name: 'qwen3.5-plus',
        base_url: servers.codingPlan.url, api_key: 'sk-plan-loopback' },
    ],
  }, null, 2));
  fs.writeFileSync(path.join(env.workspace, 'hello.txt'), 'hello from the workspace\n');
  addon = require('../..');
});
const subscribed = [];
test.after(async () => {
  for (const session of subscribed) session.unsubscribe();
  for (const server of Object.values(servers)) await server.close();
});

// One build-mode turn on the provider; returns the result and the events.
async function toolRound(providerId, model) {
  const { Session, createSessionId } = addon;
  const session = await Session.open(createSessionId());
  subscribed.push(session);
  await session.setAgentMode('build');
  await session.setModel(providerId, model);
  const events = [];
  session.subscribe((error, event) => {
    assert.equal(error, null);
    events.push(event);
  });
  const result = await session.execute('What does hello.txt say?');
  session.unsubscribe();
  const toolEnd = events.find((e) => e.eventType === 'ToolEnd');
  assert.equal(toolEnd?.toolName, 'core_view');
  assert.equal(toolEnd.success, true);
  return { result, events };
}

test('an Ollama entry of the user file answers with a tool round and then a text', async () => {
  const server = servers.ollama;
  server.script(
    { text: 'Let me look.', toolCalls: [{ name: 'core_view', arguments: { file_path: 'hello.txt' } }], deltas: 3 },
    { text: 'The file greets the workspace.', deltas: 4, usage: { prompt_eval_count: 50, eval_count: 7 } },
  );
  const { result } = await toolRound('ollama', 'llama3.1');
  assert.deepEqual(result, { content: 'The file greets the workspace.', toolsUsed: true });

  const turn = server.requests.slice(-2);
  for (const request of turn) {
    assert.equal(request.url, '/api/chat');
    assert.equal(request.headers.authorization, undefined);
    assert.equal(request.body.stream, true);
    assert.equal(request.body.model, 'llama3.1');
    assert.deepEqual(request.body.options, { temperature: 0.8, top_p: 0.9, top_k: 40, num_predict: 2048, repeat_penalty: 1.1 });
    assert.ok(request.body.tools.some((t) => t.function.name === 'core_view'));
  }
  // The second request answers the call: the call as an object, the result named after its tool.
  const messages = turn[1].body.messages;
  const [call, answer] = messages.slice(-2);
  assert.deepEqual(call.tool_calls, [{ function: { name: 'core_view', arguments: { file_path: 'hello.txt' } } }]);
  assert.equal(answer.role, 'tool');
  assert.equal(answer.tool_name, 'core_view');
  assert.match(answer.content, /hello from the workspace/);
});

test('a coding-plan entry whose stream closes early is asked again whole, and the turn goes on', async () => {
  const server = servers.codingPlan;
  const before = server.requests.length;
  server.script(
    { closeEarly: true },
    { json: { id: 'whole', object: 'chat.completion', created: 1, model: 'qwen3.5-plus',
      choices: [{ index: 0, finish_reason: 'tool_calls', message: { role: 'assistant', content: 'Let me look.',
        tool_calls: [{ id: 'call_v', type: 'function', function: { name: 'core_view', arguments: '{"file_path":"hello.txt"}' } }] } }],
      usage: { prompt_tokens: 40, completion_tokens: 6, total_tokens: 46 } } },
    { text: 'The file greets the workspace.', deltas: 2 },
  );
  const { result } = await toolRound('alibaba-cloud-coding-plan', 'qwen3.5-plus');
  assert.deepEqual(result, { content: 'The file greets the workspace.', toolsUsed: true });

  const turn = server.requests.slice(before);
  assert.deepEqual(turn.map((r) => r.body.stream), [true, false, true]);
  for (const request of turn) {
    assert.equal(request.url, '/v1/chat/completions');
    assert.equal(request.headers.authorization, 'Bearer sk-plan-loopback');
  }
  // The call of the whole answer is answered in the next streamed request.
  const messages = turn[2].body.messages;
  assert.equal(messages[messages.length - 2].tool_calls[0].id, 'call_v');
  assert.equal(messages[messages.length - 1].tool_call_id, 'call_v');
  assert.match(messages[messages.length - 1].content, /hello from the workspace/);
});

test('Gemini from its environment variables answers with a tool round and then a text', async () => {
  const server = servers.gemini;
  server.script(
    { thought: 'The file should be read.', text: 'Let me look.', toolCalls: [{ name: 'core_view', arguments: { file_path: 'hello.txt' } }], deltas: 2 },
    { text: 'The file greets the workspace.', deltas: 3, usage: { promptTokenCount: 60, candidatesTokenCount: 7 } },
  );
  const { result } = await toolRound('gemini-env', 'gemini-2.5-flash');
  assert.deepEqual(result, { content: 'The file greets the workspace.', toolsUsed: true });

  const turn = server.requests.slice(-2);
  for (const request of turn) {
    assert.equal(request.url, '/models/gemini-2.5-flash:streamGenerateContent?alt=sse');
    assert.equal(request.headers['x-goog-api-key'], 'gemini-loopback-key');
    assert.equal(request.headers.authorization, undefined);
    assert.ok(request.body.systemInstruction.parts[0].text.length > 0);
    assert.ok(request.body.tools[0].functionDeclarations.some((d) => d.name === 'core_view'));
    assert.deepEqual(Object.keys(request.body.generationConfig), ['temperature', 'topP', 'maxOutputTokens']);
  }
  // The second request answers the call: the model turn with its call, then one content of responses.
  const contents = turn[1].body.contents;
  const [model, answer] = contents.slice(-2);
  assert.equal(model.role, 'model');
  assert.deepEqual(model.parts.find((p) => p.functionCall), { functionCall: { name: 'core_view', args: { file_path: 'hello.txt' } } });
  assert.ok(model.parts.some((p) => p.thought === true && p.text === 'The file should be read.'));
  assert.equal(answer.role, 'user');
  assert.equal(answer.parts.length, 1);
  assert.equal(answer.parts[0].functionResponse.name, 'core_view');
  assert.equal(answer.parts[0].functionResponse.response.success, true);
  assert.match(answer.parts[0].functionResponse.response.output, /hello from the workspace/);
});
