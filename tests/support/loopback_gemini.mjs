// A scripted Gemini generate-content server on 127.0.0.1 for the JavaScript tests and the
// benchmarks. Each POST to .../{model}:streamGenerateContent?alt=sse takes the next step of the
// script; a step is a reply object or a function (request body) -> reply. A reply streams as
// server-sent events, one response per text piece, one holding every function call, and a last
// one with the finish reason and the figures:
//   { thought, text, toolCalls: [{ name, arguments }], deltas: n (split `text` into n pieces),
//     finish = 'STOP' | 'MAX_TOKENS' | ..., usage: { promptTokenCount, candidatesTokenCount },
//     status, body (an error answer) }
import { split, startScriptedServer } from './scripted_server.mjs';

export function geminiEvents(reply) {
  const event = (parts, extra = {}) =>
    `data: ${JSON.stringify({ candidates: [{ content: { role: 'model', parts }, index: 0, ...extra.candidate }],
      modelVersion: 'loopback-model', responseId: 'loopback', ...extra.response })}\r\n\r\n`;
  const events = [];
  if (reply.thought) events.push(event([{ text: reply.thought, thought: true }]));
  for (const piece of reply.text ? split(reply.text, reply.deltas) : []) events.push(event([{ text: piece }]));
  const calls = (reply.toolCalls ?? []).map((call) => ({ functionCall: { name: call.name, args: call.arguments ?? {} } }));
  if (calls.length) events.push(event(calls));
  events.push(event([], { candidate: { finishReason: reply.finish ?? 'STOP' },
    response: { usageMetadata: { promptTokenCount: 100, candidatesTokenCount: 10, totalTokenCount: 110, ...reply.usage } } }));
  return events;
}

async function writeReply(res, reply) {
  if (reply.status && reply.status !== 200) {
    res.writeHead(reply.status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(reply.body ?? { error: { code: reply.status, message: 'scripted failure', status: 'INTERNAL' } }));
    return;
  }
  res.writeHead(200, { 'content-type': 'text/event-stream' });
  res.end(geminiEvents(reply).join(''));
}

export async function startGeminiProvider(script = []) {
  const server = await startScriptedServer({
    path: ':streamGenerateContent?alt=sse',
    notFound: '{"error":{"code":404,"message":"not found","status":"NOT_FOUND"}}',
    stepFailure: (error) => ({ status: 500, body: { error: { code: 500, message: `scripted step failed: ${error}`, status: 'INTERNAL' } } }),
    writeReply,
    script,
  });
  const { port, ...rest } = server;
  return { url: `http://127.0.0.1:${port}`, ...rest };
}
