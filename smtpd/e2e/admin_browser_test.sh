#!/usr/bin/env bash
# The admin page's browser test: installs playwright-core (npm, major version 1) into a folder
# of the build tree when it is not there yet, then runs admin_browser_test.mjs, which drives
# headless Chromium (/usr/bin/chromium) against vorlyn-smtpd.
# Usage: admin_browser_test.sh --modules DIR --server PATH --libdir DIR --output DIR
# Exit status: 0 passed, 1 failed, 77 skipped (Chromium cannot start).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
modules=""
args=("$@")
while [ $# -gt 0 ]; do
  if [ "$1" = "--modules" ] && [ $# -gt 1 ]; then modules="$2"; shift; fi
  shift
done
if [ -z "$modules" ]; then
  echo "admin_browser_test.sh: --modules DIR is required" >&2
  exit 1
fi
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "FAIL: node and npm are needed; scripts/deps.sh installs them (Debian nodejs, npm)" >&2
  exit 1
fi
node_major="$(node -p 'process.versions.node.split(".")[0]')"
# Releases from 1.59 on need Node.js 20; Debian 12's Node.js is 18.
package="playwright-core@1"
[ "$node_major" -ge 20 ] || package="playwright-core@~1.58.0"
if [ ! -f "$modules/node_modules/playwright-core/package.json" ]; then
  mkdir -p "$modules"
  echo "Installing $package into $modules"
  npm install --no-save --no-package-lock --no-audit --no-fund --prefix "$modules" "$package" >&2
fi
exec node "$here/admin_browser_test.mjs" "${args[@]}"
