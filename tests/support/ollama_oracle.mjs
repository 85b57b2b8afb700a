// What npm's ollama client makes of our Ollama traffic: the body it posts for the request our
// handle sends (tests/fixtures/ollama/request.json), and what it reads from the stream bodies our
// loopback servers serve (tests/fixtures/ollama/streams.json), each body written in pieces of
// PIECE_BYTES bytes as the C++ test writes it, so lines and characters are cut across reads.
// Usage: node tests/support/ollama_oracle.mjs (rewrites tests/fixtures/ollama/streams_expected.json).
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { Ollama } from 'ollama';
import { expectedRows, formatRows, readJsonFixture, servePieces } from './oracle_support.mjs';

export const PIECE_BYTES = 5;
const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const fixtures = join(root, 'tests/fixtures/ollama');

const serve = (body) => servePieces(body, 'application/x-ndjson', PIECE_BYTES);

// The client's reading of one stream body: the text, the calls, the closing figures, or its error.
export async function read_stream(body) {
  const server = await serve(body);
  const out = { content: '', tool_calls: [] };
  try {
    const stream = await new Ollama({ host: server.origin }).chat({ model: 'm', messages: [{ role: 'user', content: 'hi' }], stream: true });
    for await (const part of stream) {
      out.content += part.message?.content ?? '';
      for (const call of part.message?.tool_calls ?? []) out.tool_calls.push({ name: call.function.name, arguments: call.function.arguments });
      if (part.done) Object.assign(out, { done_reason: part.done_reason, prompt_eval_count: part.prompt_eval_count, eval_count: part.eval_count });
    }
  } catch (error) {
    out.error = error.message;
  } finally {
    await server.close();
  }
  return out;
}

// The request the client posts when given the members of `ours`.
export async function posted_request(ours) {
  const server = await serve(JSON.stringify({ message: { role: 'assistant', content: '' }, done: true }) + '\n');
  try {
    const { model, messages, tools, options } = ours;
    const stream = await new Ollama({ host: server.origin }).chat({ model, messages, tools, stream: true, options });
    for await (const part of stream) void part;
    return server.requests[0];
  } finally {
    await server.close();
  }
}

export const read_json = (name) => readJsonFixture(`ollama/${name}`);
export const expected_for = (corpus) => expectedRows(corpus, read_stream);
export const format_expected = formatRows;

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  writeFileSync(join(fixtures, 'streams_expected.json'), format_expected(await expected_for(read_json('streams.json'))));
}
