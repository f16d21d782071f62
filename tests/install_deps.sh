#!/usr/bin/env bash
# scripts/install-deps against a stand-in package database: a package
# counts as installed only for the architecture asked for (or all), whatever
# else dpkg lists for its name, and the missing ones are named exactly.
#   install_deps.sh SCRIPT SCRATCH_DIR
set -uo pipefail
script=$1 scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/bin"
# The stand-ins: the machine is amd64, the user is not root, and dpkg-query
# answers from $FAKE_DB, lines of "name arch status".
cat > "$scratch/bin/dpkg" <<'STUB'
#!/usr/bin/env bash
case $1 in
  --print-architecture) echo amd64 ;;
  --print-foreign-architectures) echo armhf ;;
esac
STUB
cat > "$scratch/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
name=${!#}
found=1
while read -r n arch status; do
  [[ $n == "$name" ]] || continue
  printf '%s %s\n' "$arch" "$status"
  found=0
done <<<"$FAKE_DB"
exit $found
STUB
printf '#!/bin/sh\necho 1000\n' > "$scratch/bin/id"
printf '#!/bin/sh\necho "apt-get must not run" >&2; exit 99\n' > "$scratch/bin/apt-get"
chmod +x "$scratch/bin"/*

status=0
# case "<db lines>" "<packages asked for>" "<missing expected, or empty>"
case_() {
  local db=$1 asked=$2 expected=$3 out rc
  # shellcheck disable=SC2086
  out=$(FAKE_DB=$db PATH=$scratch/bin:$PATH "$script" $asked 2>&1)
  rc=$?
  if [[ -z $expected ]]; then
    [[ $rc -eq 0 ]] || { echo "FAIL: [$asked] over [$db] exits $rc: $out" >&2; status=1; }
  elif [[ $rc -ne 1 || $out != *"--no-install-recommends $expected"$'\n'* && $out != *"--no-install-recommends $expected" ]]; then
    echo "FAIL: [$asked] over [$db] should name exactly '$expected'; exits $rc: $out" >&2
    status=1
  fi
}

# Every base package installed for amd64; a few also for armhf, listed first
# or last, and one only half installed.
base=$(sed -n '/^packages=(/,/^)/p' "$script" | sed '1d;$d' | tr -s ' \n' '\n' | sed '/^$/d')
db=""
for p in $base; do db+="$p amd64 installed"$'\n'; done
both="libnl-3-dev armhf installed
${db}libnl-genl-3-dev armhf installed"

case_ "$db" "" ""
case_ "$both" "" ""
case_ "$both" "libnl-3-dev:armhf libnl-genl-3-dev:armhf" ""
case_ "$both" "android-liblog-dev:armhf" "android-liblog-dev:armhf"
case_ "${db}extra armhf installed" "extra" "extra"
case_ "${db}extra amd64 half-installed" "extra" "extra"
case_ "${db}extra all installed" "extra extra:armhf" ""
case_ "${db}" "nosuch other:armhf" "nosuch other:armhf"
# Flags in any order and together, beside package names; --help and an
# unknown flag never reach apt.
case_ "${db}" "--fuzz --armhf" "clang libclang-rt-14-dev g++-arm-linux-gnueabihf libnl-3-dev:armhf libnl-genl-3-dev:armhf android-liblog-dev:armhf libssl-dev:armhf nettle-dev:armhf libgtest-dev:armhf qemu-system-arm cpio"
case_ "${db}" "extra --clang --fuzz" "extra clang lld llvm libclang-rt-14-dev"
out=$(FAKE_DB=$db PATH=$scratch/bin:$PATH "$script" --fuzz --help 2>&1)
[[ $? -eq 0 && $out == Usage:* ]] || { echo "FAIL: --help: $out" >&2; status=1; }
out=$(FAKE_DB=$db PATH=$scratch/bin:$PATH "$script" --fuzz --nosuch 2>&1)
[[ $? -eq 2 && $out == *"unknown flag --nosuch"* ]] || { echo "FAIL: an unknown flag: $out" >&2; status=1; }
[[ $status -eq 0 ]] && echo "install-deps judged every case"
exit $status
