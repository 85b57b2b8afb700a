// A scripted language server over standard input and output for the language-server client
// tests: `node lsp_stub_server.mjs MODE LOG`. Every message it receives is appended to LOG as one
// JSON line. Modes:
// "diagnose" answers "initialize"; for each text it is shown (didOpen or didChange) it first sends
//   a request with a text id ("workspace/configuration" for two items), one with a number id
//   ("client/registerCapability"), a frame whose body is no JSON, a publication without `uri`,
//   then publishes one Error per line holding "ERROR" (at that line, column of the word) and one
//   Hint per line holding "HINT", under the document's URI with "+" and "@" escaped and
//   lower-case hex, and with the document's version;
// "unversioned" is "diagnose" without `version` in its publications;
// "init-error" answers "initialize" with error -32600;
// "silent" reads and never answers;
// "exit-at-once" ends before reading anything;
// "stall" is "diagnose" that, once initialized, reads nothing more until the file LOG.go exists.
// It ends on "exit" and at the end of its input.
import fs from 'node:fs';

const mode = process.argv[2] ?? 'diagnose';
const logFile = process.argv[3];
if (mode === 'exit-at-once') process.exit(0);

const frame = (body) => process.stdout.write(`Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
const send = (message) => frame(JSON.stringify(message));

// The URI re-encoded as some servers write it: "+" and "@" escaped, escapes in lower case.
function reencode(uri) {
  return uri.replace(/%[0-9A-F]{2}/g, (e) => e.toLowerCase()).replace(/\+/g, '%2b').replace(/@/g, '%40');
}

function findings(text) {
  const out = [];
  text.split('\n').forEach((line, n) => {
    for (const [word, severity] of [['ERROR', 1], ['HINT', 4]]) {
      const at = line.indexOf(word);
      if (at < 0) continue;
      out.push({ range: { start: { line: n, character: at }, end: { line: n, character: at + word.length } },
        severity, source: 'stub', code: word.toLowerCase(), message: `${word} found` });
    }
  });
  return out;
}

function publish(uri, version, text) {
  send({ jsonrpc: '2.0', id: 'cfg-1', method: 'workspace/configuration',
    params: { items: [{ section: 'a' }, { section: 'b' }] } });
  send({ jsonrpc: '2.0', id: 7, method: 'client/registerCapability', params: { registrations: [] } });
  frame('{this is not json');
  send({ jsonrpc: '2.0', method: 'textDocument/publishDiagnostics', params: { diagnostics: [] } });
  const params = { uri: reencode(uri), diagnostics: findings(text) };
  if (mode !== 'unversioned') params.version = version;
  send({ jsonrpc: '2.0', method: 'textDocument/publishDiagnostics', params });
}

function handle(message) {
  if (logFile) fs.appendFileSync(logFile, JSON.stringify(message) + '\n');
  if (mode === 'silent') return;
  if (message.method === 'initialize') {
    if (mode === 'init-error') {
      send({ jsonrpc: '2.0', id: message.id, error: { code: -32600, message: 'bad "init"', data: 1 } });
    } else {
      send({ jsonrpc: '2.0', id: message.id, result: { capabilities: { textDocumentSync: 1 } } });
    }
  } else if (message.method === 'initialized' && mode === 'stall') {
    process.stdin.pause();
    const wait = setInterval(() => {
      if (!fs.existsSync(`${logFile}.go`)) return;
      clearInterval(wait);
      process.stdin.resume();
    }, 10);
  } else if (message.method === 'shutdown') {
    send({ jsonrpc: '2.0', id: message.id, result: null });
  } else if (message.method === 'exit') {
    process.exit(0);
  } else if (message.method === 'textDocument/didOpen') {
    const doc = message.params.textDocument;
    publish(doc.uri, doc.version, doc.text);
  } else if (message.method === 'textDocument/didChange') {
    const doc = message.params.textDocument;
    publish(doc.uri, doc.version, message.params.contentChanges[0].text);
  }
}

let buffer = Buffer.alloc(0);
process.stdin.on('data', (chunk) => {
  buffer = Buffer.concat([buffer, chunk]);
  for (;;) {
    const end = buffer.indexOf('\r\n\r\n');
    if (end < 0) return;
    const length = Number(/Content-Length: (\d+)/.exec(buffer.subarray(0, end).toString())[1]);
    if (buffer.length < end + 4 + length) return;
    const body = buffer.subarray(end + 4, end + 4 + length).toString();
    buffer = buffer.subarray(end + 4 + length);
    handle(JSON.parse(body));
  }
});
process.stdin.on('end', () => process.exit(0));
