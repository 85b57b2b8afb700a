// Streams the same loopback server with npm's `openai` SDK and with our handle (the drovane_bench
// binary pointed at it), and prints both figures: chunks per second over 10,000 unpaced chunks,
// and the time from the server's write to the chunk in hand (mean and median) over 1,000 chunks
// written 200 µs apart.
// Usage: node bench/openai_sdk_stream.mjs [path/to/drovane_bench]. Needs no network.
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { fileURLToPath } from 'node:url';
import OpenAI from 'openai';

const THROUGHPUT_CHUNKS = 10000;
const PACED_CHUNKS = 1000;
const PACE_NS = 200000n;

function event(i) {
  const stamp = process.hrtime.bigint();
  const data =
    `{"id":"t${stamp}","object":"chat.completion.chunk","created":1735300000,"model":"bench-model",` +
    `"system_fingerprint":"fp_0a1b2c3d","choices":[{"index":0,"delta":{"content":"token ${i} of the answer, ` +
    `a few words"},"logprobs":null,"finish_reason":null}]}`;
  return `data: ${data}\n\n`;
}

function serve() {
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      if (!body.includes('"model":"paced"')) {
        for (let i = 0; i < THROUGHPUT_CHUNKS; i++) res.write(event(i));
        res.end('data: [DONE]\n\n');
        return;
      }
      let i = 0;
      let next = process.hrtime.bigint() + PACE_NS;
      const tick = () => {
        if (process.hrtime.bigint() >= next) {
          res.write(event(i++));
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

async function sdkRun(client, model) {
  const start = process.hrtime.bigint();
  const latencies = [];
  const stream = await client.chat.completions.create({ model, messages: [{ role: 'user', content: 'go' }], stream: true });
  for await (const chunk of stream) {
    latencies.push(Number(process.hrtime.bigint() - BigInt(chunk.id.slice(1))) / 1000);
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  latencies.sort((a, b) => a - b);
  const mean = latencies.reduce((a, b) => a + b, 0) / latencies.length;
  return { chunks: latencies.length, seconds, latencyUs: mean, p50Us: latencies[latencies.length >> 1] };
}

async function main() {
  const child = spawn(process.execPath, [fileURLToPath(import.meta.url), '--serve'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve) => child.stdout.once('data', (d) => resolve(Number(String(d).trim()))));
  const baseURL = `http://127.0.0.1:${port}/v1`;
  try {
    const client = new OpenAI({ apiKey: 'sk-bench', baseURL, maxRetries: 0 });
    let chunks = 0;
    let seconds = 0;
    for (let i = 0; i < 3; i++) {
      const r = await sdkRun(client, 'throughput');
      chunks += r.chunks;
      seconds += r.seconds;
    }
    const paced = await sdkRun(client, 'paced');
    const sdkRate = chunks / seconds;
    console.log(
      `openai SDK: ${sdkRate.toFixed(0)} chunks/s, from write to chunk ${paced.latencyUs.toFixed(1)} us mean, ` +
        `${paced.p50Us.toFixed(1)} us median`,
    );

    const bench = process.argv[2] ?? 'build/release/drovane_bench';
    const out = execFileSync(bench, ['--benchmark_filter=BM_StreamChat', '--benchmark_format=json'], {
      env: { ...process.env, DROVANE_BENCH_STREAM_URL: baseURL },
      maxBuffer: 1 << 24,
    });
    const runs = JSON.parse(String(out)).benchmarks;
    const ours = runs.find((b) => b.name.startsWith('BM_StreamChatThroughput')).chunks_per_s;
    const latency = runs.find((b) => b.name.startsWith('BM_StreamChatLatency'));
    console.log(
      `drovane:    ${ours.toFixed(0)} chunks/s, from write to chunk ${latency.latency_us.toFixed(1)} us mean, ` +
        `${latency.latency_p50_us.toFixed(1)} us median`,
    );
    console.log(`ratio: ${(ours / sdkRate).toFixed(2)}x the SDK's throughput`);
  } finally {
    child.kill();
  }
}

if (process.argv[2] === '--serve') serve();
else await main();
