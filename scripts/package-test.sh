#!/usr/bin/env bash
# Builds the three Debian packages (vorlyn: the plug-in libraries; vorlyn-smtpd; vorlyn-milter)
# from a clean clone of this repository's HEAD, checks them with lintian and their units with
# systemd-analyze. Installs vorlyn-milter alone (only its unit enabled), starts it as its unit
# would (its user and socket group, no capabilities), checks that a member of the socket group
# gets the milter's answer on its socket, that nothing listens on port 25 and that SIGTERM ends
# it within a second; then installs vorlyn-smtpd (loopback only as shipped), starts it as its
# unit would (its own user, its working folder, only the capability to bind port 25, no new
# privileges) without systemd, delivers one message with swaks and checks that the milter's user
# cannot read it; purges all three and checks that the delivered message is still there and
# nothing else is left but the system users and groups. As root (CI) or through sudo.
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

packages=(vorlyn vorlyn-smtpd vorlyn-milter)
domain=package.test
mailbox=user@$domain
left_over=()
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed\|config-files"; then
    left_over+=("$package")
  fi
done
if [ ${#left_over[@]} -gt 0 ]; then
  echo "Purging the packages left by an earlier run: ${left_over[*]}"
  $SUDO apt-get purge -y -qq "${left_over[@]}" >/dev/null
fi
# The mail an earlier run delivered (purge keeps mail).
$SUDO rm -rf "/var/lib/vorlyn/mail/$domain"
$SUDO rmdir /var/lib/vorlyn/mail /var/lib/vorlyn 2>/dev/null || true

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
debs=()
for package in "${packages[@]}"; do
  debs+=("$(ls "${package}"_*.deb)")
done
fail() {
  echo "package-test: $*"
  exit 1
}
# The password hashes are never world-readable, not even between unpack and postinst.
users_entry=$(dpkg-deb -c "${debs[1]}" | awk '$6 == "./etc/vorlyn/users" { print $1 " " $2 }')
[ "$users_entry" = "-rw-r----- root/root" ] || fail "the package holds /etc/vorlyn/users as $users_entry"

install_debs() {
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "$@" >>"$out/install.log" 2>&1 || {
    cat "$out/install.log"
    exit 1
  }
}
wants=/etc/systemd/system/multi-user.target.wants
unit=/lib/systemd/system/vorlyn-smtpd.service
milter_unit=/lib/systemd/system/vorlyn-milter.service
value() { sed -n "s/^$1=//p" "$2" | head -1; }
# Which vorlyn program, if any, listens on TCP port 25.
port25() { $SUDO ss -Hltnp 'sport = :25' | grep -o '"vorlyn[^"]*"' || true; }

# 1. The milter alone, as a site with Postfix installs it: its unit only, nothing on port 25.
install_debs "./${debs[0]}" "./${debs[2]}"
# Where systemd runs, the package has started the service; this test runs it by hand instead.
if [ -d /run/systemd/system ]; then $SUDO systemctl stop vorlyn-milter; fi
[ -L "$wants/vorlyn-milter.service" ] || fail "vorlyn-milter installed its unit but did not enable it"
[ ! -e "$unit" ] && [ ! -L "$wants/vorlyn-smtpd.service" ] && [ ! -e /usr/sbin/vorlyn-smtpd ] || \
  fail "installing vorlyn-milter brought vorlyn-smtpd's server or unit"
$SUDO systemd-analyze verify "$milter_unit"
echo "package-test: vorlyn and vorlyn-milter installed; only vorlyn-milter.service is enabled"

milter_user=$(value User "$milter_unit")
milter_group=$(value Group "$milter_unit")
milter_workdir=$(value WorkingDirectory "$milter_unit")
read -r -a milter_command <<<"$(value ExecStart "$milter_unit")"
socket=$(sed -n 's/^Listen=unix://p' /etc/vorlyn/milter.ini)
[ "$milter_user" = vorlyn-milter ] && [ "$milter_group" = vorlyn-milter ] && [ -n "$socket" ] && \
  [ "$(stat -c '%U %a' "$milter_workdir")" = "vorlyn-milter 700" ] || \
  fail "unexpected unit $milter_unit, milter.ini or working folder $milter_workdir"
# The milter, as its unit runs it: systemd would make its runtime folder.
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
  fail "the installed milter did not make its socket (mode 0660, group $milter_group)"
}
listening=$(port25)
[ -z "$listening" ] || fail "with vorlyn-milter alone, $listening listens on port 25"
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
  fail "a user outside $milter_group reached the milter's socket"
fi
echo "package-test: the installed milter answers on $socket, to members of $milter_group only;" \
  "nothing listens on port 25"
stop_start=$(date +%s%N)
$SUDO kill -TERM "$milter"
wait "$milter"
stop_ms=$(( ($(date +%s%N) - stop_start) / 1000000 ))
trap - EXIT
$SUDO rm -rf "$(dirname "$socket")"
grep -q "vorlyn-milter: stopped" "$milter_log" && [ "$stop_ms" -lt 1000 ] || {
  cat "$milter_log"
  fail "the milter did not stop cleanly within a second ($stop_ms ms)"
}
echo "package-test: the milter stopped on SIGTERM in $stop_ms ms"

# 2. The SMTP server beside it: its own unit, its own user, loopback only as shipped.
install_debs "./${debs[1]}"
if [ -d /run/systemd/system ]; then $SUDO systemctl stop vorlyn-smtpd; fi
[ -L "$wants/vorlyn-smtpd.service" ] || fail "vorlyn-smtpd installed its unit but did not enable it"
$SUDO systemd-analyze verify "$unit" "$milter_unit"
echo "package-test: vorlyn-smtpd installed and enabled; systemd-analyze verify passed"
shipped_listen=$(sed -n 's/^Listen=//p' /etc/vorlyn/smtpd.ini)
[ "$shipped_listen" = 127.0.0.1:25 ] || fail "the shipped smtpd.ini listens on $shipped_listen"
[ "$(stat -c '%a %U %G' /etc/vorlyn/users)" = "640 root vorlyn-smtpd" ] || \
  fail "/etc/vorlyn/users is $(stat -c '%a %U %G' /etc/vorlyn/users)"

user=$(value User "$unit")
workdir=$(value WorkingDirectory "$unit")
read -r -a command <<<"$(value ExecStart "$unit")"
[ "$user" = vorlyn-smtpd ] && [ -n "$workdir" ] && [ -x "${command[0]}" ] || fail "unexpected unit $unit"

# A local domain and a user, and a free loopback port instead of 25.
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
  fail "the installed server did not start"
}
pid=$(pgrep -f -n "^${command[0]}")
owner=$(ps -o user= -p "$pid")
ambient=$(sed -n 's/^CapAmb:[[:space:]]*//p' "/proc/$pid/status")
# CAP_NET_BIND_SERVICE is capability 10: the only bit of the ambient set.
[ "$owner" = "$user" ] && [ "$ambient" = 0000000000000400 ] || \
  fail "the server runs as $owner with ambient capabilities $ambient"

swaks --server "127.0.0.1:$port" --from "$mailbox" --to "$mailbox" \
  --header "Subject: package test" --body "Delivered by the installed server." >"$out/swaks.log"
delivered=$(find "$workdir/mail/$domain/user/new" -type f | head -1)
[ -n "$delivered" ] && grep -q "Delivered by the installed server." "$delivered" && \
  [ "$(stat -c %U "$delivered")" = "$user" ] || {
  cat "$out/swaks.log"
  fail "the message was not delivered"
}
echo "package-test: delivered $delivered"
# The milter's user reads neither the server's mail nor its password hashes nor its folder.
for path in "$delivered" /etc/vorlyn/users "$workdir/daemon.ini"; do
  if $SUDO setpriv --reuid="$milter_user" --regid="$milter_group" --init-groups -- \
    cat "$path" >/dev/null 2>&1; then
    fail "the milter's user $milter_user reads $path"
  fi
done
echo "package-test: the milter's user reads neither the mail nor /etc/vorlyn/users"

$SUDO kill -TERM "$server"
wait "$server"
trap - EXIT
grep -q "vorlyn-smtpd: stopped" "$log" || {
  cat "$log"
  fail "the server did not stop cleanly"
}

# 3. Purge: settings, state and logs go, the delivered mail stays.
DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq vorlyn-smtpd vorlyn-milter vorlyn \
  >"$out/purge.log" 2>&1 || {
  cat "$out/purge.log"
  exit 1
}
grep -q "the delivered mail stays in /var/lib/vorlyn/mail" "$out/purge.log" || {
  cat "$out/purge.log"
  fail "the purge did not say that it keeps the mail"
}
[ -f "$delivered" ] && grep -q "Delivered by the installed server." "$delivered" || \
  fail "the purge removed the delivered message $delivered"
left=()
for path in /etc/vorlyn /var/lib/vorlyn-milter /var/log/vorlyn /var/log/vorlyn-milter \
  /usr/sbin/vorlyn-smtpd /usr/sbin/vorlyn-milter /usr/share/doc/vorlyn /usr/share/doc/vorlyn-smtpd \
  /usr/share/doc/vorlyn-milter /usr/share/vorlyn /etc/logrotate.d/vorlyn-smtpd \
  /etc/logrotate.d/vorlyn-milter "$unit" "$milter_unit" "$wants/vorlyn-smtpd.service" \
  "$wants/vorlyn-milter.service"; do
  [ -e "$path" ] || [ -L "$path" ] && left+=("$path")
done
left+=($(find /var/lib/vorlyn -mindepth 1 -maxdepth 1 ! -name mail))
left+=($(find /usr/lib -maxdepth 3 -path '*/vorlyn' 2>/dev/null))
if dpkg-statoverride --list | grep -q vorlyn; then left+=("a dpkg-statoverride entry"); fi
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "installed\|config-files"; then
    left+=("the dpkg record of $package")
  fi
done
[ ${#left[@]} -eq 0 ] || fail "the purge left ${left[*]}"
echo "package-test: purged; the delivered message is still in $delivered; left behind only that" \
  "mail and the system users '$user', '$milter_user' and group 'vorlyn' (kept, as Debian does)"
$SUDO rm -rf "/var/lib/vorlyn/mail/$domain"
$SUDO rmdir /var/lib/vorlyn/mail /var/lib/vorlyn 2>/dev/null || true
echo "package-test: passed in $(( $(date +%s) - start )) s"
