'use strict';
// A session whose provider speaks the Messages protocol, driven from JavaScript against a
// scripted Messages server: one tool round, then the answer.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { makeSessionEnv } = require('../support/session_env.js');

const env = makeSessionEnv('session-messages');
delete process.env.OPENAI_API_KEY;
delete process.env.OPENAI_MODEL;
const configFile = path.join(env.root, 'drovane.json');
process.env.DROVANE_CONFIG_FILE = configFile;

let provider;
let addon;
test.before(async () => {
  const { startMessagesProvider } = await import('../support/loopback_messages.mjs');
  provider = await startMessagesProvider();
  fs.writeFileSync(configFile, JSON.stringify({
    providers: [{
      provider_id: 'loopback-messages',
      provider_protocol: 'anthropic',
      model_name: 'claude-loopback',
      base_url: provider.url,
      api_key: 'sk-messages-loopback',
      temperature: 0.7,
    }],
  }, null, 2));
  addon = require('../..');
});
const subscribed = [];
test.after(async () => {
  for (const session of subscribed) session.unsubscribe();
  await provider?.close();
});

test('a Messages provider answers with a tool round and then a text', async () => {
  fs.writeFileSync(path.join(env.workspace, 'hello.txt'), 'hello from the workspace\n');
  provider.script(
    { text: 'Let me look.', toolCalls: [{ id: 'toolu_1', name: 'core_view', arguments: { file_path: 'hello.txt' } }], deltas: 3 },
    { text: 'The file greets the workspace.', deltas: 4, usage: { input_tokens: 50, cache_read_input_tokens: 20 } },
  );
  const { Session, createSessionId } = addon;
  const session = await Session.open(createSessionId());
  subscribed.push(session);
  const events = [];
  session.subscribe((error, event) => {
    assert.equal(error, null);
    events.push(event);
  });
  const result = await session.execute('What does hello.txt say?');
  session.unsubscribe();

  assert.deepEqual(result, { content: 'The file greets the workspace.', toolsUsed: true });
  const toolEnd = events.find((e) => e.eventType === 'ToolEnd');
  assert.equal(toolEnd.toolName, 'core_view');
  assert.equal(toolEnd.success, true);
  assert.match(events.filter((e) => e.eventType === 'Text').map((e) => e.text).join(''), /The file greets the workspace\./);

  assert.equal(provider.requests.length, 2);
  for (const request of provider.requests) {
    assert.equal(request.url, '/v1/messages');
    assert.equal(request.headers['x-api-key'], 'sk-messages-loopback');
    assert.equal(request.headers['anthropic-version'], '2023-06-01');
    assert.equal(request.headers['anthropic-beta'], 'prompt-caching-2024-07-31');
    assert.equal(request.headers.authorization, undefined);
    assert.equal(request.body.stream, true);
    assert.equal(request.body.model, 'claude-loopback');
    assert.equal(request.body.temperature, 0.7);
    assert.ok(Array.isArray(request.body.system) && request.body.system[0].cache_control.type === 'ephemeral');
    assert.ok(request.body.tools.some((t) => t.name === 'core_view'));
  }
  // The second request answers the call: the assistant's tool_use, then the result leading a user entry.
  const [, second] = provider.requests;
  const messages = second.body.messages;
  const assistant = messages[messages.length - 2];
  const answer = messages[messages.length - 1];
  assert.equal(assistant.role, 'assistant');
  assert.deepEqual(assistant.content.find((b) => b.type === 'tool_use'),
    { type: 'tool_use', id: 'toolu_1', name: 'core_view', input: { file_path: 'hello.txt' } });
  assert.equal(answer.role, 'user');
  assert.equal(answer.content[0].type, 'tool_result');
  assert.equal(answer.content[0].tool_use_id, 'toolu_1');
  assert.equal(answer.content[0].is_error, false);
  assert.match(answer.content[0].content, /hello from the workspace/);
});

// An answer cut because the model's context window filled up is no answer: the session sets out
// to compact the history, and the cut text never comes back as the turn's result.
test('an answer cut by a full context window is not taken for a whole one', async () => {
  const before = provider.requests.length;
  provider.script(
    { text: 'Half of an ans', stop: 'model_context_window_exceeded' },
    { text: 'A summary of the conversation.' },
  );
  const { Session, createSessionId } = addon;
  const session = await Session.open(createSessionId());
  subscribed.push(session);
  const texts = [];
  session.subscribe((error, event) => {
    if (event.eventType === 'Text') texts.push(event.text);
  });
  const outcome = await session.execute('Tell me everything.').then((result) => ({ result }), (error) => ({ error }));
  session.unsubscribe();

  assert.equal(outcome.result, undefined);
  assert.ok(outcome.error instanceof Error);
  assert.ok(texts.some((t) => t.includes('Context limit exceeded. Performing automatic compaction')), texts.join('|'));
  // The summary was asked for without streaming.
  const requests = provider.requests.slice(before);
  assert.equal(requests.length, 2);
  assert.equal(requests[0].body.stream, true);
  assert.notEqual(requests[1].body.stream, true);
});

// The stream counts output at its start (a token or so) and, cumulatively, at its end; the text
// estimated while it streamed must give way to the end's figure, not add to it.
test('a streamed answer counts its output tokens once', async () => {
  provider.script({
    text: 'A fairly long answer that streams in several pieces of text.',
    deltas: 5,
    usage: { input_tokens: 30, output_tokens: 42 },
  });
  const { Session, createSessionId } = addon;
  const session = await Session.open(createSessionId());
  subscribed.push(session);
  const stats = [];
  session.subscribe((error, event) => {
    if (event.eventType === 'TokenStats') stats.push(event);
  });
  await session.execute('Say something long.');
  session.unsubscribe();
  const last = stats[stats.length - 1];
  assert.equal(last.outputTokens, 42);
  assert.equal(last.sessionOutputTokens, 42);
  assert.equal(last.inputTokens, 30);
  // Both sides were reported, so the figures are the server's, not estimates.
  assert.equal(last.tokenEstimated, false);
});
