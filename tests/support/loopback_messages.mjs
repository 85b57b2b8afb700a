// A scripted Messages-protocol server on 127.0.0.1 for the JavaScript tests. Each POST to
// .../v1/messages takes the next step of the script; a step is a reply object or a function
// (request body) -> reply. A reply streams as server-sent events (message_start, one
// content_block_start/delta/stop run per block, message_delta, message_stop):
//   { text, toolCalls: [{ id, name, arguments }], stop = 'end_turn' | 'tool_use' | ...,
//     deltas: n (split `text` and each call's argument JSON into n pieces),
//     usage: { input_tokens, output_tokens, cache_read_input_tokens, cache_creation_input_tokens },
//     status, body (a non-stream error answer) }
// A request whose body has no "stream": true is answered with one JSON message instead.
import { split, startScriptedServer } from './scripted_server.mjs';

function event(name, data) {
  return `event: ${name}\ndata: ${JSON.stringify(data)}\n\n`;
}

function blocksOf(reply) {
  const blocks = [];
  if (reply.text) blocks.push({ type: 'text', text: reply.text });
  (reply.toolCalls ?? []).forEach((call, index) => {
    blocks.push({ type: 'tool_use', id: call.id ?? `toolu_${index}`, name: call.name, input: call.arguments ?? {} });
  });
  return blocks;
}

function stopOf(reply) {
  return reply.stop ?? ((reply.toolCalls ?? []).length ? 'tool_use' : 'end_turn');
}

function streamParts(reply, model) {
  const usage = { input_tokens: 100, output_tokens: 1, ...reply.usage };
  const parts = [event('message_start', {
    type: 'message_start',
    message: { id: 'msg_loopback', type: 'message', role: 'assistant', content: [], model,
      stop_reason: null, stop_sequence: null, usage: { ...usage, output_tokens: 1 } },
  })];
  blocksOf(reply).forEach((block, index) => {
    if (block.type === 'text') {
      parts.push(event('content_block_start', { type: 'content_block_start', index, content_block: { type: 'text', text: '' } }));
      for (const piece of split(block.text, reply.deltas)) {
        parts.push(event('content_block_delta', { type: 'content_block_delta', index, delta: { type: 'text_delta', text: piece } }));
      }
    } else {
      parts.push(event('content_block_start', { type: 'content_block_start', index,
        content_block: { type: 'tool_use', id: block.id, name: block.name, input: {} } }));
      for (const piece of split(JSON.stringify(block.input), reply.deltas)) {
        parts.push(event('content_block_delta', { type: 'content_block_delta', index,
          delta: { type: 'input_json_delta', partial_json: piece } }));
      }
    }
    parts.push(event('content_block_stop', { type: 'content_block_stop', index }));
  });
  parts.push(event('message_delta', { type: 'message_delta', delta: { stop_reason: stopOf(reply), stop_sequence: null },
    usage: { output_tokens: usage.output_tokens } }));
  parts.push(event('message_stop', { type: 'message_stop' }));
  return parts;
}

async function writeReply(res, reply, body) {
  const model = body?.model ?? 'loopback-model';
  if (reply.status && reply.status !== 200) {
    res.writeHead(reply.status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(reply.body ?? { type: 'error', error: { type: 'api_error', message: 'scripted failure' } }));
    return;
  }
  if (body?.stream !== true) {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ id: 'msg_loopback', type: 'message', role: 'assistant', model, content: blocksOf(reply),
      stop_reason: stopOf(reply), stop_sequence: null, usage: { input_tokens: 100, output_tokens: 10, ...reply.usage } }));
    return;
  }
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
  res.end(streamParts(reply, model).join(''));
}

export async function startMessagesProvider(script = []) {
  const server = await startScriptedServer({
    path: '/v1/messages',
    notFound: '{"type":"error","error":{"type":"not_found_error","message":"not found"}}',
    stepFailure: (error) => ({ status: 500, body: { type: 'error', error: { type: 'api_error', message: `scripted step failed: ${error}` } } }),
    writeReply,
    script,
  });
  const { port, ...rest } = server;
  return { url: `http://127.0.0.1:${port}`, ...rest };
}
