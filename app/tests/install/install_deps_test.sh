#!/usr/bin/env bash
# scripts/install-deps and ./run as a user who is not root, with a package missing: with sudo on the
# way, the packages are installed through it; without, one line names them and the command, and
# ./run stops there. Runs as root (it becomes the user "nobody"); skipped otherwise.
#   install_deps_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
if ((EUID != 0)) || ! command -v setpriv >/dev/null; then
  echo "skipped: needs root to run as another user"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy that the user can read wherever the checkout lies: the two commands and the script.
mkdir -p "$work/checkout/scripts" "$work/bin" "$work/no-sudo"
cp "$source_dir/run" "$work/checkout/"
cp "$source_dir/scripts/install-deps" "$work/checkout/scripts/"
# A stand-in for sudo that notes what it was asked to run.
cat >"$work/bin/sudo" <<'SUDO'
#!/bin/sh
echo "sudo $*" >>"${0%/bin/sudo}/sudo.log"
SUDO
# The system's programs without sudo (Debian and Ubuntu keep them all in /usr/bin).
ln -s /usr/bin/* "$work/no-sudo/"
rm -f "$work/no-sudo/sudo"
chmod 755 "$work/bin/sudo"
chmod -R a+rX "$work"
chmod a+w "$work"

as_user() {
  local path=$1
  shift
  (cd "$work/checkout" && setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env -i PATH="$path" HOME="$work" FERROLANTH_DEPS_TEST_PACKAGE=ferrolanth-no-such-package "$@")
}
failed=0
check() {
  if [ "$2" != "$3" ]; then
    echo "FAILED: $1"
    echo "  expected: $3"
    echo "  got:      $2"
    failed=1
  fi
}

status=0
said=$(as_user "$work/no-sudo" ./run 2>&1) || status=$?
check "./run without sudo: its exit status" "$status" 1
check "./run without sudo: what it says" "$said" \
  "install-deps: missing packages; as root, run: apt-get install ferrolanth-no-such-package"

status=0
as_user "$work/bin:$work/no-sudo" scripts/install-deps >/dev/null 2>&1 || status=$?
check "install-deps with sudo: its exit status" "$status" 0
check "install-deps with sudo: what it ran through sudo" "$(cat "$work/sudo.log" 2>/dev/null)" \
  "sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq ferrolanth-no-such-package"
exit "$failed"
