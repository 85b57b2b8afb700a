// Expected server-sent events of Messages-protocol stream bodies, computed by the stream decoder
// of npm's @anthropic-ai/sdk (Stream.rawEvents: the events before any JSON reading or filtering).
// Usage: node tests/support/messages_sse_oracle.mjs [corpus.json] [expected.json]
// (defaults: tests/fixtures/messages/stream_corpus.json and stream_expected.json).
//
// Each body is fed as its UTF-8 bytes. The events are reported as the client's decoder hands them
// to the event reader: events with empty data are left out (they yield nothing), and an event
// without a name, or with an empty one, is named "message".
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { Stream } from '@anthropic-ai/sdk/core/streaming';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const fixtures = join(root, 'tests/fixtures/messages');

export async function oracle(input) {
  const events = [];
  const response = new Response(new Uint8Array(Buffer.from(input, 'utf8')));
  for await (const sse of Stream.rawEvents(response)) {
    if (!sse.data) continue;
    events.push({ event: sse.event ? sse.event : 'message', data: sse.data });
  }
  return events;
}

export function read_corpus(path = join(fixtures, 'stream_corpus.json')) {
  return JSON.parse(readFileSync(path, 'utf8'));
}

export async function expected_for(corpus) {
  const rows = [];
  for (const { name, input } of corpus) rows.push({ name, events: await oracle(input) });
  return rows;
}

export function format_expected(expected) {
  return '[\n' + expected.map((row) => '  ' + JSON.stringify(row)).join(',\n') + '\n]\n';
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const corpus_path = process.argv[2] ?? join(fixtures, 'stream_corpus.json');
  const out_path = process.argv[3] ?? join(fixtures, 'stream_expected.json');
  writeFileSync(out_path, format_expected(await expected_for(read_corpus(corpus_path))));
}
