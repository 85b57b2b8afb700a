'use strict';
// The maker's service for the JavaScript tests: an https server on 127.0.0.1 (port 0) with a
// self-signed certificate for 127.0.0.1 made by the openssl tool at start, answering each path with
// the reply routed to it (404 otherwise). The addon trusts it through DROVANE_EXTRA_CA_FILE.
const fs = require('node:fs');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

async function startHttpsStandIn() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'drovane-https-'));
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'],
  { stdio: 'ignore' });
  const routes = new Map();
  const requests = [];
  const server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, (req, res) => {
    const route = req.url.split('?')[0];
    requests.push(route);
    const reply = routes.get(route) ?? { status: 404, body: 'not found' };
    res.writeHead(reply.status ?? 200, reply.headers ?? { 'content-type': 'application/json' });
    res.end(reply.body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `https://127.0.0.1:${server.address().port}`;
  return {
    caFile: cert,
    url: (route) => origin + route,
    route: (route, reply) => routes.set(route, reply),
    routeJson: (route, value) => routes.set(route, { body: JSON.stringify(value) }),
    requests,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

module.exports = { startHttpsStandIn };
