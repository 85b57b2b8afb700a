// Streams one loopback server (a child process, so its writes do not share the measured event loop)
// with three clients in the same run: a bare HTTP read that only counts bytes (the wire floor), npm's
// `openai` SDK, and our handle (the drovane_bench binary pointed at the same server).
// Throughput: a 10,000-chunk answer rendered once when the server starts and written in 64 KiB writes,
// so the server is not what is measured. Each client reports chunks per second from the request to the
// last chunk in hand, the time from the request to the first chunk (or byte), and chunks per second
// from the first chunk to the last. Each figure is the median over runs after one unmeasured run: the
// SDK and the wire floor run 7 times; ours runs 7 Google Benchmark repetitions, each the mean of the
// iterations the library chooses.
// Latency: 1,000 chunks written 200 µs apart, each stamped with the server's monotonic clock at its
// write; the time from that write to the chunk in hand (mean and median over all chunks of 3 streams
// for the SDK, 5 for ours).
// Usage: node bench/openai_sdk_stream.mjs [path/to/drovane_bench]. Needs no network.
import { createServer } from 'node:http';
import { fileURLToPath } from 'node:url';
import OpenAI from 'openai';
import { SMOKE, line, measured, now, oursFromBench, rates, ratioLine, startServerChild, us, wireLine, wireRun } from './stream_bench_frame.mjs';

const THROUGHPUT_CHUNKS = 10000;
const PACED_CHUNKS = 1000;
const PACE_NS = 200000n;
const WRITE_BYTES = 64 * 1024;

function event(stamp, i) {
  const data =
    `{"id":"t${stamp}","object":"chat.completion.chunk","created":1735300000,"model":"bench-model",` +
    `"system_fingerprint":"fp_0a1b2c3d","choices":[{"index":0,"delta":{"content":"token ${i} of the answer, ` +
    `a few words"},"logprobs":null,"finish_reason":null}]}`;
  return `data: ${data}\n\n`;
}

function serve() {
  const start = process.hrtime.bigint();
  const parts = [];
  for (let i = 0; i < THROUGHPUT_CHUNKS; i++) parts.push(event(start, i));
  parts.push('data: [DONE]\n\n');
  const body = Buffer.from(parts.join(''));
  const server = createServer((req, res) => {
    let text = '';
    req.on('data', (d) => (text += d));
    req.on('end', () => {
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      if (!text.includes('"model":"paced"')) {
        for (let at = 0; at < body.length; at += WRITE_BYTES) res.write(body.subarray(at, at + WRITE_BYTES));
        res.end();
        return;
      }
      let i = 0;
      let next = process.hrtime.bigint() + PACE_NS;
      const tick = () => {
        if (process.hrtime.bigint() >= next) {
          res.write(event(process.hrtime.bigint(), i++));
          next += PACE_NS;
        }
        if (i < PACED_CHUNKS) setImmediate(tick);
        else res.end('data: [DONE]\n\n');
      };
      setImmediate(tick);
    });
  });
  server.listen(0, '127.0.0.1', () => console.log(server.address().port));
}

async function sdkRun(client, model, latencies) {
  const start = now();
  let first = 0n;
  let last = 0n;
  let chunks = 0;
  const stream = await client.chat.completions.create({ model, messages: [{ role: 'user', content: 'go' }], stream: true });
  for await (const chunk of stream) {
    last = now();
    if (chunks++ === 0) first = last;
    if (latencies) latencies.push(Number(last - BigInt(chunk.id.slice(1))) / 1000);
  }
  return { chunks, totalUs: us(start, last), firstUs: us(start, first), afterFirstUs: us(first, last) };
}

async function main() {
  const server = await startServerChild(fileURLToPath(import.meta.url));
  const baseURL = `http://127.0.0.1:${server.port}/v1`;
  try {
    const wireRates = rates(await measured(() => wireRun(`${baseURL}/chat/completions`, '{"model":"throughput","stream":true}')),
      THROUGHPUT_CHUNKS);

    const client = new OpenAI({ apiKey: 'sk-bench', baseURL, maxRetries: 0 });
    const sdk = await measured(() => sdkRun(client, 'throughput'));
    if (sdk.some((r) => r.chunks !== THROUGHPUT_CHUNKS)) throw new Error('the SDK missed chunks');
    const latencies = [];
    for (let i = 0; i < (SMOKE ? 1 : 3); i++) await sdkRun(client, 'paced', latencies);
    latencies.sort((a, b) => a - b);
    const sdkLatency = { mean: latencies.reduce((a, b) => a + b, 0) / latencies.length, p50: latencies[latencies.length >> 1] };
    const sdkRates = rates(sdk, THROUGHPUT_CHUNKS);

    const ours = oursFromBench(process.argv[2] ?? 'build/release/drovane_bench', 'BM_StreamChat',
      { DROVANE_BENCH_STREAM_URL: baseURL });
    const oursRates = ours('BM_StreamChatThroughput');
    const latency = ours('BM_StreamChatLatency').raw;

    console.log(wireLine(wireRates));
    console.log(line('openai SDK:', sdkRates, sdkLatency));
    console.log(line('drovane:   ', oursRates, { mean: latency.latency_us, p50: latency.latency_p50_us }));
    console.log(ratioLine(oursRates, sdkRates, 'the SDK'));
  } finally {
    server.kill();
  }
}

if (process.argv[2] === '--serve') serve();
else await main();
