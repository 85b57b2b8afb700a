#!/usr/bin/env bash
# Runs one request through a session driven from Node, in the current directory:
#   scripts/demo.sh "What does this repository do?"
# Sets up the machine and builds the addon first (both are quick when already done). Providers
# come from the environment (OPENAI_API_KEY with optional OPENAI_BASE_URL and OPENAI_MODEL, or
# ANTHROPIC_AUTH_TOKEN, GEMINI_API_KEY, OPENROUTER_API_KEY) or from ~/.drov/drovane.json.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ "$#" -lt 1 ]; then
  echo 'usage: scripts/demo.sh "request" [--mode build|plan] [--approval read-only|agent|agent-full]' >&2
  exit 2
fi

(
  cd "$root"
  bash scripts/setup.sh >&2
  cmake --preset release >/dev/null
  cmake --build --preset release --target drovane_node -j "$(nproc)" >/dev/null
)

exec node "$root/examples/chat.mjs" "$@"
