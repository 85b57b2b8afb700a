// What npm's semver says of a list of version texts, for the differential test of the version
// comparison. Usage: node tests/support/semver_oracle.mjs < versions.json
// Input: a JSON array of texts. Output: {"valid": [bool, ...], "order": [[-1|0|1|null, ...], ...]}
// where valid[i] is whether semver reads text i strictly, and order[i][j] is
// semver.compareBuild(text i, text j) when both are valid (precedence, then build metadata).
import { readFileSync } from 'node:fs';
import semver from 'semver';

const texts = JSON.parse(readFileSync(0, 'utf8'));
const parsed = texts.map((t) => semver.parse(t, { loose: false }));
const valid = parsed.map((p) => p !== null);
const order = parsed.map((a) => parsed.map((b) => (a && b ? semver.compareBuild(a, b) : null)));
process.stdout.write(JSON.stringify({ valid, order }));
