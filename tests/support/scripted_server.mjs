// The frame of the scripted provider servers on 127.0.0.1: every request is recorded; a POST to a
// path ending in `path` takes the next step of the script (a reply object or a function (request
// body) -> reply; the last step repeats), which `writeReply` sends; any other request gets a 404
// with `notFound`. A step that throws is answered with `stepFailure(error)` instead of hanging.
import http from 'node:http';

// `text` cut into `pieces` parts of about equal length (at least one part).
export function split(text, pieces) {
  if (!pieces || pieces <= 1 || text.length === 0) return [text];
  const out = [];
  const size = Math.ceil(text.length / pieces);
  for (let i = 0; i < text.length;) {
    let end = Math.min(i + size, text.length);
    // A piece never ends between the halves of a surrogate pair, which JSON writes as two lone escapes.
    if (end < text.length && /[\uD800-\uDBFF]/.test(text[end - 1])) end += 1;
    out.push(text.slice(i, end));
    i = end;
  }
  return out;
}

export async function startScriptedServer({ path, notFound, stepFailure, writeReply, script = [] }) {
  const steps = [...script];
  const requests = [];
  const server = http.createServer((req, res) => {
    let raw = '';
    req.setEncoding('utf8');
    req.on('data', (data) => { raw += data; });
    req.on('end', async () => {
      let body = null;
      try { body = JSON.parse(raw); } catch { body = null; }
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      if (req.method !== 'POST' || !req.url.endsWith(path)) {
        res.writeHead(404, { 'content-type': 'application/json' });
        res.end(notFound);
        return;
      }
      const step = steps.length > 1 ? steps.shift() : steps[0];
      let reply;
      try {
        reply = typeof step === 'function' ? await step(body) : (step ?? { text: 'ok' });
      } catch (error) {
        reply = stepFailure(error);
      }
      try {
        await writeReply(res, reply, body);
      } catch {
        res.destroy();
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    requests,
    push: (...more) => steps.push(...more),
    // Replaces what is left of the script.
    script: (...next) => { steps.splice(0, steps.length, ...next); },
    close: () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(() => resolve()); }),
  };
}
