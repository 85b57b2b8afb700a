'use strict';
// The process table as the JavaScript tests read it from /proc: the live processes (zombies, which
// have ended, left out) whose command line holds a marker, and a bounded wait for them to go.
// Markers hold the test process's id, so tests running at once never see each other's processes.
const fs = require('node:fs');

// "{whole}.{pid}": unique to the process `pid`, and a valid `sleep` duration.
function processMarker(whole, pid = process.pid) {
  return `${whole}.${pid}`;
}

function liveMatching(marker) {
  const found = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const state = stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
      if (state === 'Z' || state === 'X') continue;
      const commandLine = fs.readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0').join(' ').trim();
      if (commandLine.includes(marker)) found.push(`${name} ${commandLine}`);
    } catch {
      // The process ended while it was read.
    }
  }
  return found;
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Resolves once `count` live processes hold `marker`; rejects after `bound` milliseconds.
async function waitForProcess(marker, count = 1, bound = 30000) {
  const until = Date.now() + bound;
  while (liveMatching(marker).length < count) {
    if (Date.now() > until) throw new Error(`no process with ${marker} appeared`);
    await pause(5);
  }
}

// The live processes holding any of `markers`, after waiting up to `bound` milliseconds for them to
// go (a KILLed process may take a moment to be gone).
async function survivors(markers, bound = 10000) {
  const until = Date.now() + bound;
  for (;;) {
    const left = markers.flatMap(liveMatching);
    if (left.length === 0 || Date.now() > until) return left;
    await pause(5);
  }
}

module.exports = { processMarker, liveMatching, waitForProcess, survivors };
