// An MCP server built on the SDK for the MCP client tests. Modes: "stdio", "sse" (the legacy
// event-stream transport), "streamable-sse" and "streamable-json" (stateful streamable HTTP
// answering POSTs with an event stream or with JSON). Tools: echo, fail (an isError answer),
// roots (asks the client for its roots; not possible with JSON answers, which carry no request) and forget_sessions (the server drops every session, so
// the next POST meets an unknown session). HTTP modes need mcp_listen_preload.cjs.
import http from 'node:http';
import { randomUUID } from 'node:crypto';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { SSEServerTransport } from '@modelcontextprotocol/sdk/server/sse.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { ListRootsResultSchema } from '@modelcontextprotocol/sdk/types.js';
import { z } from 'zod';

const mode = process.argv[2] ?? 'stdio';
const sessions = new Map();

function createServer() {
  const server = new McpServer({ name: 'drovane-test', version: '1.0.0' });
  server.registerTool('echo', { description: 'Echoes the message', inputSchema: { message: z.string() } },
    async ({ message }) => ({ content: [{ type: 'text', text: `Echo: ${message}` }] }));
  server.registerTool('fail', { description: 'Always fails', inputSchema: {} },
    async () => ({ isError: true, content: [{ type: 'text', text: 'it failed' }] }));
  // Asked on the stream of the call itself, so that a streamable client sees it in the answer.
  server.registerTool('roots', { description: 'Lists the client roots', inputSchema: {} }, async (_args, extra) => {
    const roots = await extra.sendRequest({ method: 'roots/list' }, ListRootsResultSchema);
    return { content: [{ type: 'text', text: JSON.stringify(roots.roots) }] };
  });
  server.registerTool('forget_sessions', { description: 'Drops every session', inputSchema: {} }, async () => {
    setImmediate(() => sessions.clear());
    return { content: [{ type: 'text', text: 'forgotten' }] };
  });
  return server;
}

function readBody(req) {
  return new Promise((resolve) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => resolve(body ? JSON.parse(body) : undefined));
  });
}

if (mode === 'stdio') {
  await createServer().connect(new StdioServerTransport());
} else if (mode === 'sse') {
  http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (req.method === 'GET' && url.pathname === '/sse') {
      const transport = new SSEServerTransport('/message', res);
      sessions.set(transport.sessionId, transport);
      await createServer().connect(transport);
      return;
    }
    const transport = sessions.get(url.searchParams.get('sessionId'));
    if (req.method === 'POST' && url.pathname === '/message' && transport) {
      await transport.handlePostMessage(req, res, await readBody(req));
      return;
    }
    res.writeHead(404).end('not found');
  }).listen(0);
} else {
  const enableJsonResponse = mode === 'streamable-json';
  http.createServer(async (req, res) => {
    const body = req.method === 'POST' ? await readBody(req) : undefined;
    const id = req.headers['mcp-session-id'];
    let transport = id ? sessions.get(id) : undefined;
    if (id && !transport) {
      res.writeHead(404, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ jsonrpc: '2.0', error: { code: -32001, message: 'Session not found' }, id: null }));
      return;
    }
    if (!transport) {
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        enableJsonResponse,
        onsessioninitialized: (sid) => sessions.set(sid, transport),
      });
      await createServer().connect(transport);
    }
    await transport.handleRequest(req, res, body);
  }).listen(0);
}
