// Expected output of the server-sent-events decoder, computed by npm's eventsource-parser.
// Usage: node tests/support/sse_oracle.mjs [corpus.json] [expected.json]
// (defaults: tests/fixtures/sse/corpus.json and tests/fixtures/sse/expected.json).
//
// eventsource-parser reads strings, and it recognises a byte-order mark only as the three
// characters EF BB BF, so each stream is fed as a latin1 string (one character per byte) and
// every text it reports is turned back into UTF-8. It keeps a CR that ends the last chunk until
// the next chunk shows whether an LF follows; a stream that ends in CR is therefore given one
// more LF, which leaves the line ends unchanged (CR LF is one line end) and lets that CR count.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { createParser } from 'eventsource-parser';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const utf8 = (latin1) => Buffer.from(latin1, 'latin1').toString('utf8');

// The items of one stream in the order the parser reports them.
export function oracle(input) {
  const items = [];
  const parser = createParser({
    onEvent: (e) =>
      items.push({
        kind: 'event',
        event: e.event === undefined ? 'message' : utf8(e.event),
        data: utf8(e.data),
        id: e.id === undefined ? null : utf8(e.id),
      }),
    onRetry: (value) => items.push({ kind: 'retry', value }),
    onComment: (text) => items.push({ kind: 'comment', text: utf8(text) }),
  });
  const bytes = Buffer.from(input, 'utf8').toString('latin1');
  parser.feed(bytes);
  if (bytes.endsWith('\r')) parser.feed('\n');
  return items;
}

export function read_corpus(path = join(root, 'tests/fixtures/sse/corpus.json')) {
  return JSON.parse(readFileSync(path, 'utf8'));
}

export function expected_for(corpus) {
  return corpus.map(({ name, input }) => ({ name, items: oracle(input) }));
}

export function format_expected(expected) {
  return '[\n' + expected.map((row) => '  ' + JSON.stringify(row)).join(',\n') + '\n]\n';
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const corpus_path = process.argv[2] ?? join(root, 'tests/fixtures/sse/corpus.json');
  const out_path = process.argv[3] ?? join(root, 'tests/fixtures/sse/expected.json');
  writeFileSync(out_path, format_expected(expected_for(read_corpus(corpus_path))));
}
