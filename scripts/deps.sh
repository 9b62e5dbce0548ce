#!/usr/bin/env bash
# Installs the Debian packages the project needs, when any is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ gcc pkg-config
  libicu-dev            # code pages, upper-casing, MIME character sets
  libgtest-dev libgmock-dev libbenchmark-dev
  libc6-dev-i386        # checks the 32-bit layout of the binary interface
  clang libclang-rt-14-dev  # libFuzzer and clang's sanitizer runtimes for the fuzz targets
  libasio-dev           # sockets with deadlines: orvik.so and vorlyn-smtpd (header-only Asio)
  libc-ares-dev         # dravix.so: DNS blocklist lookups
  libhiredis-dev        # velmar.so: the Redis client in Debian (redis-plus-plus is not in Debian 12)
  libssl-dev            # velmar.so: HMAC-SHA-256 of each shared addition (OpenSSL's libcrypto)
  redis-server          # velmar tests and benchmark: private Redis instances on loopback
  dnsmasq-base          # dravix tests and benchmark: a DNS server on loopback (no system service)
  rbldnsd               # DNS-list end-to-end tests: list zones served on loopback
  libcrypt-dev          # vorlyn-smtpd's password hashes (yescrypt, SHA-512) through crypt_r
  python3               # end-to-end tests of vorlyn-smtpd and its load benchmark
  valgrind              # bench/run: instructions per session (callgrind counts them exactly)
  swaks                 # the SMTP client of the end-to-end tests and the README's first session
  libcpp-httplib-dev    # the HTTP client of the admin page's tests
  libsystemd-dev        # vorlyn-smtpd tells systemd it is ready (sd_notify); the system's own library
  chromium              # the admin page's browser test (headless)
  fonts-liberation      # Arial's metrics, so the dialog's texts fit its rectangles in Chromium
  postfix               # a real mail server as test peer and benchmark baseline (private instances)
  nlohmann-json3-dev    # the admin page's JSON: a maintained, header-only encoder with full escaping
  libmilter-dev         # vorlyn-milter: the milter library that Postfix and Sendmail speak to (protocol 6)
)
# Postfix with "No configuration": the package sets up no system mail service; tests start
# private instances with configurations of their own.
if command -v debconf-set-selections >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "postfix postfix/main_mailer_type select No configuration" | $SUDO debconf-set-selections
fi
# The browser test runs playwright-core under Node.js; a machine that has node already (from
# another source) keeps it, since Debian's npm would conflict with it.
if ! command -v node >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

"$(dirname "$0")/install-missing.sh" "${packages[@]}"
