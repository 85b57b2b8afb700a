'use strict';
// The environment of the module function suites: a temporary home (session_env.js) with no
// environment provider, and the two configuration files at paths of the test's choosing.
const fs = require('node:fs');
const path = require('node:path');
const { makeSessionEnv } = require('./session_env.js');

function makeModuleEnv(label) {
  const env = makeSessionEnv(label);
  delete process.env.OPENAI_API_KEY;
  delete process.env.OPENAI_MODEL;
  let counter = 0;
  // Points both files at a fresh directory and writes the given contents (null: no file).
  env.useFiles = ({ user = null, runtime = null } = {}) => {
    const dir = path.join(env.root, `files-${counter++}`);
    fs.mkdirSync(dir);
    const files = { dir, user: path.join(dir, 'drovane.json'), runtime: path.join(dir, 'drovane-runtime.json') };
    process.env.DROVANE_CONFIG_FILE = files.user;
    process.env.DROVANE_RUNTIME_CONFIG_FILE = files.runtime;
    if (user !== null) fs.writeFileSync(files.user, typeof user === 'string' ? user : JSON.stringify(user));
    if (runtime !== null) fs.writeFileSync(files.runtime, typeof runtime === 'string' ? runtime : JSON.stringify(runtime));
    return files;
  };
  env.readJson = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));
  env.mode = (file) => fs.statSync(file).mode & 0o777;
  env.fixture = (name) => path.join(__dirname, '..', 'fixtures', 'module', name);
  return env;
}

module.exports = { makeModuleEnv };
