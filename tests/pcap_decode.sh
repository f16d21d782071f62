#!/usr/bin/env bash
# Captures of one command from both ends, tarvo --pcap and tarvo-sim --pcap,
# decoded by tshark: the family look-up with its attributes, and the
# request and its answer with their generic-netlink header (family, flags,
# command number) and attributes.
#   pcap_decode.sh TOOLS_DIR TOOL_NAME SCRATCH_DIR
set -euo pipefail
tools=$1 tool=$2 scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch"
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v tshark >/dev/null || fail "tshark is not installed (scripts/install-deps installs it)"

# shellcheck source=tests/sim_capture.sh
source "$(dirname "$0")/sim_capture.sh"
start_capturing_sim

out=$(TARVO_SIM_SOCKET=$scratch/sim.sock "$tools/$tool" --pcap "$scratch/tool.pcap" wlan0 set_channel 6)
[[ $out == "ret: status 0 :end" ]] || fail "tarvo answered: $out"
# The simulator writes its capture up to its stop.
stop_capturing_sim

# One line per message: type, flags, command number, family name and id of
# the controller's attributes, and the bytes of an unknown family's message
# (from its type on: type, flags, sequence, port, genl header, attributes).
# Wireshark's own decoding, even where the family's dissector is installed
# (the test wireshark_dissector judges that one).
decode() {
  tshark --disable-protocol tarvo_test -r "$1" -T fields -E separator='|' -e genl.family_id -e netlink.hdr_flags -e genl.cmd \
    -e genl.ctrl.family_name -e genl.ctrl.family_id -e data.data 2>/dev/null
}
for capture in tool sim; do
  lines=$(decode "$scratch/$capture.pcap") || fail "tshark cannot read the $capture capture"
  echo "== $capture capture"
  echo "$lines"
  # The family look-up: GETFAMILY with the name to the controller (0x10),
  # NEWFAMILY with the family's id back.
  grep -qx '0x10|0x0005||tarvo_test||' <<<"$lines" || fail "$capture: no decoded family look-up"
  family=$(sed -nE 's/^0x10\|0x0000\|\|tarvo_test\|(0x[0-9a-f]+)\|$/\1/p' <<<"$lines")
  [[ -n $family ]] || fail "$capture: no decoded family answer"
  family=0x${family#0x00}
  # The request to that family: command 5 (set_channel), request and ack
  # flags, and the attribute ATTR_SET_CHANNEL (19) holding 6.
  grep -qE "^$family\|0x0005\|5\|\|\|[0-9a-f]*050100000800130006000000\$" <<<"$lines" ||
    fail "$capture: no decoded request"
  # Its answer: command 5 with ATTR_REPLY_STATUS (2) holding 0.
  grep -qE "^$family\|0x0000\|5\|\|\|[0-9a-f]*050100000800020000000000\$" <<<"$lines" ||
    fail "$capture: no decoded answer"
done
echo "both captures decode"
