#!/usr/bin/env bash
# Builds the Debian package from a clean clone of this repository's HEAD, checks it with lintian
# and its unit with systemd-analyze, installs it with apt-get, starts the installed vorlyn-smtpd
# as its unit would (its user, its working folder, only the capability to bind port 25, no new
# privileges) without systemd, delivers one message with swaks, stops it; starts the installed
# vorlyn-milter as its unit would (its user and socket group, no capabilities), checks that a
# member of the socket group gets the milter's answer on its socket and that SIGTERM ends it
# within a second; purges the package and checks that nothing is left but the system user and
# group. As root (CI) or through sudo.
# Usage: scripts/package-test.sh [OUTPUT_FOLDER]   (default build/package)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
out=$(realpath -m "${1:-build/package}")
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

scripts/install-missing.sh dpkg-dev debhelper lintian fakeroot swaks systemd \
  cmake ninja-build pkg-config libasio-dev libc-ares-dev libcpp-httplib-dev libcrypt-dev \
  libhiredis-dev libicu-dev libmilter-dev libsystemd-dev python3

if dpkg-query -W -f='${Status}' vorlyn 2>/dev/null | grep -q "ok installed\|config-files"; then
  echo "Purging the vorlyn package left by an earlier run"
  $SUDO apt-get purge -y -qq vorlyn >/dev/null
fi

rm -rf "$out"
mkdir -p "$out"
git clone --quiet --no-local "$repo" "$out/src/vorlyn"

start=$(date +%s)
(cd "$out/src/vorlyn" &&
  DEB_BUILD_OPTIONS="nocheck parallel=2" dpkg-buildpackage -b -us -uc >"$out/build.log" 2>&1) || {
  tail -40 "$out/build.log"
  echo "package-test: dpkg-buildpackage failed (whole log: $out/build.log)"
  exit 1
}
echo "package-test: dpkg-buildpackage took $(( $(date +%s) - start )) s"

cd "$out/src"
changes=$(ls vorlyn_*.changes)
lintian --fail-on error "$changes" | tee "$out/lintian.txt" || {
  echo "package-test: lintian found errors"
  exit 1
}

deb=$(ls vorlyn_*.deb)
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "./$deb" >"$out/install.log" 2>&1 || {
  cat "$out/install.log"
  exit 1
}
# Where systemd runs, the package has started the service; this test runs it by hand instead.
if [ -d /run/systemd/system ]; then $SUDO systemctl stop vorlyn-smtpd vorlyn-milter; fi

unit=/lib/systemd/system/vorlyn-smtpd.service
milter_unit=/lib/systemd/system/vorlyn-milter.service
$SUDO systemd-analyze verify "$unit" "$milter_unit"
echo "package-test: systemd-analyze verify passed"

value() { sed -n "s/^$1=//p" "${2:-$unit}" | head -1; }
user=$(value User)
workdir=$(value WorkingDirectory)
read -r -a command <<<"$(value ExecStart)"
[ "$user" = vorlyn ] && [ -n "$workdir" ] && [ -x "${command[0]}" ] || {
  echo "package-test: unexpected unit $unit"
  exit 1
}

# A local domain and a user, and a free loopback port instead of 25.
domain=package.test
mailbox=user@$domain
$SUDO sh -c "printf '%s: %s\n' $domain $domain >> /etc/vorlyn/MERCURY.INI"
$SUDO sh -c "printf 'secret\n' | ${command[0]} --hash-password $mailbox >> /etc/vorlyn/users"
$SUDO sed -i 's/^Listen=.*/Listen=127.0.0.1:0/' /etc/vorlyn/smtpd.ini

log="$out/smtpd.stderr"
$SUDO sh -c "cd '$workdir' && umask 027 && exec setpriv --reuid='$user' --regid='$user' \
  --init-groups --inh-caps=-all,+net_bind_service --ambient-caps=-all,+net_bind_service \
  --bounding-set=-all,+net_bind_service --no-new-privs -- ${command[*]}" 2>"$log" &
server=$!
stop_server() {
  if kill -0 "$server" 2>/dev/null; then $SUDO kill -TERM "$server" 2>/dev/null || true; fi
}
trap stop_server EXIT

port=""
for _ in $(seq 100); do
  if [ -s "$workdir/smtpd.ports" ]; then
    port=$(sed -n 's/^127\.0\.0\.1:\([0-9]*\)$/\1/p' "$workdir/smtpd.ports" | head -1)
    [ -n "$port" ] && break
  fi
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || {
  cat "$log"
  echo "package-test: the installed server did not start"
  exit 1
}
pid=$(pgrep -f -n "^${command[0]}")
owner=$(ps -o user= -p "$pid")
ambient=$(sed -n 's/^CapAmb:[[:space:]]*//p' "/proc/$pid/status")
# CAP_NET_BIND_SERVICE is capability 10: the only bit of the ambient set.
[ "$owner" = "$user" ] && [ "$ambient" = 0000000000000400 ] || {
  echo "package-test: the server runs as $owner with ambient capabilities $ambient"
  exit 1
}

swaks --server "127.0.0.1:$port" --from "$mailbox" --to "$mailbox" \
  --header "Subject: package test" --body "Delivered by the installed server." >"$out/swaks.log"
delivered=$(find "$workdir/mail/$domain/user/new" -type f | head -1)
[ -n "$delivered" ] && grep -q "Delivered by the installed server." "$delivered" && \
  [ "$(stat -c %U "$delivered")" = "$user" ] || {
  cat "$out/swaks.log"
  echo "package-test: the message was not delivered"
  exit 1
}
echo "package-test: delivered $delivered"

$SUDO kill -TERM "$server"
wait "$server"
trap - EXIT
grep -q "vorlyn-smtpd: stopped" "$log" || {
  cat "$log"
  echo "package-test: the server did not stop cleanly"
  exit 1
}

# The milter, as its unit runs it: systemd would make its runtime folder.
milter_user=$(value User "$milter_unit")
milter_group=$(value Group "$milter_unit")
milter_workdir=$(value WorkingDirectory "$milter_unit")
read -r -a milter_command <<<"$(value ExecStart "$milter_unit")"
socket=$(sed -n 's/^Listen=unix://p' /etc/vorlyn/milter.ini)
[ "$milter_user" = vorlyn ] && [ "$milter_group" = vorlyn-milter ] && [ -n "$socket" ] || {
  echo "package-test: unexpected unit $milter_unit or milter.ini"
  exit 1
}
$SUDO install -d -o "$milter_user" -g "$milter_group" -m 0750 "$(dirname "$socket")"
milter_log="$out/milter.stderr"
$SUDO sh -c "cd '$milter_workdir' && umask 077 && exec setpriv --reuid='$milter_user' \
  --regid='$milter_group' --init-groups --inh-caps=-all --bounding-set=-all --no-new-privs \
  -- ${milter_command[*]}" 2>"$milter_log" &
milter=$!
stop_milter() {
  if kill -0 "$milter" 2>/dev/null; then $SUDO kill -TERM "$milter" 2>/dev/null || true; fi
  $SUDO rm -rf "$(dirname "$socket")"
}
trap stop_milter EXIT
for _ in $(seq 100); do
  [ -S "$socket" ] && break
  kill -0 "$milter" 2>/dev/null || break
  sleep 0.1
done
[ -S "$socket" ] && [ "$(stat -c '%a %G' "$socket")" = "660 $milter_group" ] || {
  cat "$milter_log"
  echo "package-test: the installed milter did not make its socket (mode 0660, group $milter_group)"
  exit 1
}
# What the mail server's user gets once it joined the group: the answer to the option
# negotiation of protocol 6.
$SUDO setpriv --reuid=nobody --regid=nogroup --groups="$milter_group" -- /usr/bin/python3 - "$socket" <<'PY'
import socket, struct, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(5)
s.connect(sys.argv[1])
body = b"O" + struct.pack(">III", 6, 0x1FF, 0x1FFFFF)
s.sendall(struct.pack(">I", len(body)) + body)
head = s.recv(5, socket.MSG_WAITALL)
if len(head) != 5 or head[4:5] != b"O":
    sys.exit("package-test: the milter did not answer the negotiation: %r" % head)
s.sendall(struct.pack(">I", 1) + b"Q")
PY
# Any other local user is kept out.
if $SUDO setpriv --reuid=nobody --regid=nogroup --clear-groups -- /usr/bin/python3 -c \
  'import socket, sys; socket.socket(socket.AF_UNIX).connect(sys.argv[1])' "$socket" 2>/dev/null; then
  echo "package-test: a user outside $milter_group reached the milter's socket"
  exit 1
fi
echo "package-test: the installed milter answers on $socket, to members of $milter_group only"
stop_start=$(date +%s%N)
$SUDO kill -TERM "$milter"
wait "$milter"
stop_ms=$(( ($(date +%s%N) - stop_start) / 1000000 ))
trap - EXIT
$SUDO rm -rf "$(dirname "$socket")"
grep -q "vorlyn-milter: stopped" "$milter_log" && [ "$stop_ms" -lt 1000 ] || {
  cat "$milter_log"
  echo "package-test: the milter did not stop cleanly within a second ($stop_ms ms)"
  exit 1
}
echo "package-test: the milter stopped on SIGTERM in $stop_ms ms"

DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq vorlyn >>"$out/install.log" 2>&1
left=()
for path in /etc/vorlyn /var/lib/vorlyn /var/log/vorlyn /usr/sbin/vorlyn-smtpd \
  /usr/sbin/vorlyn-milter /usr/share/doc/vorlyn /usr/share/vorlyn /etc/logrotate.d/vorlyn \
  "$unit" "$milter_unit"; do
  [ -e "$path" ] || [ -L "$path" ] && left+=("$path")
done
left+=($(find /usr/lib -maxdepth 3 -path '*/vorlyn' 2>/dev/null))
if dpkg-statoverride --list | grep -q vorlyn; then left+=("a dpkg-statoverride entry"); fi
if dpkg-query -W -f='${Status}' vorlyn 2>/dev/null | grep -q "installed\|config-files"; then
  left+=("the package's dpkg record")
fi
[ ${#left[@]} -eq 0 ] || {
  echo "package-test: the purge left ${left[*]}"
  exit 1
}
echo "package-test: purged; left behind only the system user '$user' and group '$milter_group'" \
  "(kept, as Debian does)"
echo "package-test: passed in $(( $(date +%s) - start )) s"
