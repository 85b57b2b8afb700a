// What npm's @google/genai makes of our Gemini traffic: the body it posts when given the members
// of the request our handle sends (tests/fixtures/gemini/request.json), and what it reads from
// the stream bodies our loopback servers serve (tests/fixtures/gemini/streams.json), each written
// in pieces of PIECE_BYTES bytes as the C++ test writes it.
// Usage: node tests/support/gemini_oracle.mjs (rewrites tests/fixtures/gemini/streams_expected.json).
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { GoogleGenAI } from '@google/genai';
import { expectedRows, formatRows, readJsonFixture, servePieces } from './oracle_support.mjs';

export const PIECE_BYTES = 7;
const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const fixtures = join(root, 'tests/fixtures/gemini');

async function serve(body) {
  const server = await servePieces(body, 'text/event-stream', PIECE_BYTES);
  const client = new GoogleGenAI({ apiKey: 'k-oracle', httpOptions: { baseUrl: server.origin } });
  return { ...server, client };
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

export const read_json = (name) => readJsonFixture(`gemini/${name}`);
export const expected_for = (corpus) => expectedRows(corpus, read_stream);
export const format_expected = formatRows;

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  writeFileSync(join(fixtures, 'streams_expected.json'), format_expected(await expected_for(read_json('streams.json'))));
}
