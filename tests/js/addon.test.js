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
