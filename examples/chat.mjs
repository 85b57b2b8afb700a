#!/usr/bin/env node
// A minimal terminal front end on Drovane's public API: opens a session in the current
// directory, sends one request, streams the answer, shows tool calls with their summaries, asks
// for confirmations (1 allow once, 2 allow for the session, 3 cancel) and cancels on Ctrl-C.
//
//   node examples/chat.mjs [--mode build|plan] [--approval read-only|agent|agent-full]
//                          [--session <id>] "request"
import { createRequire } from 'node:module';
import readline from 'node:readline';

const require = createRequire(import.meta.url);
const { Session, createSessionId } = require('../index.js');

function parseArgs(argv) {
  const options = { mode: 'build', approval: 'agent', session: null, request: [] };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    if (arg === '--mode') options.mode = argv[++i];
    else if (arg === '--approval') options.approval = argv[++i];
    else if (arg === '--session') options.session = argv[++i];
    else options.request.push(arg);
  }
  options.request = options.request.join(' ').trim();
  return options;
}

const HOW_TO_CONFIGURE = `No model provider is configured.
Set one in the environment and run again, for example:
  export OPENAI_API_KEY=sk-...            # optional: OPENAI_BASE_URL, OPENAI_MODEL
or ANTHROPIC_AUTH_TOKEN, GEMINI_API_KEY or OPENROUTER_API_KEY (each with its _BASE_URL and _MODEL).`;

const dim = (text) => (process.stdout.isTTY ? `\x1b[2m${text}\x1b[0m` : text);

// Confirmation answers come from the terminal, or line by line from piped standard input.
const input = readline.createInterface({ input: process.stdin, terminal: false });
const pendingLines = [];
let lineWaiter = null;
input.on('line', (line) => {
  if (lineWaiter) { const resolve = lineWaiter; lineWaiter = null; resolve(line); } else pendingLines.push(line);
});
input.on('close', () => { if (lineWaiter) { const resolve = lineWaiter; lineWaiter = null; resolve(null); } });
const nextLine = () => (pendingLines.length ? Promise.resolve(pendingLines.shift()) : new Promise((r) => { lineWaiter = r; }));

async function main() {
  const options = parseArgs(process.argv.slice(2));
  if (!options.request) {
    console.error('usage: node examples/chat.mjs [--mode build|plan] [--approval read-only|agent|agent-full] "request"');
    return 2;
  }

  let session;
  try {
    session = await Session.open(options.session ?? createSessionId());
  } catch (error) {
    if (/No provider configured/.test(error.message)) {
      console.error(HOW_TO_CONFIGURE);
      return 3;
    }
    console.error(`Could not open a session: ${error.message}`);
    return 1;
  }
  await session.setAgentMode(options.mode);
  await session.setApprovalMode(options.approval);

  session.subscribe((error, event) => {
    if (error) { console.error(`\n[event error] ${error.message}`); return; }
    switch (event.eventType) {
      case 'Text': process.stdout.write(event.text ?? ''); break;
      case 'StageStart': if (event.stage === '__THINKING__') process.stdout.write(dim('[thinking] ')); break;
      case 'StageEnd': if (event.stage === '__THINKING__') process.stdout.write('\n'); break;
      case 'ToolStart': process.stdout.write(`\n${dim('→')} ${event.toolName} ${event.keyPath ?? ''}\n`); break;
      case 'ToolEnd': process.stdout.write(`  ${event.success ? '✓' : '✗'} ${event.outputSummary ?? event.responseSummary ?? ''}\n`); break;
      case 'ConfirmationRequested': confirm(session, event.confirm); break;
      case 'Error': console.error(`\nError: ${event.errorMessage}`); break;
      case 'End': process.stdout.write('\n'); break;
      default: break;
    }
  });

  let interrupts = 0;
  process.on('SIGINT', () => {
    interrupts += 1;
    if (interrupts > 1) process.exit(130);
    process.stdout.write(dim('\n[cancelling — Ctrl-C again to quit]\n'));
    session.cancel().catch(() => {});
  });

  try {
    const result = await session.execute(options.request);
    if (result.toolsUsed) process.stdout.write(dim('(tools were used)\n'));
    return 0;
  } catch (error) {
    // The session has already shown the error as an event.
    if (error.message !== '__ERROR_ALREADY_EMITTED__') console.error(`Request failed: ${error.message}`);
    return 1;
  } finally {
    session.unsubscribe();
    input.close();
    process.stdin.unref?.();
  }
}

async function confirm(session, request) {
  process.stdout.write(`\n${request.toolName} wants to run: ${request.keyPath}\n`);
  process.stdout.write('  1) allow once   2) allow for this session   3) cancel\n> ');
  const answer = await nextLine();
  const decision = answer === null ? '3' : answer.trim();
  try {
    await session.confirmTool({ requestId: request.requestId, decision });
  } catch (error) {
    console.error(`Could not send the answer: ${error.message}`);
  }
}

process.exitCode = await main();
