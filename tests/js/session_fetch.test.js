'use strict';
// A session whose scripted model calls core_fetch on a loopback page gets the page back as
// Markdown in the tool message of its next request.
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { makeSessionEnv } = require('../support/session_env.js');

makeSessionEnv('session-fetch');
for (const name of ['http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY', 'all_proxy']) {
  delete process.env[name];
}
const { Session, createSessionId } = require('../..');

const page = '<!doctype html><html><head><title>Guide</title><script>track()</script></head><body>' +
  '<h1>Install</h1><p>Run <code>make</code>, then read <a href="/next.html">the next page</a>.</p>' +
  '<ul><li>fast</li><li>small</li></ul></body></html>';
const markdown = '# Install\n\nRun `make`, then read [the next page](/next.html).\n\n- fast\n- small';

let provider;
let site;
let siteUrl;
test.before(async () => {
  const { startProvider } = await import('../support/loopback_provider.mjs');
  provider = await startProvider();
  process.env.OPENAI_BASE_URL = provider.url;
  site = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(page);
  });
  await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
  siteUrl = `http://127.0.0.1:${site.address().port}/guide.html`;
});
test.after(async () => {
  await provider.close();
  await new Promise((resolve) => site.close(resolve));
});

test('the model fetches a page and reads it as Markdown', async () => {
  const session = await Session.open(createSessionId());
  const events = [];
  session.subscribe((error, event) => {
    assert.equal(error, null);
    events.push(event);
  });
  await session.setAgentMode('build');
  await session.setApprovalMode('agent-full');
  const before = provider.requests.length;
  provider.script(
    { toolCalls: [{ id: 'call_fetch_1', name: 'core_fetch', arguments: { url: siteUrl, format: 'markdown' } }] },
    { text: 'read it' });
  const result = await session.execute('read the guide');
  session.unsubscribe();

  assert.deepEqual(result, { content: 'read it', toolsUsed: true });
  const toolEnd = events.find((e) => e.eventType === 'ToolEnd');
  assert.equal(toolEnd.toolName, 'core_fetch');
  assert.equal(toolEnd.success, true);
  const next = provider.requests[before + 1];
  const message = next.body.messages[next.body.messages.length - 1];
  assert.equal(message.role, 'tool');
  assert.equal(message.tool_call_id, 'call_fetch_1');
  assert.ok(message.content.includes(markdown), message.content);
  assert.ok(!message.content.includes('track()'), 'scripts are not shown');
});
