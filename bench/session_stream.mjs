// End-to-end streaming through Session.execute beside npm's `openai` SDK, in one run against one
// scripted loopback server (a child process, so its writes do not share the measured event loop).
// Each round streams a reply of 10,000 content deltas three ways: a bare HTTP read that only counts
// the events (the wire floor), the SDK with a callback per delta, and a fresh session whose
// subscriber counts Text events and characters. The rounds alternate the order of the clients.
// A session with no subscriber shows the native side's own cost (decoding, agent loop, events
// built but not handed to JavaScript).
// Printed: deltas per second for the SDK and for the session (delta count / time from the call to
// the last Text event), the ratio, and the added time per delta = (client time - wire floor) / deltas.
// The server is a child process that renders its answer once and writes it in 64 KiB writes, so
// neither client waits for it. Usage: node bench/session_stream.mjs [rounds]. Needs no network
// beyond 127.0.0.1. DROVANE_BENCH_SMOKE=1 makes one round (CI's check that the script still works).
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const DELTAS = 10000;
const ROUNDS = process.env.DROVANE_BENCH_SMOKE === '1' ? 1 : Number(process.argv[2] ?? 5);
const WRITE_BYTES = 64 * 1024;
const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');
const require = createRequire(import.meta.url);

// Ten characters per delta, all distinct, none able to start a tool-call tag.
const pieces = Array.from({ length: DELTAS }, (_, i) => `tok${String(i).padStart(6, '0')} `);
const TEXT = pieces.join('');

// The answer, rendered once when the server starts and written in 64 KiB writes, so the server is
// not what is measured: a role chunk, one chunk per delta, the finish chunk with usage, [DONE].
function serve() {
  const chunk = (delta, finish = null, usage = undefined) => {
    const body = { id: 'chatcmpl-bench', object: 'chat.completion.chunk', created: 1700000000, model: 'gpt-4o-mini',
      choices: [{ index: 0, delta, finish_reason: finish }] };
    if (usage) body.usage = usage;
    return `data: ${JSON.stringify(body)}\n\n`;
  };
  const parts = [chunk({ role: 'assistant', content: '' })];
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
  const child = spawn(process.execPath, [fileURLToPath(import.meta.url), '--serve'], {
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

// Reads the raw stream and counts content events: the cost of the wire and the server alone.
function wireRun(url) {
  const start = now();
  const body = JSON.stringify({ model: 'gpt-4o-mini', stream: true, messages: [{ role: 'user', content: 'go' }] });
  return new Promise((resolve, reject) => {
    const req = http.request(`${url}/chat/completions`, { method: 'POST', headers: { 'content-type': 'application/json' } },
      (res) => {
        const mark = '"content":"tok';
        let events = 0;
        let carry = '';
        res.setEncoding('utf8');
        res.on('data', (d) => {
          // A mark may straddle two reads, so the tail of one read is searched again with the next.
          const s = carry + d;
          let i = s.indexOf(mark);
          for (; i >= 0; i = s.indexOf(mark, i + mark.length)) events++;
          const tail = s.slice(-(mark.length - 1));
          carry = tail.includes(mark) ? '' : tail;
        });
        res.on('end', () => resolve({ deltas: events, ms: ms(start, now()) }));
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

async function sessionRun(Session, createSessionId) {
  const session = await Session.open(createSessionId());
  let events = 0;
  let others = 0;
  let chars = 0;
  let last = 0n;
  let ended;
  const end = new Promise((resolve) => { ended = resolve; });
  session.subscribe((error, event) => {
    if (error) return;
    if (event.eventType === 'End') ended();
    if (event.eventType !== 'Text') return void others++;
    events++;
    chars += event.text.length;
    last = now();
  });
  const start = now();
  const result = await session.execute('go');
  const settled = now();
  // The promise may settle while events are still queued for the subscriber; End is the last one.
  await end;
  session.unsubscribe();
  if (result.content !== TEXT) throw new Error(`session answer differs (${result.content.length} characters)`);
  return { events, others, chars, ms: ms(start, last), totalMs: ms(start, settled) };
}

async function unsubscribedRun(Session, createSessionId) {
  const session = await Session.open(createSessionId());
  const start = now();
  const result = await session.execute('go');
  const settled = now();
  if (result.content !== TEXT) throw new Error(`session answer differs (${result.content.length} characters)`);
  return { ms: ms(start, settled) };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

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
    await sessionRun(Session, createSessionId);

    const wire = [];
    const sdk = [];
    const ours = [];
    const native = [];
    for (let round = 0; round < ROUNDS; round++) {
      wire.push(await wireRun(url));
      native.push(await unsubscribedRun(Session, createSessionId));
      if (round % 2 === 0) {
        sdk.push(await sdkRun(client));
        ours.push(await sessionRun(Session, createSessionId));
      } else {
        ours.push(await sessionRun(Session, createSessionId));
        sdk.push(await sdkRun(client));
      }
    }
    for (const r of [...wire, ...sdk]) if (r.deltas !== DELTAS) throw new Error(`expected ${DELTAS} deltas, got ${r.deltas}`);
    for (const r of ours) if (r.chars !== TEXT.length) throw new Error(`session delivered ${r.chars} characters`);

    const wireMs = median(wire.map((r) => r.ms));
    const sdkMs = median(sdk.map((r) => r.ms));
    const oursMs = median(ours.map((r) => r.ms));
    const oursTotalMs = median(ours.map((r) => r.totalMs));
    const rate = (t) => (DELTAS / t) * 1000;
    const addedUs = (t) => ((t - wireMs) / DELTAS) * 1000;
    console.log(`${DELTAS} deltas of 10 characters, median of ${ROUNDS} alternating rounds`);
    console.log(`wire floor:  ${wireMs.toFixed(1)} ms, ${rate(wireMs).toFixed(0)} deltas/s`);
    console.log(`openai SDK:  ${sdkMs.toFixed(1)} ms, ${rate(sdkMs).toFixed(0)} deltas/s, ` +
      `added ${addedUs(sdkMs).toFixed(2)} us/delta over the wire`);
    console.log(`session:     ${oursMs.toFixed(1)} ms to the last Text event (${oursTotalMs.toFixed(1)} ms to the promise), ` +
      `${rate(oursMs).toFixed(0)} deltas/s, added ${addedUs(oursMs).toFixed(2)} us/delta over the wire ` +
      `(${median(ours.map((r) => r.events))} Text events, ${median(ours.map((r) => r.others))} others)`);
    const nativeMs = median(native.map((r) => r.ms));
    console.log(`no subscriber: ${nativeMs.toFixed(1)} ms to the promise, ${rate(nativeMs).toFixed(0)} deltas/s ` +
      `(the native side alone)`);
    console.log(`ratio: ${(sdkMs / oursMs).toFixed(2)}x the SDK's throughput`);
  } finally {
    child.kill();
  }
}

if (process.argv[2] === '--serve') serve();
else await main();
