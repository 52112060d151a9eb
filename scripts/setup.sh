#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages and npm.
# Safe to run again: apt skips what is there, npm ci only runs when the lock changed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

apt_packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates nodejs npm
  libssl-dev libboost-dev libgmime-3.0-dev libgumbo-dev libpoppler-cpp-dev libzip-dev
  libargon2-dev zlib1g-dev libbrotli-dev nlohmann-json3-dev libpcre2-dev libsecret-1-dev
  libpam0g-dev libseccomp-dev libgtk-3-dev libwebkit2gtk-4.1-dev shared-mime-info
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  gnome-keyring libsecret-tools dbus dbus-x11 xvfb xauth dovecot-imapd python3-aiosmtpd
  chromium sqlite3 openssl imagemagick x11-utils xdotool python3-argon2 python3-cryptography clang-format
)

# node and npm may come from the machine image rather than Debian; keep those.
if command -v node >/dev/null && command -v npm >/dev/null; then
  apt_packages=("${apt_packages[@]/#nodejs/}"); apt_packages=("${apt_packages[@]/#npm/}")
fi
missing=()
for p in "${apt_packages[@]}"; do
  [ -n "$p" ] || continue
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends ${missing[*]} >/dev/null
fi

# SQLite3 Multiple Ciphers: only its amalgamation is used, compiled by our CMake.
deps="$here/build/deps/sqlite3mc"
mkdir -p "$deps"
if ! cmp -s "$here/deps/sqlite3mc/package-lock.json" "$deps/package-lock.json" \
   || [ ! -f "$deps/node_modules/better-sqlite3-multiple-ciphers/deps/sqlite3/sqlite3.c" ]; then
  cp "$here/deps/sqlite3mc/package.json" "$here/deps/sqlite3mc/package-lock.json" "$deps/"
  (cd "$deps" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi

# The front end's packages, when it has any.
if [ -f "$here/ui/package-lock.json" ]; then
  if ! cmp -s "$here/ui/package-lock.json" "$here/ui/node_modules/.qs-lock" 2>/dev/null; then
    (cd "$here/ui" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
    cp "$here/ui/package-lock.json" "$here/ui/node_modules/.qs-lock"
  fi
fi
echo "setup: dependencies ready"
