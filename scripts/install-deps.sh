#!/bin/sh
# Installs the Debian packages Korva needs to build and test, when missing,
# and any packages named as arguments (scripts/pictures.sh adds ansilove).
# As root it runs apt-get; otherwise it prints the apt-get line and stops.
set -e
packages="g++ cmake make pkg-config libgtest-dev libgmock-dev libtelnet-dev zlib1g-dev libarchive-dev python3 tmux lrzsz telnet socat strace $*"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "Korva needs these Debian packages:$missing" >&2
  echo "Install them as root with:  apt-get update && apt-get install -y$missing" >&2
  exit 1
fi
echo "Installing:$missing"
# On a fresh machine another apt-get (an unattended upgrade) often holds the
# package lock: apt-get waits for it, up to ten minutes, instead of stopping.
lock_wait=600
echo "(if another apt-get holds the package lock, this waits for it up to $lock_wait seconds)"
apt-get -o DPkg::Lock::Timeout=$lock_wait update -qq
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=$lock_wait install -y -qq $missing >/dev/null
