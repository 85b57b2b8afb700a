// A 2 MB HTML page to Markdown: npm's turndown converting it in this process, and core_fetch
// fetching it from a loopback server and converting it (the drovane_bench binary,
// BM_FetchMarkdown), on the same page in the same run; prints both times and their ratio. The
// page repeats the bodies of the fixture pages (a documentation page, a README, a page of tables).
// Usage: node bench/fetch_markdown_bench.mjs [path/to/drovane_bench]. Needs no network.
// DROVANE_BENCH_SMOKE=1 makes one round of each (CI's check that the script still works).
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import TurndownService from 'turndown';

const smoke = process.env.DROVANE_BENCH_SMOKE === '1';
const ROUNDS = smoke ? 1 : 5;
const root = fileURLToPath(new URL('..', import.meta.url));
const benchBinary = process.argv[2] ?? `${root}build/release/drovane_bench`;

function bodyOf(html) {
  const m = /<body[^>]*>([\s\S]*)<\/body>/i.exec(html);
  return m ? m[1] : html;
}
const parts = ['doc_page', 'readme', 'table_page']
  .map((name) => bodyOf(readFileSync(`${root}tests/fixtures/html/${name}.html`, 'utf8')));
let body = '';
while (body.length < 2_000_000) body += parts.join('\n');
const page = `<!doctype html><html><head><meta charset="utf-8"><title>Bench</title></head><body>${body}</body></html>`;

const dir = mkdtempSync(join(tmpdir(), 'drovane-fetch-bench-'));
const pagePath = join(dir, 'page.html');
writeFileSync(pagePath, page);

const turndown = new TurndownService();
const times = [];
for (let r = 0; r < ROUNDS; r++) {
  const t0 = process.hrtime.bigint();
  turndown.turndown(page);
  times.push(Number(process.hrtime.bigint() - t0) / 1e6);
}
const turndownMs = times.sort((a, b) => a - b)[Math.floor(times.length / 2)];

const env = { ...process.env, DROVANE_BENCH_FETCH_PAGE: pagePath };
for (const name of ['http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY', 'all_proxy']) delete env[name];
const args = ['--benchmark_filter=BM_FetchMarkdown', '--benchmark_format=json'];
if (smoke) args.push('--benchmark_min_time=0.01');
const { stdout } = await promisify(execFile)(benchBinary, args, { env, maxBuffer: 16 << 20 });
const run = JSON.parse(stdout).benchmarks.find((b) => b.name.startsWith('BM_FetchMarkdown'));
const oursMs = run.real_time;  // milliseconds per fetch and conversion
rmSync(dir, { recursive: true, force: true });

console.log(`page ${(page.length / 1e6).toFixed(2)} MB`);
console.log(`turndown, convert only         ${turndownMs.toFixed(1).padStart(8)} ms`);
console.log(`core_fetch, fetch and convert  ${oursMs.toFixed(1).padStart(8)} ms`);
console.log(`turndown/core_fetch            ${(turndownMs / oursMs).toFixed(2).padStart(8)}`);
