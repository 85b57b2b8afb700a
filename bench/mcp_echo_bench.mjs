// 200 `echo` calls to server-everything over each MCP transport, with the SDK's own Client and
// with our tool adapter (the drovane_bench binary, BM_McpEcho200), on the same server in the same
// run; prints both times and their ratio. HTTP servers listen on 127.0.0.1 at a free port.
// Usage: node bench/mcp_echo_bench.mjs [path/to/drovane_bench]. Needs no network.
// DROVANE_BENCH_SMOKE=1 makes one round of the SDK's calls (CI's check that the script still works).
import { spawn, execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { SSEClientTransport } from '@modelcontextprotocol/sdk/client/sse.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const CALLS = 200;
const ROUNDS = process.env.DROVANE_BENCH_SMOKE === '1' ? 1 : 3;
const root = fileURLToPath(new URL('..', import.meta.url));
const everything = `${root}node_modules/@modelcontextprotocol/server-everything/dist/index.js`;
const preload = `${root}tests/support/mcp_listen_preload.cjs`;
const benchBinary = process.argv[2] ?? `${root}build/release/drovane_bench`;

function startHttp(mode) {
  return new Promise((resolve, reject) => {
    const child = spawn('node', ['--require', preload, everything, mode], {
      stdio: ['ignore', 'ignore', 'pipe'],
      env: { ...process.env, PORT: '0' },
    });
    let seen = '';
    child.stderr.on('data', (d) => {
      seen += d;
      const m = /MCP_TEST_LISTENING (\d+)/.exec(seen);
      if (m) resolve({ child, port: Number(m[1]) });
    });
    child.on('exit', () => reject(new Error(`server ${mode} ended: ${seen}`)));
  });
}

async function sdkMs(makeTransport) {
  const client = new Client({ name: 'bench', version: '1.0.0' });
  await client.connect(makeTransport());
  const times = [];
  for (let r = 0; r < ROUNDS; r++) {
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < CALLS; i++) await client.callTool({ name: 'echo', arguments: { message: 'bench' } });
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  await client.close();
  return times.sort((a, b) => a - b)[Math.floor(times.length / 2)];
}

function oursMs(type, target) {
  const out = execFileSync(benchBinary, ['--benchmark_filter=BM_McpEcho200', '--benchmark_format=json'], {
    env: { ...process.env, DROVANE_BENCH_MCP_TYPE: type, DROVANE_BENCH_MCP_TARGET: target },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const run = JSON.parse(out).benchmarks.find((b) => b.name.startsWith('BM_McpEcho200'));
  return run.real_time;  // milliseconds per 200 calls
}

const rows = [];
{
  const sdk = await sdkMs(() => new StdioClientTransport({ command: 'node', args: [everything, 'stdio'] }));
  rows.push(['stdio', sdk, oursMs('stdio', everything)]);
}
for (const [mode, path, type, make] of [
  ['sse', '/sse', 'sse', (u) => new SSEClientTransport(new URL(u))],
  ['streamableHttp', '/mcp', 'streamableHttp', (u) => new StreamableHTTPClientTransport(new URL(u))],
]) {
  const { child, port } = await startHttp(mode);
  const url = `http://127.0.0.1:${port}${path}`;
  try {
    const sdk = await sdkMs(() => make(url));
    rows.push([mode, sdk, oursMs(type, url)]);
  } finally {
    child.kill('SIGKILL');
  }
}
console.log('transport        SDK Client ms   drovane ms   SDK/drovane');
for (const [name, sdk, ours] of rows) {
  console.log(`${name.padEnd(16)} ${sdk.toFixed(1).padStart(13)} ${ours.toFixed(1).padStart(12)} ${(sdk / ours).toFixed(2).padStart(12)}`);
}
process.exit(0);
