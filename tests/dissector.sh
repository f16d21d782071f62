#!/usr/bin/env bash
# The Wireshark dissector of the test family, loaded into tshark: every row
# of the command list is in it, and captures of tarvo --pcap (and of
# tarvo-sim --pcap) against tarvo-sim decode with the command's and the
# attributes' names and values, the status words and the errno of a refused
# request.
#   dissector.sh TOOLS_DIR TOOL_NAME DISSECTOR COMMAND_LIST SCRATCH_DIR
set -euo pipefail
tools=$1 tool=$2 lua=$3 list=$4 scratch=$5
rm -rf "$scratch"
mkdir -p "$scratch"
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v tshark >/dev/null || fail "tshark is not installed (scripts/install-deps installs it)"
[[ -f $lua ]] || fail "no dissector at $lua"

# The rows, read here apart from the build: the texts and the byte policies'
# commas taken out first, then word, number and the two attributes' names
# and numbers.
declare -A number_of=()
rows=0
while IFS= read -r row; do
  IFS='|' read -r word number attr anum attr2 anum2 < <(
    sed -E 's/"([^"\\]|\\.)*"/T/g; s/BYTES\(([0-9]+), /BYTES(\1-/g; s/^TARVO_COMMAND\((.*)\)$/\1/; s/, /|/g' <<<"$row" | cut -d'|' -f1,4,10,11,13,14)
  rows=$((rows + 1))
  number_of[$word]=$number
  grep -qF "  [$number] = { word = \"$word\"," "$lua" || fail "the dissector has no row for $word ($number)"
  for a in "$attr:$anum" "$attr2:$anum2"; do
    [[ $a == 0:0 ]] && continue
    grep -qF "  [${a#*:}] = { name = \"${a%%:*}\"," "$lua" || fail "the dissector does not know ${a%%:*} of $word"
    grep -qE "^  \[$number\] = \{ .*attrs = \{ ([0-9]+, )*${a#*:}(, [0-9]+)* \} \},\$" "$lua" ||
      fail "the dissector's row of $word does not carry ${a%%:*}"
  done
done < <(grep '^TARVO_COMMAND(' "$list")
[[ $rows -gt 0 ]] || fail "no rows in $list"
entries=$(sed -n '/^local commands = {$/,/^}$/p' "$lua" | grep -c '^  \[')
[[ $entries -eq $rows ]] || fail "the dissector has $entries commands, the list $rows"
echo "all $rows rows of the command list are in the dissector"

# shellcheck source=tests/sim_capture.sh
source "$(dirname "$0")/sim_capture.sh"
start_capturing_sim
run() {
  local capture=$1 expected=$2 out
  shift 2
  out=$(TARVO_SIM_SOCKET=$scratch/sim.sock "$tools/$tool" --pcap "$scratch/$capture.pcap" wlan0 "$@") || true
  [[ $out == "$expected" ]] || fail "tarvo $* answered: $out"
}
# Before start the radio refuses to transmit: a status word that says so.
run refused "ret: status 1 :end" tx_start
run set_reg "ret: status 0 :end" set_reg mac 0x1234 0x12345678
run get_reg $'reg values is :\n0x12345678\t0x00000000\t0x00000000\t' get_reg mac 0x1234 3
run set_mac "ret: status 0 :end" set_mac 00:22:33:44:55:66
run error "ret: driver error -2 (No such file or directory) :end" get_debug nope
stop_capturing_sim

# Each capture decoded once: the summary line of every frame, its Info column
# as "info: TEXT", and the tree of every message, each line without its
# indent; name resolution off, so that a MAC address shows as such.
expect() {
  local capture=$1 text
  shift
  text=$(tshark -n -P -V -X "lua_script:$lua" -r "$scratch/$capture.pcap" 2>/dev/null |
         sed -E 's/^ *[0-9]+ +[0-9.]+ .* tarvo_test [0-9]+ (.*)$/info: \1/; s/^ +//') ||
    fail "tshark cannot read the $capture capture"
  echo "== $capture"
  grep '^info: ' <<<"$text" || true
  for line in "$@"; do
    grep -qxF -- "$line" <<<"$text" || { echo "$text" >&2; fail "$capture: no line '$line'"; }
  done
}

reg=${number_of[get_reg]}
expect get_reg "info: get_reg request: mac 0x1234 3" "info: get_reg answer: 0x12345678 0x00000000 0x00000000" \
  "info: get_reg acknowledged" "Command: get_reg ($reg)" \
  "Attribute: ATTR_GET_REG_LEN (25): 12 (the answer's length)" "ATTR_GET_REG_LEN: 12" \
  "Attribute: ATTR_GET_REG (26): mac 0x1234 3" "Register space: mac (0)" "Register offset: 0x00001234" \
  "Register count: 3" \
  "Attribute: ATTR_REPLY_DATA (3): 0x12345678 0x00000000 0x00000000" "Register value: 0x12345678" \
  "[Answers the command: get_reg ($reg)]"
# The fields by name, for display filters and -T fields: the request and
# then the answer.
fields=$(tshark -n -X "lua_script:$lua" -r "$scratch/get_reg.pcap" -Y "tarvo_test.cmd == $reg" -T fields \
  -E separator='|' -e tarvo_test.get_reg_len -e tarvo_test.reg.space -e tarvo_test.reg.offset \
  -e tarvo_test.reg.count -e tarvo_test.reg_values 2>/dev/null)
[[ $fields == $'12|0|0x00001234|3|\n||||0x12345678,0x00000000,0x00000000' ]] || fail "get_reg's fields: $fields"

expect set_reg "info: set_reg request: mac 0x1234 0x12345678" "info: set_reg answer: status 0" \
  "Register value: 0x12345678" "Status word: 0 (OK, done)"
expect set_mac "info: set_mac request: 00:22:33:44:55:66" "info: set_mac answer: status 0" \
  "Command: set_mac (${number_of[set_mac]})" "Attribute: ATTR_SET_MAC (22): 00:22:33:44:55:66" \
  "MAC address: 00:22:33:44:55:66"
expect refused "info: tx_start request" "info: tx_start answer: status 1 (refused)" \
  "Status word: 1 (NOT_STARTED, refused: the radio did not do it)"
# The refused request: its netlink error answer names the errno and the
# command, and shows the request that it carries back.
expect error "info: get_debug request: nope" "info: get_debug refused: -ENOENT (No such file or directory)" \
  "Answers the command: get_debug (${number_of[get_debug]})" \
  "Error: -ENOENT (No such file or directory) (-2)" "The request as received" \
  "Attribute: ATTR_GET_DEBUG (29): nope" "Debug value name: nope"

# The simulator's own capture of all of them.
expect sim "info: get_reg request: mac 0x1234 3" "info: get_reg answer: 0x12345678 0x00000000 0x00000000" \
  "info: get_debug refused: -ENOENT (No such file or directory)"
echo "the captures decode with the dissector"
