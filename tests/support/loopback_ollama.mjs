// A scripted Ollama chat server on 127.0.0.1 for the JavaScript tests and the benchmarks. Each
// POST to .../api/chat takes the next step of the script; a step is a reply object or a function
// (request body) -> reply. A streamed request ("stream": true) is answered with newline-delimited
// JSON, one line per text piece and per tool call, then the closing line with the figures:
//   { text, toolCalls: [{ name, arguments }], deltas: n (split `text` into n pieces),
//     usage: { prompt_eval_count, eval_count }, doneReason = 'stop' | 'length',
//     error (a line {"error": ...} after the text), status, body (a non-stream error answer) }
// Any other request is answered with the whole message as one JSON document.
import { split, startScriptedServer } from './scripted_server.mjs';

export function ollamaLines(reply, model = 'loopback-model') {
  const line = (fields) => JSON.stringify({ model, created_at: '2026-12-27T00:00:00Z', ...fields }) + '\n';
  const lines = [];
  for (const piece of reply.text ? split(reply.text, reply.deltas) : []) {
    lines.push(line({ message: { role: 'assistant', content: piece }, done: false }));
  }
  for (const call of reply.toolCalls ?? []) {
    lines.push(line({ message: { role: 'assistant', content: '', tool_calls: [{ function: { name: call.name, arguments: call.arguments ?? {} } }] }, done: false }));
  }
  if (reply.error) lines.push(JSON.stringify({ error: reply.error }) + '\n');
  lines.push(line({ message: { role: 'assistant', content: '' }, done: true, done_reason: reply.doneReason ?? 'stop',
    prompt_eval_count: 100, eval_count: 10, ...reply.usage }));
  return lines;
}

async function writeReply(res, reply, body) {
  const model = body?.model ?? 'loopback-model';
  if (reply.status && reply.status !== 200) {
    res.writeHead(reply.status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(reply.body ?? { error: 'scripted failure' }));
    return;
  }
  if (body?.stream !== true) {
    const toolCalls = (reply.toolCalls ?? []).map((call) => ({ function: { name: call.name, arguments: call.arguments ?? {} } }));
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ model, message: { role: 'assistant', content: reply.text ?? '', ...(toolCalls.length ? { tool_calls: toolCalls } : {}) },
      done: true, done_reason: reply.doneReason ?? 'stop', prompt_eval_count: 100, eval_count: 10, ...reply.usage }));
    return;
  }
  res.writeHead(200, { 'content-type': 'application/x-ndjson' });
  res.end(ollamaLines(reply, model).join(''));
}

export async function startOllamaProvider(script = []) {
  const server = await startScriptedServer({
    path: '/api/chat',
    notFound: '{"error":"not found"}',
    stepFailure: (error) => ({ status: 500, body: { error: `scripted step failed: ${error}` } }),
    writeReply,
    script,
  });
  const { port, ...rest } = server;
  return { url: `http://127.0.0.1:${port}`, ...rest };
}
