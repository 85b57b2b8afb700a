'use strict';
// The browser worker of core_browser: reads one JSON request per line on standard input
// ({"id","method","params"}) and writes one JSON response per line on standard output
// ({"id","ok","result"} or {"id","ok":false,"error":{"code","message"}}); nothing else goes to
// standard output, diagnostics go to standard error. It drives the Chromium found on PATH through
// playwright-core, with one browser context and page per session id.
//
// Everything it writes (screenshots, traces, the browser's profile) lives in one partition
// directory, removed when the worker ends: at the end of its input, on TERM, INT or HUP, or at
// its exit. The host makes the directory and names it in DROVANE_BROWSER_PARTITION, so that it
// also goes when the worker is killed before its own clean-up; without it the worker makes one.
const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const partitionDir = process.env.DROVANE_BROWSER_PARTITION || fs.mkdtempSync(path.join(os.tmpdir(), 'drovane-browser-'));
// The browser runs in the host's environment; its profile, which playwright makes in the
// temporary directory, goes where the partition's files go. The browser's own temporary files
// stay in the host's: its socket path would grow too long for the system below the partition.
const browserEnv = { ...process.env };
process.env.TMPDIR = partitionDir;

// Schemes a page may be navigated to; every other (javascript:, data:, blob:, file:, chrome: and
// the other browser-internal schemes) is refused, since it would run or read what no web page can.
const NAVIGABLE_SCHEMES = new Set(['http:', 'https:']);

class ActionError extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

function findChromium() {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (!dir) continue;
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // Not here.
      }
    }
  }
  throw new ActionError('E_NO_BROWSER', 'Chromium was not found on PATH');
}

// The policy the tool also checks before and after each action, applied here to every request a
// page makes when allowed_domains is set.
function urlAllowed(text, params) {
  let url;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  const scheme = url.protocol.slice(0, -1).toLowerCase();
  if ((params.blocked_schemes || []).some((s) => s.toLowerCase() === scheme)) return false;
  const domains = params.allowed_domains || [];
  if (domains.length === 0) return true;
  const host = url.hostname.toLowerCase();
  return domains.some((entry) => {
    const d = entry.trim().toLowerCase();
    if (d === '') return host === '';
    if (d.length >= 2 && d.startsWith('*.')) {
      const suffix = d.slice(2);
      return host === suffix || host.endsWith(`.${suffix}`);
    }
    return host === d;
  });
}

// The host and port a SOCKS5 CONNECT request names, and its length in bytes; undefined while it
// is incomplete, null for anything but a CONNECT.
function socksTarget(buffer) {
  if (buffer.length < 5) return undefined;
  if (buffer[0] !== 5 || buffer[1] !== 1) return null;
  let host;
  let at;
  if (buffer[3] === 1) {
    if (buffer.length < 10) return undefined;
    host = [...buffer.subarray(4, 8)].join('.');
    at = 8;
  } else if (buffer[3] === 3) {
    at = 5 + buffer[4];
    if (buffer.length < at + 2) return undefined;
    host = buffer.subarray(5, at).toString('latin1');
  } else if (buffer[3] === 4) {
    if (buffer.length < 22) return undefined;
    const groups = [];
    for (let i = 4; i < 20; i += 2) groups.push(buffer.readUInt16BE(i).toString(16));
    host = `[${groups.join(':')}]`;
    at = 20;
  } else {
    return null;
  }
  return { host, port: buffer.readUInt16BE(at), length: at + 2 };
}

// A SOCKS5 proxy on the loopback in front of one browser context while allowed_domains is set.
// Request interception sees only the first address of a redirect and no WebSocket at all; here
// every connection the context's pages open (each redirect hop, WebSockets, workers) names its
// host, and one to a host the policy refuses is never made.
function startPolicyProxy(params) {
  const hostAllowed = (host, port) =>
    urlAllowed(`http://${host}:${port}/`, { allowed_domains: params.allowed_domains, blocked_schemes: [] });
  const server = net.createServer((client) => {
    let buffer = Buffer.alloc(0);
    let greeted = false;
    client.on('error', () => client.destroy());
    const refuse = (code) => client.end(Buffer.from([5, code, 0, 1, 0, 0, 0, 0, 0, 0]));
    const onData = (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      if (!greeted) {
        if (buffer.length < 2 || buffer.length < 2 + buffer[1]) return;
        const methods = buffer.subarray(2, 2 + buffer[1]);
        buffer = buffer.subarray(2 + buffer[1]);
        if (!methods.includes(0)) {
          client.end(Buffer.from([5, 0xff]));
          return;
        }
        greeted = true;
        client.write(Buffer.from([5, 0]));
      }
      const target = socksTarget(buffer);
      if (target === undefined) return;
      client.removeListener('data', onData);
      if (target === null) return refuse(7);
      if (!hostAllowed(target.host, target.port)) {
        process.stderr.write(`refused connection to ${target.host}:${target.port} by allowed_domains\n`);
        return refuse(2);
      }
      const rest = buffer.subarray(target.length);
      let connected = false;
      const upstream = net.connect(target.port, target.host.replace(/^\[(.*)\]$/, '$1'), () => {
        connected = true;
        client.write(Buffer.from([5, 0, 0, 1, 0, 0, 0, 0, 0, 0]));
        if (rest.length > 0) upstream.write(rest);
        upstream.pipe(client);
        client.pipe(upstream);
      });
      upstream.on('error', () => (connected ? client.destroy() : refuse(5)));
      client.on('close', () => upstream.destroy());
    };
    client.on('data', onData);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

function checkNavigable(text, params) {
  if (text === 'about:blank') return;
  let url;
  try {
    url = new URL(text);
  } catch {
    throw new ActionError('E_URL', 'Invalid URL format');
  }
  if (!NAVIGABLE_SCHEMES.has(url.protocol)) {
    throw new ActionError('E_URL', `URL scheme '${url.protocol.slice(0, -1)}' is not allowed for navigate`);
  }
  if (!urlAllowed(text, params)) throw new ActionError('E_URL', `URL '${text}' is refused by core_browser policy`);
}

let browser = null;
let launching = null;
const sessions = new Map(); // session id -> { context, page, created, used, tracing }
let artifacts = 0;

async function ensureBrowser(params) {
  if (browser && browser.isConnected()) return browser;
  if (!launching) {
    const { chromium } = require('playwright-core');
    launching = chromium
      .launch({
        executablePath: findChromium(),
        headless: params.headless !== false,
        handleSIGINT: false,
        handleSIGTERM: false,
        handleSIGHUP: false,
        env: browserEnv,
        timeout: Math.max(params.timeout_ms || 0, 30000),
      })
      .then((b) => {
        browser = b;
        b.on('disconnected', () => {
          if (browser === b) browser = null;
          sessions.clear();
        });
        return b;
      })
      .finally(() => {
        launching = null;
      });
  }
  return launching;
}

async function closeSession(id) {
  const session = sessions.get(id);
  if (!session) return false;
  sessions.delete(id);
  await session.context.close().catch(() => {});
  return true;
}

// Sessions past their lifetime or idle past their limit are closed before each request.
async function expireSessions(params, now) {
  const ttl = params.session_ttl_ms;
  const idle = params.idle_ttl_ms;
  for (const [id, s] of [...sessions]) {
    if ((ttl && now - s.created > ttl) || (idle && now - s.used > idle)) await closeSession(id);
  }
}

async function openContext(b, params) {
  let context;
  if ((params.allowed_domains || []).length > 0) {
    const proxy = await startPolicyProxy(params);
    try {
      context = await b.newContext({ proxy: { server: `socks5://127.0.0.1:${proxy.address().port}` } });
    } catch (error) {
      proxy.close();
      throw error;
    }
    context.on('close', () => proxy.close());
    await context.route('**/*', (route) =>
      urlAllowed(route.request().url(), params) ? route.continue() : route.abort('blockedbyclient'),
    );
  } else {
    context = await b.newContext();
  }
  const page = await context.newPage();
  page.setDefaultTimeout(params.timeout_ms || 15000);
  page.setDefaultNavigationTimeout(params.timeout_ms || 15000);
  return { context, page };
}

async function sessionFor(params) {
  const id = params.session_id || 'default';
  const now = Date.now();
  let session = sessions.get(id);
  if (session) {
    session.used = now;
    session.page.setDefaultTimeout(params.timeout_ms || 15000);
    session.page.setDefaultNavigationTimeout(params.timeout_ms || 15000);
    return session;
  }
  const limit = params.max_parallel_sessions || 4;
  if (sessions.size >= limit) {
    throw new ActionError('E_SESSION_LIMIT', `At most ${limit} browser sessions may be open at once`);
  }
  const b = await ensureBrowser(params);
  const { context, page } = await openContext(b, params);
  session = { context, page, created: now, used: now, tracing: false };
  sessions.set(id, session);
  return session;
}

function sha256(buffer) {
  return crypto.createHash('sha256').update(buffer).digest('hex');
}

function artifactPath(kind, extension) {
  const dir = path.join(partitionDir, kind);
  fs.mkdirSync(dir, { recursive: true });
  artifacts += 1;
  return path.join(dir, `${Date.now()}-${artifacts}.${extension}`);
}

function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new ActionError('E_TIMEOUT', `${what} timed out after ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

function required(value, name, action) {
  if (typeof value !== 'string' || value === '') {
    throw new ActionError('E_ARGS', `${action} needs \`${name}\``);
  }
  return value;
}

const actions = {
  async navigate(params, session) {
    const url = required(params.url, 'url', 'navigate');
    checkNavigable(url, params);
    const { page } = session;
    await page.goto(url, { timeout: params.timeout_ms, waitUntil: params.args?.wait_until || 'load' });
    return { url: page.url(), title: await page.title() };
  },
  async click(params, { page }) {
    const selector = required(params.selector, 'selector', 'click');
    await page.locator(selector).first().click({ timeout: params.timeout_ms });
    return { url: page.url(), selector };
  },
  async type(params, { page }) {
    const selector = required(params.selector, 'selector', 'type');
    const locator = page.locator(selector).first();
    if (params.args?.press_sequentially) {
      await locator.pressSequentially(params.text ?? '', { timeout: params.timeout_ms });
    } else {
      await locator.fill(params.text ?? '', { timeout: params.timeout_ms });
    }
    return { url: page.url(), selector };
  },
  async extract(params, { page }) {
    const selector = params.selector || 'body';
    const text = await page.locator(selector).first().innerText({ timeout: params.timeout_ms });
    return { url: page.url(), selector, text };
  },
  async screenshot(params, { page }) {
    const options = { timeout: params.timeout_ms, type: 'png' };
    const buffer = params.selector
      ? await page.locator(params.selector).first().screenshot(options)
      : await page.screenshot({ ...options, fullPage: params.args?.full_page === true });
    const result = { url: page.url(), size_bytes: buffer.length, screenshot_sha256: sha256(buffer) };
    // One over the limit is reported by size only; the tool refuses it and nothing is kept.
    const limit = params.screenshot_max_bytes;
    if (typeof limit === 'number' && buffer.length > limit) return { ...result, screenshot_path: null };
    const file = artifactPath('screenshots', 'png');
    fs.writeFileSync(file, buffer);
    return { ...result, screenshot_path: file };
  },
  async evaluate(params, { page }) {
    const expression = params.args?.expression ?? params.text;
    required(expression, 'text', 'evaluate');
    const value = await withTimeout(page.evaluate(expression), params.timeout_ms || 15000, 'evaluate');
    return { url: page.url(), expression, value: value === undefined ? null : value };
  },
  async trace_start(params, session) {
    if (params.trace_enabled !== true) {
      return { url: session.page.url(), started: false, reason: 'tracing is disabled' };
    }
    if (session.tracing) return { url: session.page.url(), started: false, reason: 'a trace is already running' };
    await session.context.tracing.start({ screenshots: true, snapshots: true });
    session.tracing = true;
    return { url: session.page.url(), started: true, reason: null };
  },
  async trace_stop(params, session) {
    const url = session.page.url();
    if (!session.tracing) {
      return { url, stopped: false, trace_path: null, trace_size_bytes: 0, trace_sha256: null, reason: 'no trace is running' };
    }
    const file = artifactPath('traces', 'zip');
    await session.context.tracing.stop({ path: file });
    session.tracing = false;
    const buffer = fs.readFileSync(file);
    const limit = params.trace_max_bytes_per_session;
    if (typeof limit === 'number' && buffer.length > limit) {
      fs.rmSync(file, { force: true });
      return { url, stopped: true, trace_path: null, trace_size_bytes: buffer.length, trace_sha256: sha256(buffer), reason: 'trace exceeds trace_max_bytes_per_session' };
    }
    return { url, stopped: true, trace_path: file, trace_size_bytes: buffer.length, trace_sha256: sha256(buffer), reason: null };
  },
};

async function browserAction(params) {
  const action = params.action;
  await expireSessions(params, Date.now());
  if (action === 'close') {
    const closed = await closeSession(params.session_id || 'default');
    // The browser goes with its last session, so an idle worker holds no Chromium.
    if (sessions.size === 0 && browser) {
      const b = browser;
      browser = null;
      await b.close().catch(() => {});
    }
    return { action, closed };
  }
  const run = actions[action];
  if (!run) throw new ActionError('E_ACTION', `Unsupported action '${action}'`);
  const session = await sessionFor(params);
  return { action, ...(await run(params, session)) };
}

async function handle(request) {
  const params = request.params || {};
  switch (request.method) {
    case 'browser.action':
      return browserAction(params);
    case 'session.stats':
      return { active_sessions: sessions.size, browser_running: browser !== null };
    default:
      throw new ActionError('E_METHOD', `Unknown method '${request.method}'`);
  }
}

function respond(message) {
  fs.writeSync(1, `${JSON.stringify(message)}\n`);
}

// Playwright's messages carry a call log on later lines; the first line says what failed.
function errorText(error) {
  const text = String(error && error.message ? error.message : error);
  return text.split('\n')[0].slice(0, 2000);
}

let queue = Promise.resolve();
let ending = false;

async function shutdown(code) {
  if (ending) return;
  ending = true;
  const b = browser;
  browser = null;
  if (b) await withTimeout(b.close(), 2000, 'closing the browser').catch(() => {});
  fs.rmSync(partitionDir, { recursive: true, force: true });
  process.exit(code);
}

process.on('exit', () => {
  try {
    fs.rmSync(partitionDir, { recursive: true, force: true });
  } catch {
    // Nothing more can be done at exit.
  }
});
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, () => shutdown(0));

const input = readline.createInterface({ input: process.stdin });
input.on('line', (line) => {
  if (line.trim() === '') return;
  let request;
  try {
    request = JSON.parse(line);
  } catch (error) {
    process.stderr.write(`unreadable request: ${errorText(error)}\n`);
    return;
  }
  // One request at a time: the host sends the next only after an answer or a time-out, and a
  // late answer carries its own id.
  queue = queue.then(async () => {
    try {
      respond({ id: request.id, ok: true, result: await handle(request) });
    } catch (error) {
      respond({ id: request.id, ok: false, error: { code: error.code || 'E_ACTION', message: errorText(error) } });
    }
  });
});
input.on('close', () => {
  queue.then(() => shutdown(0));
});
