#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12. Idempotent; run as root (or with sudo).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libcurl4-openssl-dev nlohmann-json3-dev libtomlplusplus-dev libyaml-dev libre2-dev
  libutf8proc-dev libsqlite3-dev sqlite3 libspdlog-dev libfmt-dev libgumbo-dev
  unicode-data
  libarchive-dev zlib1g-dev libbz2-dev liblzma-dev libzstd-dev libssl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  bash ripgrep procps clang-format
  zip p7zip-full zstd openssl python3
  chromium clangd clang-19 libfuzzer-19-dev libclang-rt-19-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js 20 with npm may come from another packager; take Debian's only when there is none.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# node-addon-api and node-api-headers come from the lockfile. The install is redone only when the
# lockfile's content changed since the last one (a checkout or merge that merely touches the file
# leaves a working install alone: a reinstall first empties node_modules).
lock_sum=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -d node_modules/node-addon-api ] || [ "$(cat node_modules/.drovane-lock-sha256 2>/dev/null)" != "$lock_sum" ]; then
  npm ci --no-audit --no-fund --loglevel=error
  echo "$lock_sum" > node_modules/.drovane-lock-sha256
fi
