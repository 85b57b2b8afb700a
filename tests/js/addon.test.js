'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');

const addon = require('../..');

test('CoreEventType is a string enum of the ten event kinds in order', () => {
  const members = ['Text', 'StageStart', 'StageEnd', 'ToolStart', 'ToolOutput', 'ToolEnd', 'TokenStats',
    'End', 'ConfirmationRequested', 'Error'];
  assert.deepEqual(Object.keys(addon.CoreEventType), members);
  for (const name of members) assert.equal(addon.CoreEventType[name], name);
  assert.ok(Object.isFrozen(addon.CoreEventType));
});

test('createSessionId gives sess_<ms>_<8 lower-case letters or digits> and ignores arguments', () => {
  const before = Date.now();
  const ids = Array.from({ length: 200 }, (_, i) => addon.createSessionId(i, 'ignored'));
  const after = Date.now();
  for (const id of ids) {
    const match = /^sess_(\d+)_([a-z0-9]{8})$/.exec(id);
    assert.ok(match, id);
    const ms = Number(match[1]);
    assert.ok(ms >= before && ms <= after, id);
  }
  assert.equal(new Set(ids).size, ids.length);
});

test('the module exports the session id function before CoreEventType', () => {
  const keys = Object.keys(addon);
  assert.ok(keys.indexOf('createSessionId') < keys.indexOf('CoreEventType'), keys.join());
});

test('DROVANE_ADDON is the addon loaded: a relative path is taken from the working directory, a missing file fails', () => {
  const { spawnSync } = require('node:child_process');
  const path = require('node:path');
  const root = path.resolve(__dirname, '../..');
  const loaded = Object.keys(require.cache).find((file) => file.endsWith('.node'));
  const missing = path.join(root, 'build', 'no-such-build', 'drovane.node');
  const cases = [
    { name: 'relative to the working directory', named: path.relative(root, loaded), expected: loaded },
    { name: 'a file that does not exist', named: missing, failure: missing },
  ];
  for (const { name, named, expected, failure } of cases) {
    const child = spawnSync(process.execPath, ['-e', `require(${JSON.stringify(root)});
      console.log(Object.keys(require.cache).find((file) => file.endsWith('.node')))`], {
      cwd: root, env: { ...process.env, DROVANE_ADDON: named }, encoding: 'utf8',
    });
    if (failure) {
      assert.notEqual(child.status, 0, `${name}: ${child.stdout}`);
      assert.ok(child.stderr.includes(failure), `${name}: ${child.stderr}`);
    } else {
      assert.equal(child.status, 0, `${name}: ${child.stderr}`);
      assert.equal(child.stdout.trim(), expected, name);
    }
  }
});
