// Streams one loopback server (a child process) with three clients per protocol in the same run:
// a bare HTTP read that only counts bytes (the wire floor), the npm client of the protocol
// (@google/genai for Gemini, ollama for Ollama), and our handle (the drovane_bench binary
// pointed at the same server). Each answer holds 10,000 text deltas, rendered once when the
// server starts, byte for byte what bench/family_stream_bench.cpp renders, and written in
// 64 KiB writes. Each client reports deltas per second from the request to the last delta in
// hand, the wait for the first, and deltas per second from the first to the last; medians over
// runs as bench/stream_bench_frame.mjs says.
// Usage: node bench/family_sdk_stream.mjs [path/to/drovane_bench]. Needs no network.
import { createServer } from 'node:http';
import { fileURLToPath } from 'node:url';
import { GoogleGenAI } from '@google/genai';
import { Ollama } from 'ollama';
import { line, measured, now, oursFromBench, rates, ratioLine, startServerChild, us, wireLine, wireRun } from './stream_bench_frame.mjs';

const DELTAS = 10000;
const WRITE_BYTES = 64 * 1024;
const deltaText = (i) => `token ${i} of the answer, a few words`;

function geminiBody() {
  const parts = [];
  for (let i = 0; i < DELTAS; i++) {
    parts.push(`data: {"candidates":[{"content":{"role":"model","parts":[{"text":"${deltaText(i)}"}]},"index":0}],` +
      '"modelVersion":"bench-model","responseId":"bench"}\r\n\r\n');
  }
  parts.push('data: {"candidates":[{"content":{"role":"model","parts":[]},"finishReason":"STOP","index":0}],' +
    '"usageMetadata":{"promptTokenCount":10,"candidatesTokenCount":10000,"totalTokenCount":10010},' +
    '"modelVersion":"bench-model","responseId":"bench"}\r\n\r\n');
  return Buffer.from(parts.join(''));
}

function ollamaBody() {
  const lines = [];
  for (let i = 0; i < DELTAS; i++) {
    lines.push('{"model":"bench-model","created_at":"2026-12-27T00:00:00.000000Z","message":{"role":"assistant","content":"' +
      `${deltaText(i)}"},"done":false}\n`);
  }
  lines.push('{"model":"bench-model","created_at":"2026-12-27T00:00:00.000000Z","message":{"role":"assistant",' +
    '"content":""},"done":true,"done_reason":"stop","prompt_eval_count":10,"eval_count":10000}\n');
  return Buffer.from(lines.join(''));
}

function serve() {
  const gemini = geminiBody();
  const ollama = ollamaBody();
  const server = createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      const isGemini = req.url.includes(':streamGenerateContent');
      const body = isGemini ? gemini : ollama;
      res.writeHead(200, { 'Content-Type': isGemini ? 'text/event-stream' : 'application/x-ndjson' });
      for (let at = 0; at < body.length; at += WRITE_BYTES) res.write(body.subarray(at, at + WRITE_BYTES));
      res.end();
    });
  });
  server.listen(0, '127.0.0.1', () => console.log(server.address().port));
}

// One streamed answer read by a client, timed from the request; `deltas` yields each text.
async function clientRun(deltas) {
  const start = now();
  let first = 0n;
  let last = 0n;
  let count = 0;
  for await (const text of deltas()) {
    if (!text) continue;
    last = now();
    if (count++ === 0) first = last;
  }
  if (count !== DELTAS) throw new Error(`the client read ${count} deltas`);
  return { totalUs: us(start, last), firstUs: us(start, first), afterFirstUs: us(first, last) };
}

async function main() {
  const server = await startServerChild(fileURLToPath(import.meta.url));
  const origin = `http://127.0.0.1:${server.port}`;
  try {
    const gemini = new GoogleGenAI({ apiKey: 'k-bench', httpOptions: { baseUrl: origin } });
    const ollama = new Ollama({ host: origin });
    const families = [
      {
        name: 'Gemini', client: '@google/genai', env: 'DROVANE_BENCH_GEMINI_URL', bench: 'BM_GeminiStreamChatThroughput',
        wire: `${origin}/v1beta/models/bench-model:streamGenerateContent?alt=sse`,
        async *deltas() {
          const stream = await gemini.models.generateContentStream({ model: 'bench-model', contents: 'go' });
          for await (const response of stream) yield response.candidates?.[0]?.content?.parts?.[0]?.text;
        },
      },
      {
        name: 'Ollama', client: 'ollama', env: 'DROVANE_BENCH_OLLAMA_URL', bench: 'BM_OllamaStreamChatThroughput',
        wire: `${origin}/api/chat`,
        async *deltas() {
          const stream = await ollama.chat({ model: 'bench-model', messages: [{ role: 'user', content: 'go' }], stream: true });
          for await (const part of stream) yield part.message.content;
        },
      },
    ];
    const env = Object.fromEntries(families.map((f) => [f.env, origin]));
    const ours = oursFromBench(process.argv[2] ?? 'build/release/drovane_bench', families.map((f) => f.bench).join('|'), env);
    for (const family of families) {
      const wireRates = rates(await measured(() => wireRun(family.wire, '{"model":"bench-model","stream":true}')), DELTAS);
      const clientRates = rates(await measured(() => clientRun(() => family.deltas())), DELTAS);
      const oursRates = ours(family.bench);
      console.log(`${family.name}:`);
      console.log('  ' + wireLine(wireRates));
      console.log('  ' + line(`${family.client}:`.padEnd(15), clientRates));
      console.log('  ' + line('drovane:'.padEnd(15), oursRates));
      console.log('  ' + ratioLine(oursRates, clientRates, family.client));
    }
  } finally {
    server.kill();
  }
}

if (process.argv[2] === '--serve') serve();
else await main();
