// Loaded with `node --require` by the MCP tests: every server the process starts listens on
// 127.0.0.1 at a port the system picks, and its port is announced on standard error as
// "MCP_TEST_LISTENING {port}" for the test to read.
'use strict';
const net = require('node:net');

const listen = net.Server.prototype.listen;
net.Server.prototype.listen = function (...args) {
  const callback = args.find((a) => typeof a === 'function');
  this.once('listening', () => {
    process.stderr.write(`MCP_TEST_LISTENING ${this.address().port}\n`);
  });
  return callback ? listen.call(this, 0, '127.0.0.1', callback) : listen.call(this, 0, '127.0.0.1');
};
