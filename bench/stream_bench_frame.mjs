// What the streaming benchmarks beside npm clients share: the server runs in a child process (so
// its writes do not share the measured event loop) and prints its port; each figure is the median
// over RUNS runs after one unmeasured run; ours comes from the drovane_bench binary run with its
// servers' URLs in the environment, as the median of Google Benchmark repetitions.
import { spawn, execFileSync } from 'node:child_process';
import { request } from 'node:http';

// DROVANE_BENCH_SMOKE=1 makes one short run of each part (CI's check that the scripts still
// work); its figures mean nothing.
export const SMOKE = process.env.DROVANE_BENCH_SMOKE === '1';
export const RUNS = SMOKE ? 1 : 7;

export const now = () => process.hrtime.bigint();
export const us = (a, b) => Number(b - a) / 1000;
export const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

// Starts `script` with `args` as a child and resolves with the port it prints; `kill` ends it.
export async function startServerChild(script, args = ['--serve']) {
  const child = spawn(process.execPath, [script, ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve) => child.stdout.once('data', (d) => resolve(Number(String(d).trim()))));
  return { port, kill: () => child.kill() };
}

// One run of `body` POSTed to `url` whose answer is read and dropped: what the server and the
// socket cost alone.
export function wireRun(url, body) {
  const start = now();
  return new Promise((resolve, reject) => {
    const req = request(url, { method: 'POST', headers: { 'content-type': 'application/json' } }, (res) => {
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
    req.end(body);
  });
}

// `run` once unmeasured, then RUNS times.
export async function measured(run) {
  await run();
  const runs = [];
  for (let i = 0; i < RUNS; i++) runs.push(await run());
  return runs;
}

// Chunks per second from the request and from the first chunk, and the wait for the first one.
export function rates(runs, count) {
  return {
    perS: median(runs.map((r) => (count / r.totalUs) * 1e6)),
    afterFirstPerS: median(runs.map((r) => ((count - 1) / r.afterFirstUs) * 1e6)),
    firstMs: median(runs.map((r) => r.firstUs / 1000)),
  };
}

export function line(label, r, latency) {
  const paced = latency ? `; from write to chunk ${latency.mean.toFixed(1)} us mean, ${latency.p50.toFixed(1)} us median` : '';
  return (
    `${label} ${r.perS.toFixed(0)} chunks/s from the request (first after ${r.firstMs.toFixed(2)} ms), ` +
    `${r.afterFirstPerS.toFixed(0)} chunks/s from the first chunk${paced}`
  );
}

export function wireLine(r) {
  return `wire floor: ${r.perS.toFixed(0)} chunks/s from the request (first byte after ` +
    `${r.firstMs.toFixed(2)} ms), ${r.afterFirstPerS.toFixed(0)} chunks/s from the first byte`;
}

export function ratioLine(ours, theirs, client) {
  return `ratio: ${(ours.perS / theirs.perS).toFixed(2)}x ${client}'s throughput from the request, ` +
    `${(ours.afterFirstPerS / theirs.afterFirstPerS).toFixed(2)}x from the first chunk`;
}

// The median of each named benchmark of our binary, run with `env` added.
export function oursFromBench(bench, filter, env) {
  const out = execFileSync(
    bench,
    // Medians need two repetitions at least.
    [`--benchmark_filter=${filter}`, '--benchmark_format=json', `--benchmark_repetitions=${Math.max(RUNS, 2)}`,
      '--benchmark_report_aggregates_only=true', ...(SMOKE ? ['--benchmark_min_time=0.01'] : [])],
    { env: { ...process.env, ...env }, maxBuffer: 1 << 24 },
  );
  const runs = JSON.parse(String(out)).benchmarks;
  return (name) => {
    const b = runs.find((r) => r.name.startsWith(name) && r.aggregate_name === 'median');
    return b && { perS: b.chunks_per_s, afterFirstPerS: b.chunks_per_s_after_first, firstMs: b.first_chunk_ms, raw: b };
  };
}
