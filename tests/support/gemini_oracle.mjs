// What npm's @google/genai makes of our Gemini traffic: the body it posts when given the members
// of the request our handle sends (tests/fixtures/gemini/request.json), and what it reads from
// the stream bodies our loopback servers serve (tests/fixtures/gemini/streams.json), each written
// in pieces of PIECE_BYTES bytes as the C++ test writes it.
// Usage: node tests/support/gemini_oracle.mjs (rewrites tests/fixtures/gemini/streams_expected.json).
import http from 'node:http';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { GoogleGenAI } from '@google/genai';

export const PIECE_BYTES = 7;
const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const fixtures = join(root, 'tests/fixtures/gemini');

async function serve(body) {
  const requests = [];
  const bytes = Buffer.from(body, 'utf8');
  const server = http.createServer((req, res) => {
    let raw = '';
    req.on('data', (d) => { raw += d; });
    req.on('end', async () => {
      requests.push({ url: req.url, headers: req.headers, body: JSON.parse(raw) });
      res.writeHead(200, { 'content-type': 'text/event-stream' });
      for (let at = 0; at < bytes.length; at += PIECE_BYTES) {
        res.write(bytes.subarray(at, at + PIECE_BYTES));
        await new Promise((resolve) => setImmediate(resolve));
      }
      res.end();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const client = new GoogleGenAI({ apiKey: 'k-oracle', httpOptions: { baseUrl: `http://127.0.0.1:${server.address().port}` } });
  return { client, requests, close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }) };
}

// The client's reading of one stream: the joined texts and thoughts, every function call, the
// last finish reason and figures, or that it failed.
export async function read_stream(body) {
  const server = await serve(body);
  const out = { text: '', thoughts: '', function_calls: [] };
  try {
    const stream = await server.client.models.generateContentStream({ model: 'gemini-test', contents: 'hi' });
    for await (const response of stream) {
      const candidate = response.candidates?.[0];
      for (const part of candidate?.content?.parts ?? []) {
        if (typeof part.text === 'string') {
          if (part.thought === true) out.thoughts += part.text;
          else out.text += part.text;
        }
        if (part.functionCall) out.function_calls.push({ name: part.functionCall.name, args: part.functionCall.args ?? {} });
      }
      if (candidate?.finishReason) out.finish_reason = candidate.finishReason;
      if (response.usageMetadata) out.usage = response.usageMetadata;
    }
  } catch (error) {
    out.failed = true;
  } finally {
    await server.close();
  }
  return out;
}

// The request the client posts when given the members of `ours`.
export async function posted_request(ours) {
  const server = await serve('data: {"candidates":[{"content":{"role":"model","parts":[{"text":"ok"}]}}]}\n\n');
  try {
    const config = { ...ours.generationConfig, tools: ours.tools, systemInstruction: ours.systemInstruction };
    const stream = await server.client.models.generateContentStream({ model: 'gemini-test', contents: ours.contents, config });
    for await (const response of stream) void response;
    return server.requests[0];
  } finally {
    await server.close();
  }
}

// The client writes the JSON-schema type names of function parameters in capitals (its Schema
// enum); the service takes either.
export function capitalised_types(value) {
  if (Array.isArray(value)) return value.map(capitalised_types);
  if (value === null || typeof value !== 'object') return value;
  return Object.fromEntries(Object.entries(value).map(([key, member]) =>
    [key, key === 'type' && typeof member === 'string' ? member.toUpperCase() : capitalised_types(member)]));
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
