// A scripted browser worker for the protocol tests: `node fake_browser_worker.mjs SCRIPT`, where
// SCRIPT is a JSON file {"runs": [[step, ...], ...]}. The n-th start of the worker (counted in
// SCRIPT.starts) plays runs[n] (the last run when there are fewer); its k-th request plays step k
// of that run, and a null step or requests past the end are answered {"ok":true,"result":{"echo":params}}.
// A step is a list of actions, done in order:
//   {"reply": {...}}      the members written as a response line with the request's id
//   {"raw": "text"}       the text written to standard output as it is, "$ID" replaced by the id
//   {"hex": "ff0a"}       those bytes written to standard output
//   {"stderr": "text"}    the text and a line feed written to standard error
//   {"close_stdout": true} standard output closed
//   {"exit": 3}           the process exits with that code
//   {"hang": true}        no later request is read (the process keeps running)
//   {"stall": "path"}     standard input is not read until the file at path exists
// Every request is appended to SCRIPT.log as {"pid", "start", "request"}, before its step runs;
// an unreadable line is dropped with a line on standard error.
import fs from 'node:fs';
import readline from 'node:readline';

const scriptPath = process.argv[2];
const script = JSON.parse(fs.readFileSync(scriptPath, 'utf8'));
const startsPath = `${scriptPath}.starts`;
const start = fs.existsSync(startsPath) ? Number(fs.readFileSync(startsPath, 'utf8')) : 0;
fs.writeFileSync(startsPath, String(start + 1));
const runs = script.runs ?? [];
const steps = runs.length > 0 ? runs[Math.min(start, runs.length - 1)] : [];

let served = 0;
let hanging = false;
const input = readline.createInterface({ input: process.stdin });
input.on('line', (line) => {
  if (hanging || line.trim() === '') return;
  let request;
  try {
    request = JSON.parse(line);
  } catch {
    process.stderr.write('unreadable request\n');
    return;
  }
  fs.appendFileSync(`${scriptPath}.log`, `${JSON.stringify({ pid: process.pid, start, request })}\n`);
  const step = steps[served++] ?? [{ reply: { ok: true, result: { echo: request.params } } }];
  for (const action of step) {
    if (action.reply) fs.writeSync(1, `${JSON.stringify({ id: request.id, ...action.reply })}\n`);
    if (action.raw !== undefined) fs.writeSync(1, action.raw.replaceAll('$ID', String(request.id)));
    if (action.hex !== undefined) fs.writeSync(1, Buffer.from(action.hex, 'hex'));
    if (action.stderr !== undefined) fs.writeSync(2, `${action.stderr}\n`);
    if (action.close_stdout) fs.closeSync(1);
    if (action.exit !== undefined) process.exit(action.exit);
    if (action.hang) hanging = true;
    if (action.stall !== undefined) {
      input.pause();
      const wait = setInterval(() => {
        if (!fs.existsSync(action.stall)) return;
        clearInterval(wait);
        input.resume();
      }, 10);
    }
  }
});
