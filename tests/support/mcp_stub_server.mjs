// A scripted MCP server over standard input and output for the MCP client tests. Modes:
// "silent" reads and never answers; "stubborn" answers but ignores the end of its input and
// SIGTERM; "stubborn-family" is stubborn and has a child of its own that ignores SIGTERM too;
// "paged" lists its tools over two pages, with names that need cleaning; "builtin-names" lists
// tools named like built-in ones once a server name is put before them; "noisy" sends a
// notification, a request of its own and a wrongly typed id before each answer, with CRLF.
// Arguments after the mode are ignored (tests use them to tell their servers apart).
import { spawn } from 'node:child_process';
import readline from 'node:readline';

const mode = process.argv[2] ?? 'paged';
const write = (message, end = '\n') => process.stdout.write(JSON.stringify(message) + end);

if (mode === 'stubborn' || mode === 'stubborn-family') {
  process.on('SIGTERM', () => {});
  setInterval(() => {}, 1 << 30);
}
if (mode === 'stubborn-family') {
  const hold = "process.on('SIGTERM', () => {}); setInterval(() => {}, 1 << 30);";
  spawn(process.execPath, ['-e', hold, ...process.argv.slice(3)], { stdio: 'ignore' });
}

const pages = {
  '': { tools: [{ name: 'first tool', inputSchema: { type: 'object' } }, { name: 'x'.repeat(80) }], nextCursor: 'p2' },
  p2: { tools: [{ name: 'echo', description: 'Echoes', inputSchema: { type: 'object', properties: { text: {} } } }, null] },
};

const lines = readline.createInterface({ input: process.stdin });
lines.on('line', (line) => {
  if (mode === 'silent') return;
  const message = JSON.parse(line);
  if (message.id === undefined || message.method === undefined) return;
  let result;
  if (message.method === 'initialize') {
    result = { protocolVersion: '2024-11-05', capabilities: { tools: {} }, serverInfo: { name: 'stub', version: '1' } };
  } else if (message.method === 'tools/list') {
    result = mode === 'builtin-names'
      ? { tools: [{ name: 'bash' }, { name: 'core_view' }, { name: 'echo' }] }
      : pages[message.params?.cursor ?? ''];
  } else if (message.method === 'tools/call') {
    result = { content: [{ type: 'text', text: JSON.stringify(message.params.arguments) }] };
  } else {
    write({ jsonrpc: '2.0', id: message.id, error: { code: -32601, message: 'Method not found' } });
    return;
  }
  if (mode === 'noisy') {
    write({ jsonrpc: '2.0', method: 'notifications/message', params: { level: 'info', data: 'hello' } });
    write({ jsonrpc: '2.0', id: 'srv-1', method: 'ping' });
    write({ jsonrpc: '2.0', id: String(message.id), result: { wrong: true } });
    process.stderr.write('noisy stderr line\n');
    write({ jsonrpc: '2.0', id: message.id, result }, '\r\n');
    return;
  }
  write({ jsonrpc: '2.0', id: message.id, result });
});
lines.on('close', () => {
  if (!mode.startsWith('stubborn')) process.exit(0);
});
