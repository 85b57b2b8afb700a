// What npm's ollama client makes of our Ollama traffic: the body it posts for the request our
// handle sends (tests/fixtures/ollama/request.json), and what it reads from the stream bodies our
// loopback servers serve (tests/fixtures/ollama/streams.json), each body written in pieces of
// PIECE_BYTES bytes as the C++ test writes it, so lines and characters are cut across reads.
// Usage: node tests/support/ollama_oracle.mjs (rewrites tests/fixtures/ollama/streams_expected.json).
import http from 'node:http';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { Ollama } from 'ollama';

export const PIECE_BYTES = 5;
const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const fixtures = join(root, 'tests/fixtures/ollama');

// Serves `body` to every POST, in pieces; records each request.
async function serve(body) {
  const requests = [];
  const bytes = Buffer.from(body, 'utf8');
  const server = http.createServer((req, res) => {
    let raw = '';
    req.on('data', (d) => { raw += d; });
    req.on('end', async () => {
      requests.push({ url: req.url, headers: req.headers, body: JSON.parse(raw) });
      res.writeHead(200, { 'content-type': 'application/x-ndjson' });
      for (let at = 0; at < bytes.length; at += PIECE_BYTES) {
        res.write(bytes.subarray(at, at + PIECE_BYTES));
        await new Promise((resolve) => setImmediate(resolve));
      }
      res.end();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { host: `http://127.0.0.1:${server.address().port}`, requests, close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }) };
}

// The client's reading of one stream body: the text, the calls, the closing figures, or its error.
export async function read_stream(body) {
  const server = await serve(body);
  const out = { content: '', tool_calls: [] };
  try {
    const stream = await new Ollama({ host: server.host }).chat({ model: 'm', messages: [{ role: 'user', content: 'hi' }], stream: true });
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
    const stream = await new Ollama({ host: server.host }).chat({ model, messages, tools, stream: true, options });
    for await (const part of stream) void part;
    return server.requests[0];
  } finally {
    await server.close();
  }
}

export function read_json(name) {
  return JSON.parse(readFileSync(join(fixtures, name), 'utf8'));
}

export async function expected_for(corpus) {
  const rows = [];
  for (const { name, body } of corpus) rows.push({ name, ...(await read_stream(body)) });
  return rows;
}

export function format_expected(expected) {
  return '[\n' + expected.map((row) => '  ' + JSON.stringify(row)).join(',\n') + '\n]\n';
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  writeFileSync(join(fixtures, 'streams_expected.json'), format_expected(await expected_for(read_json('streams.json'))));
}
