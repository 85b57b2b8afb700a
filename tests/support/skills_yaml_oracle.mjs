// What a skill's front matter should read as, computed with npm's js-yaml in the YAML 1.2 core
// schema, for the C++ tests of the skill manifest reader to compare against.
// Usage: node tests/support/skills_yaml_oracle.mjs cases.json
// cases.json holds [{"name": ..., "yaml": ...}]; printed is [{"name", "ok", "manifest"}].
//
// The manifest rules are applied here on their own, to js-yaml's values: text keys take any
// scalar as written (read again in the failsafe schema, where every scalar is its source text),
// null counts as absent and an absent `name` fails; `allowed-tools` is a sequence of non-null
// scalars; the yes/no keys are booleans; `mcp-server` is passed on as its JSON value for the test
// to read with the JSON reader of server entries; every other key keeps its core-schema value.
import { readFileSync } from 'node:fs';
import yaml from 'js-yaml';

const kTextKeys = ['description', 'argument-hint', 'context'];
const kFlagKeys = ['disable-model-invocation', 'user-invocable'];
const kKnown = new Set(['name', 'allowed-tools', 'mcp-server', ...kTextKeys, ...kFlagKeys]);

class Refused extends Error {}

const isScalar = (v) => v === null || ['string', 'number', 'boolean'].includes(typeof v);
const isMapping = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function text(core, failsafe) {
  if (!isScalar(core) || core === null) throw new Refused('not a text');
  return failsafe;
}

export function manifest_of(source) {
  const core = yaml.load(source, { schema: yaml.CORE_SCHEMA });
  const failsafe = yaml.load(source, { schema: yaml.FAILSAFE_SCHEMA });
  if (!isMapping(core)) throw new Refused('not a mapping');
  if (!('name' in core)) throw new Refused('missing name');
  const out = { name: core.name === null ? '' : text(core.name, failsafe.name), other_keys: {} };
  for (const key of kTextKeys) {
    if (core[key] !== undefined && core[key] !== null) out[key] = text(core[key], failsafe[key]);
  }
  const tools = core['allowed-tools'];
  if (tools !== undefined && tools !== null) {
    if (!Array.isArray(tools)) throw new Refused('allowed-tools not a sequence');
    out['allowed-tools'] = tools.map((v, i) => text(v, failsafe['allowed-tools'][i]));
  }
  for (const key of kFlagKeys) {
    if (core[key] === undefined || core[key] === null) continue;
    if (typeof core[key] !== 'boolean') throw new Refused(`${key} not a boolean`);
    out[key] = core[key];
  }
  if (core['mcp-server'] !== undefined && core['mcp-server'] !== null) out['mcp-server'] = core['mcp-server'];
  for (const [key, value] of Object.entries(core)) {
    if (!kKnown.has(key)) out.other_keys[key] = value;
  }
  return out;
}

export function oracle(cases) {
  return cases.map(({ name, yaml: source }) => {
    try {
      return { name, ok: true, manifest: manifest_of(source) };
    } catch (e) {
      if (e instanceof Refused || e instanceof yaml.YAMLException) return { name, ok: false, why: e.message };
      throw e;
    }
  });
}

process.stdout.write(JSON.stringify(oracle(JSON.parse(readFileSync(process.argv[2], 'utf8')))));
