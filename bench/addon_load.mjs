// What loading costs a front end: the time of require() and the resident memory it adds while
// idle, for our addon (through index.js) beside the `openai` SDK, each in a fresh Node process
// (so nothing is cached from an earlier load). Also the size of the addon file that is loaded.
// Figures are the median of RUNS processes.
import { execFileSync } from 'node:child_process';
import { statSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { RUNS, median } from './stream_bench_frame.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(import.meta.url);

// Run in the child: RSS before, require(), RSS after the event loop has gone idle once.
const probe = `
const before = process.memoryUsage().rss;
const start = process.hrtime.bigint();
require(process.argv[1]);
const ms = Number(process.hrtime.bigint() - start) / 1e6;
setImmediate(() => {
  globalThis.gc?.();
  console.log(JSON.stringify({ ms, rssMb: (process.memoryUsage().rss - before) / 2 ** 20 }));
});`;

function load(target) {
  const runs = [];
  for (let i = 0; i < RUNS; i++) {
    const out = execFileSync(process.execPath, ['--expose-gc', '-e', probe, target], { cwd: root, encoding: 'utf8' });
    runs.push(JSON.parse(out));
  }
  return { ms: median(runs.map((r) => r.ms)), rssMb: median(runs.map((r) => r.rssMb)) };
}

const addon = process.env.DROVANE_ADDON ?? path.join(root, 'build', 'release', 'drovane.node');
const rows = [
  ['drovane (index.js)', path.join(root, 'index.js')],
  ['openai', require.resolve('openai')],
];
console.log(`addon file ${addon}: ${(statSync(addon).size / 2 ** 20).toFixed(1)} MB`);
console.log('module              require() ms   idle RSS added MB');
for (const [name, target] of rows) {
  const { ms, rssMb } = load(target);
  console.log(`${name.padEnd(20)}${ms.toFixed(1).padStart(12)}${rssMb.toFixed(1).padStart(20)}`);
}
