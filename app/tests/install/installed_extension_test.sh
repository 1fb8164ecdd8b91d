#!/usr/bin/env bash
# The installed program loads its web process extension: the build is installed into a staging
# folder (DESTDIR) with its configured prefix and library folder (/usr and lib/x86_64-linux-gnu for
# ./test's build), the installed program is started on a display of its own, and its web process
# must map the extension from the installed library folder. Ends what it started by process id.
#   installed_extension_test.sh BUILD_DIR
set -euo pipefail
build_dir=$(realpath "$1")
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"; }
prefix=$(cache CMAKE_INSTALL_PREFIX)
libdir=$(cache CMAKE_INSTALL_LIBDIR)
bindir=$(cache CMAKE_INSTALL_BINDIR)

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -KILL -- "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

DESTDIR="$work/stage" cmake --install "$build_dir" >/dev/null
program="$work/stage$prefix/$bindir/ferrolanth"
extension="$work/stage$prefix/$libdir/ferrolanth/web-extensions/libferrolanth_page_extension.so"
echo "installed: $program, $extension"
[ -x "$program" ] || { echo "FAILED: no installed program at $program"; exit 1; }
[ -f "$extension" ] || { echo "FAILED: no installed extension at $extension"; exit 1; }

# Polls a command until it succeeds or 60 s pass.
wait_for() {
  local deadline=$((SECONDS + 60))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

mkdir -p "$work"/{home,data,cache,config,runtime}
chmod 700 "$work/runtime"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for test -s "$work/display" || { echo "FAILED: Xvfb did not start"; exit 1; }

# In a process group of its own, so that its web processes end with it.
env HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" \
  XDG_RUNTIME_DIR="$work/runtime" DISPLAY=":$(head -n1 "$work/display")" NO_AT_BRIDGE=1 \
  setsid "$program" >"$work/program.log" 2>&1 &
pids+=("-$!")
program_pid=$!

# The parent of process $1, or nothing once it has ended.
parent_of() { sed 's/.*) [A-Z] \([0-9]*\) .*/\1/' "/proc/$1/stat" 2>/dev/null; }

# Whether a web process of the program has the installed extension mapped. With WebKit's sandbox the
# web process is the program's grandchild (through bubblewrap), so every descendant counts.
extension_mapped() {
  local stat pid up
  for stat in /proc/[0-9]*/stat; do
    pid=${stat#/proc/}
    pid=${pid%/stat}
    up=$(parent_of "$pid") || continue
    while [ -n "$up" ] && [ "$up" -gt 1 ] && [ "$up" != "$program_pid" ]; do up=$(parent_of "$up"); done
    [ "$up" = "$program_pid" ] || continue
    grep -qF "$extension" "/proc/$pid/maps" 2>/dev/null && return 0
  done
  kill -0 "$program_pid" 2>/dev/null || { echo "FAILED: the installed program ended"; cat "$work/program.log"; exit 1; }
  return 1
}
if wait_for extension_mapped; then
  echo "the installed program's web process maps $extension"
  exit 0
fi
echo "FAILED: no web process of the installed program mapped $extension within 60 s"
cat "$work/program.log"
exit 1
