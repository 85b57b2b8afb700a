'use strict';
// Loads the native core. DROVANE_ADDON names a built addon explicitly (a relative path is taken from
// the working directory) and is then the only one tried; otherwise the release build, then the
// sanitizer build, then an addon placed beside this file.
const path = require('node:path');
const fs = require('node:fs');

const candidates = process.env.DROVANE_ADDON
  ? [path.resolve(process.env.DROVANE_ADDON)]
  : [
    path.join(__dirname, 'build', 'release', 'drovane.node'),
    path.join(__dirname, 'build', 'asan', 'drovane.node'),
    path.join(__dirname, 'drovane.node'),
  ];

const found = candidates.find((file) => fs.existsSync(file));
if (!found) {
  throw new Error(`drovane.node not found; build it first (tried ${candidates.join(', ')})`);
}
module.exports = require(found);
