// End-to-end streaming through Session.execute beside npm's `openai` SDK, in one run against one
// scripted loopback server (a child process, so its writes do not share the measured event loop).
// Each round streams a reply of 10,000 content deltas three ways: a bare JavaScript reader that
// only splits the stream into events (the floor), the SDK with a callback per delta, and a session
// whose subscriber reads every event (counts Text events and characters). The rounds alternate the
// order of the clients. A session with no subscriber shows the native side's own cost (decoding,
// agent loop, events built but not handed to JavaScript).
// Printed: milliseconds to the last Text event and to the promise (medians, and the 95th
// percentile of the session's), deltas per second, the ratio of the SDK's time to the session's,
// and the session's time over the bare reader's.
// The server is a child process that renders its answer once and writes it in 64 KiB writes, so
// neither client waits for it.
// Usage: node bench/session_stream.mjs [rounds] [--minimal] [--requests=N]
//   --minimal     chunks of only {"choices":[{"delta":{"content":...}}]} instead of the full shape
//                 (id, object, created, model, index, finish_reason).
//   --requests=N  the session side runs N requests in a row in one session, as a front end does
//                 (the history grows by each answer); every request of every round is a sample,
//                 and the SDK and the reader make as many requests. The reader also runs a second
//                 time posting the history each request of the session carries, which the
//                 server must read before it answers.
// Needs no network beyond 127.0.0.1. DROVANE_BENCH_SMOKE=1 makes one round (CI's check that the
// script still works).
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const DELTAS = 10000;
const flags = process.argv.slice(2).filter((a) => a.startsWith('--'));
const positional = process.argv.slice(2).filter((a) => !a.startsWith('--'));
const MINIMAL = flags.includes('--minimal');
const REQUESTS = Number(flags.find((a) => a.startsWith('--requests='))?.slice('--requests='.length) ?? 1);
const ROUNDS = process.env.DROVANE_BENCH_SMOKE === '1' ? 1 : Number(positional[0] ?? 5);
const WRITE_BYTES = 64 * 1024;
const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');
const require = createRequire(import.meta.url);

// Ten characters per delta, all distinct, none able to start a tool-call tag.
const pieces = Array.from({ length: DELTAS }, (_, i) => `tok${String(i).padStart(6, '0')} `);
const TEXT = pieces.join('');

// The answer, rendered once when the server starts and written in 64 KiB writes, so the server is
// not what is measured: a role chunk, one chunk per delta, the finish chunk with usage, [DONE].
function serve(minimal) {
  const chunk = (delta, finish = null, usage = undefined) => {
    const body = minimal ? { choices: [finish ? { delta, finish_reason: finish } : { delta }] }
      : { id: 'chatcmpl-bench', object: 'chat.completion.chunk', created: 1700000000, model: 'gpt-4o-mini',
        choices: [{ index: 0, delta, finish_reason: finish }] };
    if (usage) body.usage = usage;
    return `data: ${JSON.stringify(body)}\n\n`;
  };
  const parts = minimal ? [] : [chunk({ role: 'assistant', content: '' })];
  for (const piece of pieces) parts.push(chunk({ content: piece }));
  parts.push(chunk({}, 'stop', { prompt_tokens: 100, completion_tokens: DELTAS, total_tokens: 100 + DELTAS }));
  parts.push('data: [DONE]\n\n');
  const body = Buffer.from(parts.join(''));
  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      if (req.method !== 'POST' || !req.url.endsWith('/chat/completions')) {
        res.writeHead(404, { 'content-type': 'application/json' });
        res.end('{"error":{"message":"not found"}}');
        return;
      }
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
      for (let at = 0; at < body.length; at += WRITE_BYTES) res.write(body.subarray(at, at + WRITE_BYTES));
      res.end();
    });
  });
  server.listen(0, '127.0.0.1', () => console.log(`http://127.0.0.1:${server.address().port}/v1`));
}

async function startServer() {
  const child = spawn(process.execPath, [fileURLToPath(import.meta.url), '--serve', ...(MINIMAL ? ['--minimal'] : [])], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const url = await new Promise((resolve, reject) => {
    child.once('error', reject);
    child.stdout.once('data', (d) => resolve(String(d).trim()));
  });
  return { url, child };
}

const now = () => process.hrtime.bigint();
const ms = (a, b) => Number(b - a) / 1e6;

// The body of the i-th request of a session, as far as the history goes: each answer before it
// after its "go" (a session also sends its system prompt and tool definitions).
function requestBody(i) {
  const turns = Array.from({ length: i }, () => [{ role: 'user', content: 'go' }, { role: 'assistant', content: TEXT }]);
  return JSON.stringify({ model: 'gpt-4o-mini', stream: true, messages: [...turns.flat(), { role: 'user', content: 'go' }] });
}

// Reads the raw stream and splits it into events, counting those that carry data other than
// [DONE]: what the wire, the server and the least a JavaScript client must do cost together.
function wireRun(url, body = requestBody(0)) {
  const start = now();
  return new Promise((resolve, reject) => {
    const req = http.request(`${url}/chat/completions`, { method: 'POST', headers: { 'content-type': 'application/json' } },
      (res) => {
        let events = 0;
        let carry = '';
        res.setEncoding('utf8');
        res.on('data', (d) => {
          const s = carry + d;
          let at = 0;
          for (let end = s.indexOf('\n\n'); end >= 0; end = s.indexOf('\n\n', at)) {
            const event = s.slice(at, end);
            if (event.startsWith('data: ') && event !== 'data: [DONE]') events++;
            at = end + 2;
          }
          carry = s.slice(at);
        });
        // Less the chunks without a delta: the finish chunk, and the role chunk of the full shape.
        res.on('end', () => resolve({ deltas: events - (MINIMAL ? 1 : 2), ms: ms(start, now()) }));
        res.on('error', reject);
      });
    req.on('error', reject);
    req.end(body);
  });
}

async function sdkRun(client) {
  let deltas = 0;
  let chars = 0;
  const onDelta = (text) => { deltas++; chars += text.length; };
  const start = now();
  const stream = await client.chat.completions.create({
    model: 'gpt-4o-mini', stream: true, messages: [{ role: 'user', content: 'go' }],
  });
  let last = start;
  for await (const chunk of stream) {
    const text = chunk.choices[0]?.delta?.content;
    if (text) { onDelta(text); last = now(); }
  }
  return { deltas, chars, ms: ms(start, last), totalMs: ms(start, now()) };
}

// One session, REQUESTS requests in a row; one sample per request.
async function sessionRuns(Session, createSessionId) {
  const session = await Session.open(createSessionId());
  let events = 0;
  let others = 0;
  let chars = 0;
  let last = 0n;
  let ended;
  session.subscribe((error, event) => {
    if (error) return;
    if (event.eventType === 'End') ended();
    if (event.eventType !== 'Text') return void others++;
    events++;
    chars += event.text.length;
    last = now();
  });
  const samples = [];
  for (let i = 0; i < REQUESTS; i++) {
    events = 0;
    others = 0;
    chars = 0;
    const end = new Promise((resolve) => { ended = resolve; });
    const start = now();
    const result = await session.execute('go');
    const settled = now();
    // The promise may settle while events are still queued for the subscriber; End is the last one.
    await end;
    if (result.content !== TEXT) throw new Error(`session answer differs (${result.content.length} characters)`);
    samples.push({ events, others, chars, ms: ms(start, last), totalMs: ms(start, settled) });
  }
  session.unsubscribe();
  return samples;
}

async function unsubscribedRuns(Session, createSessionId) {
  const session = await Session.open(createSessionId());
  const samples = [];
  for (let i = 0; i < REQUESTS; i++) {
    const start = now();
    const result = await session.execute('go');
    const settled = now();
    if (result.content !== TEXT) throw new Error(`session answer differs (${result.content.length} characters)`);
    samples.push({ ms: ms(start, settled) });
  }
  return samples;
}

async function repeated(run) {
  const samples = [];
  for (let i = 0; i < REQUESTS; i++) samples.push(await run(i));
  return samples;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];

async function main() {
  const { makeSessionEnv } = require('../tests/support/session_env.js');
  makeSessionEnv('bench');
  const { url, child } = await startServer();
  process.env.OPENAI_BASE_URL = url;
  try {
    const { Session, createSessionId } = require(root);
    const { default: OpenAI } = await import('openai');
    const client = new OpenAI({ apiKey: 'sk-bench', baseURL: url, maxRetries: 0 });

    // One unmeasured pass of each warms the JIT, the connection pool and the addon.
    await wireRun(url);
    await sdkRun(client);
    await sessionRuns(Session, createSessionId);

    const wire = [];
    const wireWithHistory = [];
    const sdk = [];
    const ours = [];
    const native = [];
    for (let round = 0; round < ROUNDS; round++) {
      wire.push(...await repeated(() => wireRun(url)));
      if (REQUESTS > 1) wireWithHistory.push(...await repeated((i) => wireRun(url, requestBody(i))));
      native.push(...await unsubscribedRuns(Session, createSessionId));
      if (round % 2 === 0) {
        sdk.push(...await repeated(() => sdkRun(client)));
        ours.push(...await sessionRuns(Session, createSessionId));
      } else {
        ours.push(...await sessionRuns(Session, createSessionId));
        sdk.push(...await repeated(() => sdkRun(client)));
      }
    }
    for (const r of [...wire, ...wireWithHistory, ...sdk]) if (r.deltas !== DELTAS) throw new Error(`expected ${DELTAS} deltas, got ${r.deltas}`);
    for (const r of ours) if (r.chars !== TEXT.length) throw new Error(`session delivered ${r.chars} characters`);

    const wireMs = median(wire.map((r) => r.ms));
    const sdkMs = median(sdk.map((r) => r.ms));
    const oursMs = median(ours.map((r) => r.ms));
    const oursTotalMs = median(ours.map((r) => r.totalMs));
    const rate = (t) => (DELTAS / t) * 1000;
    const shape = MINIMAL ? 'minimal' : 'full-shaped';
    const mode = REQUESTS > 1 ? `${REQUESTS} requests per session` : 'a fresh session per request';
    console.log(`${DELTAS} deltas of 10 characters in ${shape} chunks, ${mode}; ` +
      `median of ${wire.length} requests over ${ROUNDS} alternating rounds`);
    console.log(`bare reader: ${wireMs.toFixed(1)} ms, ${rate(wireMs).toFixed(0)} deltas/s (splits the stream into events)`);
    if (REQUESTS > 1) {
      // What the server takes to read the history the session uploads is in the session's time too.
      const historyMs = median(wireWithHistory.map((r) => r.ms));
      console.log(`bare reader sending the history: ${historyMs.toFixed(1)} ms (each request posts the answers before it)`);
    }
    console.log(`openai SDK:  ${sdkMs.toFixed(1)} ms, ${rate(sdkMs).toFixed(0)} deltas/s`);
    console.log(`session:     ${oursMs.toFixed(1)} ms to the last Text event, ${oursTotalMs.toFixed(1)} ms to the promise, ` +
      `${rate(oursTotalMs).toFixed(0)} deltas/s (${median(ours.map((r) => r.events))} Text events, ` +
      `${median(ours.map((r) => r.others))} others)`);
    const nativeMs = median(native.map((r) => r.ms));
    console.log(`no subscriber: ${nativeMs.toFixed(1)} ms to the promise (the native side alone)`);
    console.log(`95th percentile to the promise: session ${p95(ours.map((r) => r.totalMs)).toFixed(1)} ms, ` +
      `no subscriber ${p95(native.map((r) => r.ms)).toFixed(1)} ms`);
    console.log(`ratio to the promise: ${(sdkMs / oursTotalMs).toFixed(2)}x the SDK's throughput, ` +
      `${(oursTotalMs / wireMs).toFixed(2)}x the bare reader's time` +
      (REQUESTS > 1 ? `, ${(oursTotalMs / median(wireWithHistory.map((r) => r.ms))).toFixed(2)}x with the history sent` : ''));
  } finally {
    child.kill();
  }
}

if (process.argv[2] === '--serve') serve(MINIMAL);
else await main();
