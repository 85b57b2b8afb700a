'use strict';
// The update and welcome functions against a local https stand-in of the maker's service: the
// update check with and without a release for this platform and its checksum file, the
// command-line update's printed lines, the welcome cache surviving a failed refresh, and the
// refusals of clean-up and update outside the product's own install.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const { makeSessionEnv } = require('../support/session_env.js');
const { startHttpsStandIn } = require('../support/https_stand_in.js');

makeSessionEnv('updates');
const addonDir = require('node:path').resolve(__dirname, '../..');
const addon = require(addonDir);

const platform = `${process.platform}-${{ x64: 'x86_64', arm64: 'aarch64' }[process.arch] ?? process.arch}`;
let service;

function welcome(latest, release = {}) {
  return { release_news: { '0.7.5': ['fixed'] }, welcome_news: { en: ['hello'] }, has_update: false,
    latest_version: latest, latest_release: release };
}

test.before(async () => {
  service = await startHttpsStandIn();
  process.env.DROVANE_WELCOME_API = service.url('/welcome.json');
  process.env.DROVANE_EXTRA_CA_FILE = service.caFile;
});
test.after(async () => { await service.close(); });

test('before any refresh the cache is empty', () => {
  assert.equal(addon.getWelcomeMsgCached(), null);
});

test('the update check: not newer, newer without this platform, newer with a checksum file', async () => {
  service.routeJson('/welcome.json', welcome('0.7.5', { [platform]: service.url('/rel.zip') }));
  assert.deepEqual(await addon.checkAppUpdate(), { hasUpdate: false, latestVersion: '0.7.5', currentVersion: '0.7.5' });

  service.routeJson('/welcome.json', welcome('9.0.0', { 'other-platform': service.url('/rel.zip') }));
  assert.deepEqual(await addon.checkAppUpdate(), { hasUpdate: false, latestVersion: '9.0.0', currentVersion: '0.7.5' });

  service.routeJson('/welcome.json', welcome('9.0.0', { [platform]: ` \`${service.url('/rel.zip')}\` ` }));
  service.route('/rel.zip.sha256', { body: 'ABCDEF0123  rel.zip\n', headers: { 'content-type': 'text/plain' } });
  const found = await addon.checkAppUpdate();
  assert.deepEqual(Object.keys(found), ['hasUpdate', 'latestVersion', 'currentVersion', 'releaseUrl', 'releaseMd5']);
  assert.equal(found.releaseUrl, service.url('/rel.zip'));
  assert.equal(found.releaseMd5, 'ABCDEF0123');
});

test('failures carry the function prefix: an untrusted server, an http document address', async () => {
  service.routeJson('/welcome.json', welcome('0.7.5'));
  delete process.env.DROVANE_EXTRA_CA_FILE;
  try {
    await assert.rejects(addon.checkAppUpdate(), (e) => e.code === 'GenericFailure' &&
      e.message.startsWith('Update check failed: '));
  } finally {
    process.env.DROVANE_EXTRA_CA_FILE = service.caFile;
  }
  process.env.DROVANE_WELCOME_API = 'http://127.0.0.1:9/welcome.json';
  try {
    await assert.rejects(addon.initWelcomeMsgCache(),
      { message: 'Failed to init welcome msg cache: Security error: welcome_api must use HTTPS. Got: http://127.0.0.1:9/welcome.json' });
  } finally {
    process.env.DROVANE_WELCOME_API = service.url('/welcome.json');
  }
});

test('the welcome cache: filled by init, has_update recomputed, kept across a failed refresh', async () => {
  service.routeJson('/welcome.json', welcome('9.1.0', { [platform]: 'https://example.invalid/rel.zip' }));
  await addon.initWelcomeMsgCache();
  const cached = addon.getWelcomeMsgCached();
  assert.ok(cached.startsWith('{"release_news":'), cached);
  const doc = JSON.parse(cached);
  assert.deepEqual(Object.keys(doc), ['release_news', 'welcome_news', 'has_update', 'latest_version', 'latest_release']);
  assert.equal(doc.has_update, true);

  service.route('/welcome.json', { status: 500, body: 'down' });
  await assert.rejects(addon.refreshWelcomeMsgCache(), (e) => e.code === 'GenericFailure' &&
    e.message.startsWith('Failed to refresh welcome msg cache: Failed to fetch welcome.json: HTTP 500'));
  assert.equal(addon.getWelcomeMsgCached(), cached);
});

test('clean-up and update refuse a plain node; bad arguments are thrown at once', async () => {
  assert.throws(() => addon.cleanupAppUpdates(), { code: 'GenericFailure', message: 'Update cleanup failed: Failed to get app directory' });
  await assert.rejects(addon.performAppUpdate('http://127.0.0.1:9/rel.zip', ''),
    { message: 'Update execution failed: Security error: Update URL must use HTTPS.' });
  assert.throws(() => addon.performAppUpdate(service.url('/rel.zip')), { code: 'StringExpected' });
});

test('the command-line update prints what it found, then fails without a checksum', async () => {
  service.routeJson('/welcome.json', welcome('9.2.0', { [platform]: service.url('/nosum.zip') }));
  const script = `require(${JSON.stringify(addonDir)}).performAppUpdateCli().then(
    () => console.log('resolved'), (e) => console.log('rejected: ' + e.message));`;
  // The child's requests are served by this process, so it must not block while the child runs.
  const stdout = await new Promise((resolve, reject) => {
    execFile(process.execPath, ['-e', script], { env: process.env }, (error, out) => (error ? reject(error) : resolve(out)));
  });
  const lines = stdout.trim().split('\n');
  assert.match(lines[0], /^Current OS: \S+-\S+$/);
  assert.deepEqual(lines.slice(1), ['Current version: 0.7.5', 'Latest version: 9.2.0',
    'rejected: Update execution failed: No release MD5']);
});
