// What npm's @anthropic-ai/sdk makes of a recorded Messages stream body: its SSE reader types the
// events and its MessageStream accumulates them into the final message. Writes the tool calls
// (id, name, the joined input JSON text as the SDK kept it, and the input it parsed from it) and
// the answer text, for the C++ stream test to compare its joined chunks with.
// Usage: node tests/support/messages_accumulator_oracle.mjs [body.sse] [expected.json]
// (defaults: tests/fixtures/messages/replay.sse and replay_expected.json).
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Stream } from '@anthropic-ai/sdk/core/streaming';
import { MessageStream } from '@anthropic-ai/sdk/lib/MessageStream';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const fixtures = join(root, 'tests/fixtures/messages');
const body_path = process.argv[2] ?? join(fixtures, 'replay.sse');
const out_path = process.argv[3] ?? join(fixtures, 'replay_expected.json');

// The typed events, handed to the accumulator as the newline-delimited JSON it reads.
const events = [];
for await (const event of Stream.fromSSEResponse(new Response(readFileSync(body_path)), new AbortController())) {
  events.push(JSON.stringify(event) + '\n');
}
const lines = new ReadableStream({
  start(controller) {
    for (const line of events) controller.enqueue(new TextEncoder().encode(line));
    controller.close();
  },
});
const message = await MessageStream.fromReadableStream(lines).finalMessage();

const expected = {
  text: message.content
    .filter((block) => block.type === 'text')
    .map((block) => block.text)
    .join(''),
  tool_calls: message.content
    .filter((block) => block.type === 'tool_use')
    .map((block) => ({ id: block.id, name: block.name, arguments: block.__json_buf, input: block.input })),
  stop_reason: message.stop_reason,
  output_tokens: message.usage.output_tokens,
};
writeFileSync(out_path, JSON.stringify(expected, null, 2) + '\n');
