'use strict';
// The frame every module function shares: argument conversion with typed errors thrown at once,
// results converted to JavaScript values, and the functions set on the exports in table order.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { makeSessionEnv } = require('../support/session_env.js');

const env = makeSessionEnv('module-frame');
const addon = require('../..');

test('getLogDir names the log directory under the home without creating it, ignoring arguments', () => {
  const expected = path.join(env.home, 'Library', 'Logs', 'drovane', 'logs');
  assert.equal(addon.getLogDir(), expected);
  assert.equal(addon.getLogDir('ignored', 42), expected);
  assert.equal(fs.existsSync(expected), false);
});

test('generateRandomLines returns an array of exactly one string', () => {
  assert.deepEqual(addon.generateRandomLines(), ['Legacy function kept for compatibility']);
});

test('a string parameter refuses other values with StringExpected, naming what it got', () => {
  const rows = [
    { args: [], got: 'undefined' },
    { args: [null], got: 'null' },
    { args: [7], got: 'a number' },
    { args: [{}], got: 'an object' },
    { args: [true], got: 'a boolean' },
  ];
  for (const row of rows) {
    assert.throws(() => addon.setBannerTheme(...row.args), (e) => {
      assert.ok(e instanceof Error);
      assert.equal(e.code, 'StringExpected', JSON.stringify(row));
      assert.equal(e.message, `Expected a string for argument 1, got ${row.got}`);
      return true;
    });
  }
});

test('arguments beyond the declared ones are ignored', () => {
  assert.equal(addon.setBannerTheme('dark', 1, {}, null), undefined);
});
