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
// DROVANE_BENCH_SMOKE=1 makes one short run of each part (CI's check that the script still works);
// its figures mean nothing.
import { spawn, execFileSync } from 'node:child_process';
import { createServer, request } from 'node:http';
import { fileURLToPath } from 'node:url';
import OpenAI from 'openai';

const THROUGHPUT_CHUNKS = 10000;
const PACED_CHUNKS = 1000;
const PACE_NS = 200000n;
const WRITE_BYTES = 64 * 1024;
const SMOKE = process.env.DROVANE_BENCH_SMOKE === '1';
const RUNS = SMOKE ? 1 : 7;
const PACED_SDK_STREAMS = SMOKE ? 1 : 3;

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

const now = () => process.hrtime.bigint();
const us = (a, b) => Number(b - a) / 1000;
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

// The bytes of the throughput answer read and dropped: what the server and the socket cost alone.
function wireRun(baseURL) {
  const start = now();
  return new Promise((resolve, reject) => {
    const req = request(`${baseURL}/chat/completions`, { method: 'POST', headers: { 'content-type': 'application/json' } },
      (res) => {
        let first = 0n;
        let bytes = 0;
        res.on('data', (d) => {
          if (bytes === 0) first = now();
          bytes += d.length;
        });
        res.on('end', () => {
          const end = now();
          resolve({ bytes, totalUs: us(start, end), firstUs: us(start, first), afterFirstUs: us(first, end) });
        });
        res.on('error', reject);
      });
    req.on('error', reject);
    req.end('{"model":"throughput","stream":true}');
  });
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

// Chunks per second from the request and from the first chunk, and the wait for the first one.
function rates(runs, count) {
  return {
    perS: median(runs.map((r) => (count / r.totalUs) * 1e6)),
    afterFirstPerS: median(runs.map((r) => ((count - 1) / r.afterFirstUs) * 1e6)),
    firstMs: median(runs.map((r) => r.firstUs / 1000)),
  };
}

function line(label, r, latency) {
  const paced = latency ? `; from write to chunk ${latency.mean.toFixed(1)} us mean, ${latency.p50.toFixed(1)} us median` : '';
  return (
    `${label} ${r.perS.toFixed(0)} chunks/s from the request (first after ${r.firstMs.toFixed(2)} ms), ` +
    `${r.afterFirstPerS.toFixed(0)} chunks/s from the first chunk${paced}`
  );
}

async function main() {
  const child = spawn(process.execPath, [fileURLToPath(import.meta.url), '--serve'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve) => child.stdout.once('data', (d) => resolve(Number(String(d).trim()))));
  const baseURL = `http://127.0.0.1:${port}/v1`;
  try {
    await wireRun(baseURL);
    const wire = [];
    for (let i = 0; i < RUNS; i++) wire.push(await wireRun(baseURL));
    const wireRates = rates(wire, THROUGHPUT_CHUNKS);

    const client = new OpenAI({ apiKey: 'sk-bench', baseURL, maxRetries: 0 });
    await sdkRun(client, 'throughput');
    const sdk = [];
    for (let i = 0; i < RUNS; i++) sdk.push(await sdkRun(client, 'throughput'));
    if (sdk.some((r) => r.chunks !== THROUGHPUT_CHUNKS)) throw new Error('the SDK missed chunks');
    const latencies = [];
    for (let i = 0; i < PACED_SDK_STREAMS; i++) await sdkRun(client, 'paced', latencies);
    latencies.sort((a, b) => a - b);
    const sdkLatency = { mean: latencies.reduce((a, b) => a + b, 0) / latencies.length, p50: latencies[latencies.length >> 1] };
    const sdkRates = rates(sdk, THROUGHPUT_CHUNKS);

    const bench = process.argv[2] ?? 'build/release/drovane_bench';
    const out = execFileSync(
      bench,
      // Medians need two repetitions at least.
      ['--benchmark_filter=BM_StreamChat', '--benchmark_format=json', `--benchmark_repetitions=${Math.max(RUNS, 2)}`,
        '--benchmark_report_aggregates_only=true', ...(SMOKE ? ['--benchmark_min_time=0.01'] : [])],
      { env: { ...process.env, DROVANE_BENCH_STREAM_URL: baseURL }, maxBuffer: 1 << 24 },
    );
    const runs = JSON.parse(String(out)).benchmarks;
    const medianOf = (name) => runs.find((b) => b.name.startsWith(name) && b.aggregate_name === 'median');
    const throughput = medianOf('BM_StreamChatThroughput');
    const latency = medianOf('BM_StreamChatLatency');
    const oursRates = { perS: throughput.chunks_per_s, afterFirstPerS: throughput.chunks_per_s_after_first, firstMs: throughput.first_chunk_ms };

    console.log(`wire floor: ${wireRates.perS.toFixed(0)} chunks/s from the request (first byte after ` +
      `${wireRates.firstMs.toFixed(2)} ms), ${wireRates.afterFirstPerS.toFixed(0)} chunks/s from the first byte`);
    console.log(line('openai SDK:', sdkRates, sdkLatency));
    console.log(line('drovane:   ', oursRates, { mean: latency.latency_us, p50: latency.latency_p50_us }));
    console.log(`ratio: ${(oursRates.perS / sdkRates.perS).toFixed(2)}x the SDK's throughput from the request, ` +
      `${(oursRates.afterFirstPerS / sdkRates.afterFirstPerS).toFixed(2)}x from the first chunk`);
  } finally {
    child.kill();
  }
}

if (process.argv[2] === '--serve') serve();
else await main();
