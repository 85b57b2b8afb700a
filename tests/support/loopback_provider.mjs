// A scripted OpenAI chat-completions server on 127.0.0.1 for the JavaScript tests, the demo check
// and the benchmarks. Each POST to .../chat/completions takes the next step of the script; a step
// is a reply object or a function (request body) -> reply. A reply streams as server-sent events:
//   { reasoning, text, toolCalls: [{ id, name, arguments }], finish = 'stop' | 'tool_calls' | ...,
//     deltas: n (split `text` into n pieces), usage: { prompt_tokens, completion_tokens },
//     hold: Promise (wait before the first byte), status, body (a non-stream error answer),
//     json (a whole non-streamed answer, sent with status 200),
//     closeEarly (an event stream closed before any event) }
// Run directly (`node loopback_provider.mjs script.json`) it prints its base URL and serves a
// JSON script until killed.
import { split, startScriptedServer } from './scripted_server.mjs';
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

function chunk(model, delta, finish = null, usage = undefined) {
  const body = {
    id: 'chatcmpl-loopback',
    object: 'chat.completion.chunk',
    created: 1700000000,
    model,
    choices: [{ index: 0, delta, finish_reason: finish }],
  };
  if (usage) body.usage = usage;
  return `data: ${JSON.stringify(body)}\n\n`;
}

async function writeReply(res, reply, model) {
  if (reply.hold) await reply.hold;
  if (reply.status && reply.status !== 200) {
    res.writeHead(reply.status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(reply.body ?? { error: { message: 'scripted failure', type: 'server_error' } }));
    return;
  }
  if (reply.json) {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify(reply.json));
    return;
  }
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
  if (reply.closeEarly) {
    res.end();
    return;
  }
  const parts = [chunk(model, { role: 'assistant', content: '' })];
  if (reply.reasoning) parts.push(chunk(model, { reasoning_content: reply.reasoning }));
  for (const piece of reply.text ? split(reply.text, reply.deltas) : []) parts.push(chunk(model, { content: piece }));
  (reply.toolCalls ?? []).forEach((call, index) => {
    parts.push(chunk(model, {
      tool_calls: [{ index, id: call.id ?? `call_${index}`, type: 'function',
        function: { name: call.name, arguments: typeof call.arguments === 'string' ? call.arguments : JSON.stringify(call.arguments ?? {}) } }],
    }));
  });
  const finish = reply.finish ?? ((reply.toolCalls ?? []).length ? 'tool_calls' : 'stop');
  const usage = reply.usage ?? { prompt_tokens: 100, completion_tokens: 10, total_tokens: 110 };
  parts.push(chunk(model, {}, finish, usage));
  parts.push('data: [DONE]\n\n');
  // Many small events go out in few writes, as a real server's buffers would send them.
  const batch = 256;
  for (let i = 0; i < parts.length; i += batch) {
    if (!res.write(parts.slice(i, i + batch).join(''))) await new Promise((resolve) => res.once('drain', resolve));
  }
  res.end();
}

export async function startProvider(script = []) {
  const server = await startScriptedServer({
    path: '/chat/completions',
    notFound: '{"error":{"message":"not found"}}',
    stepFailure: (error) => ({ status: 500, body: { error: { message: `scripted step failed: ${error}`, type: 'server_error' } } }),
    writeReply: (res, reply, body) => writeReply(res, reply, body?.model ?? 'loopback-model'),
    script,
  });
  const { port, ...rest } = server;
  return { url: `http://127.0.0.1:${port}/v1`, ...rest };
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const script = process.argv[2] ? JSON.parse(readFileSync(process.argv[2], 'utf8')) : [{ text: 'Hello from the loopback provider.' }];
  const provider = await startProvider(script);
  console.log(provider.url);
}
