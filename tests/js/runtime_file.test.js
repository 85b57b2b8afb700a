'use strict';
// Opening a session writes the runtime settings back (the default rule, the default selection).
// A file that does not read survives that byte for byte, a link stays a link, and a rewrite keeps
// the members it does not know.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { makeSessionEnv } = require('../support/session_env.js');

const env = makeSessionEnv('runtime-file');
const addonDir = path.resolve(__dirname, '../..');

// Opens one session in a child process whose runtime settings file is `file`. Root reads a file
// of mode 000 all the same, so the child then runs without the power to override permissions.
function openSessionWith(file) {
  const script = `
    const { Session, createSessionId } = require(${JSON.stringify(addonDir)});
    Session.open(createSessionId()).then(() => process.exit(0), (e) => { console.error(e.message); process.exit(1); });`;
  const command = process.getuid() === 0
    ? ['setpriv', ['--bounding-set', '-dac_override,-dac_read_search', '--', process.execPath, '-e', script]]
    : [process.execPath, ['-e', script]];
  const run = spawnSync(command[0], command[1], {
    env: { ...process.env, DROVANE_RUNTIME_CONFIG_FILE: file },
    encoding: 'utf8',
  });
  assert.equal(run.status, 0, run.stderr);
}

const deep = '['.repeat(10000) + ']'.repeat(10000);
const broken = [
  { name: 'truncated JSON', bytes: '{"language":"fr","is_welcome_wizard_done":tr' },
  { name: 'invalid UTF-8', bytes: Buffer.from('{"language":"fr\xff"}', 'latin1') },
  { name: 'nesting 10,000 deep', bytes: deep },
  { name: 'nesting 10,000 deep below a member', bytes: `{"language":"fr","x":${deep}}` },
  { name: 'a file its owner may not read', bytes: '{"language":"fr","is_welcome_wizard_done":true}', mode: 0o000 },
];

test('a runtime settings file that does not read is kept byte for byte', () => {
  for (const [i, row] of broken.entries()) {
    const file = path.join(env.root, `broken-${i}`, 'drovane-runtime.json');
    fs.mkdirSync(path.dirname(file));
    fs.writeFileSync(file, row.bytes);
    if (row.mode !== undefined) fs.chmodSync(file, row.mode);
    openSessionWith(file);
    fs.chmodSync(file, 0o600);
    assert.deepEqual(fs.readFileSync(file), Buffer.from(row.bytes), row.name);
    assert.deepEqual(fs.readdirSync(path.dirname(file)), ['drovane-runtime.json'], row.name);
  }
});

test('a rewrite keeps a member it does not know', () => {
  const file = path.join(env.root, 'unknown', 'drovane-runtime.json');
  fs.mkdirSync(path.dirname(file));
  const custom = { nested: [1, 2.5, 'é', null, { b: true }] };
  fs.writeFileSync(file, JSON.stringify({ language: 'fr', custom_key: custom }));
  openSessionWith(file);
  const after = JSON.parse(fs.readFileSync(file, 'utf8'));
  assert.equal(after.default_rule_id, 'agents', 'the write-back took place');
  assert.equal(after.language, 'fr');
  assert.deepEqual(after.custom_key, custom);
});

test('a symlinked runtime settings file is written through to its target', () => {
  const target = path.join(env.root, 'elsewhere', 'settings.json');
  fs.mkdirSync(path.dirname(target));
  fs.writeFileSync(target, JSON.stringify({ language: 'fr', is_welcome_wizard_done: true }));
  const link = path.join(env.root, 'linked', 'drovane-runtime.json');
  fs.mkdirSync(path.dirname(link));
  fs.symlinkSync(target, link);
  openSessionWith(link);
  assert.ok(fs.lstatSync(link).isSymbolicLink());
  assert.equal(fs.readlinkSync(link), target);
  const after = JSON.parse(fs.readFileSync(target, 'utf8'));
  assert.equal(after.default_rule_id, 'agents');
  assert.equal(after.language, 'fr');
  assert.equal(after.is_welcome_wizard_done, true);
});
