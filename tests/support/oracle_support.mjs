// What the npm-client oracles share: the loopback server they read from, and the committed
// expectation files they write (one JSON row per line).
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const fixtures = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');

export function readJsonFixture(relative) {
  return JSON.parse(readFileSync(join(fixtures, relative), 'utf8'));
}

// One row per corpus entry: its name and what `read(body)` makes of its body.
export async function expectedRows(corpus, read) {
  const rows = [];
  for (const { name, body } of corpus) rows.push({ name, ...(await read(body)) });
  return rows;
}

export function formatRows(rows) {
  return '[\n' + rows.map((row) => '  ' + JSON.stringify(row)).join(',\n') + '\n]\n';
}

// Every POST is recorded and answered with `body`, written in pieces of `pieceBytes` bytes with a
// turn of the event loop between them, so that lines and characters are cut across reads as the
// C++ tests cut them.
export async function servePieces(body, contentType, pieceBytes) {
  const requests = [];
  const bytes = Buffer.from(body, 'utf8');
  const server = http.createServer((req, res) => {
    let raw = '';
    req.on('data', (d) => { raw += d; });
    req.on('end', async () => {
      requests.push({ url: req.url, headers: req.headers, body: JSON.parse(raw) });
      res.writeHead(200, { 'content-type': contentType });
      for (let at = 0; at < bytes.length; at += pieceBytes) {
        res.write(bytes.subarray(at, at + pieceBytes));
        await new Promise((resolve) => setImmediate(resolve));
      }
      res.end();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}
