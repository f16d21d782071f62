# What the kernel-module jobs (scripts/test-kernel, scripts/test-debug-kernel)
# share: busybox, the guest's tests, the files they need, the console's
# filter. Sourced with $top, $deb_arch and $build (the programs' build tree)
# set.

# Busybox of the architecture, downloaded and unpacked, never installed;
# prints its path.
kernel_job_busybox() {
  local cache=$top/build/vm-cache/busybox-$deb_arch
  if [[ ! -x $cache/bin/busybox ]]; then
    rm -rf "$cache.tmp"
    mkdir -p "$cache.tmp"
    (cd "$cache.tmp" && apt-get -q download -o APT::Sandbox::User=root "busybox-static:$deb_arch" >&2)
    dpkg-deb -x "$cache.tmp"/*.deb "$cache.tmp/root"
    rm -rf "$cache"
    mv "$cache.tmp/root" "$cache"
    rm -rf "$cache.tmp"
  fi
  echo "$cache/bin/busybox"
}

# Usage: kernel_job_tests MODULE
# Prints the guest's shell for the tests against MODULE: loads it, runs the
# integration tests, the structured path's tests and the comparison with the
# simulator, the main job's session through tarvod and tarvoctl, and the
# tool once the module is gone. Leaves the module unloaded and $status
# non-zero on a failure, and ends without exiting, so that a job may add
# its own steps.
kernel_job_tests() {
  local module=$1 tools=$build/tools log session
  log=$(sed -n 's/^#define TARVO_RESULT_LOG "\(.*\)"$/\1/p' "$build/src/generated/tarvo_build_config.h")
  # The main job's commands, as scripts/demo sends them.
  session=$(sed -n '/^done <<.COMMANDS.$/,/^COMMANDS$/p' "$top/scripts/demo" | sed '1d;$d')
  cat <<GUEST
mkdir -p '$build/tests/scratch' '$(dirname "$log")'
export GTEST_COLOR=no TARVO_TEST_MODULE='$module'
status=0
step() { echo "== \$1: \$((\$(date +%s) - t0))s"; }
t0=\$(date +%s)
insmod '$module' || { echo '== FAILED: insmod'; exit 1; }
grep -q tarvo_test /proc/modules && echo '== module loaded'
for program in '$build/tests/integration_test' '$build/tests/structured_test' '$build/tests/driver_conformance_test'; do
  echo "== \$program"
  "\$program" || { echo "== FAILED: \$program"; status=1; }
done
step "tests done"

echo '== the main job on the kernel module'
rmmod tarvo_test 2>/dev/null; insmod '$module'
PATH='$tools':\$PATH '$tools/tarvod' --socket /tmp/tarvod.sock --library '$build/src/libtarvo.so.1' > /tmp/tarvod.out 2>&1 &
daemon=\$!
n=0; while [ ! -S /tmp/tarvod.sock ] && [ \$n -lt 100 ]; do sleep 0.1; n=\$((n + 1)); done
head -n1 /tmp/tarvod.out
while read -r command; do
  echo "> \$command"
  '$tools/tarvoctl' --socket /tmp/tarvod.sock \$command || { echo "== FAILED: \$command"; status=1; }
  echo "  result log: \$(tr '\n\t' '| ' < '$log')"
done <<'SESSION'
$session
SESSION
kill \$daemon; wait \$daemon
step "session done"

echo '== without the module'
rmmod tarvo_test || status=1
TARVO_SIM_SOCKET= '$tools/tarvo' wlan0 start
got=\$?
[ \$got -eq 4 ] || { echo "== FAILED: tarvo exited \$got without the family"; status=1; }
GUEST
}

# The files the guest's tests need (with the module's path as $1).
kernel_job_files() {
  local tools=$build/tools
  printf '%s\n' "$build/tests/integration_test" "$build/tests/structured_test" "$build/tests/driver_conformance_test" \
    "$build/src" "$tools/tarvo" "$tools/tarvo-sim" "$tools/tarvod" "$tools/tarvoctl" "$build/tests/fake-bin" \
    "$build/tests/libtarvo_fake_library.so" "$build/tests/listings" "$top/tests/data" "$1"
}

# Usage: kernel_job_filter CONSOLE_LOG
# The console without the terminal's control sequences and carriage
# returns, and without what no reader needs: the firmware's banner, the
# test framework's per-test start and success lines and separators, and
# blank lines. Everything else stays: the job's own lines, the results with
# failures' details and skips' reasons, the session's answers, the
# programs' messages and the kernel's.
kernel_job_filter() {
  sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\x1b[A-Za-z]//g; s/\r$//' "$1" |
    grep -vE '^(SeaBIOS |Booting from ROM|Running main\(\) from |\[ RUN      \]|\[       OK \]|\[----------\]|[[:space:]]*$)' || true
}
