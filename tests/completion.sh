#!/usr/bin/env bash
# Drives the generated bash completion as bash does on a Tab, and checks what
# it offers for partial command lines.
#   completion.sh COMPLETION_FILE
set -uo pipefail
# shellcheck disable=SC1090
source "$1"

status=0
# offers "<command line, the last word partial>" "<expected offers>"
offers() {
  local line=$1 expected=$2 got
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "_${COMP_WORDS[0]//-/_}"
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
  if [[ $got != "$expected" ]]; then
    echo "FAIL: '$line' offers '$got', expected '$expected'" >&2
    status=1
  fi
}

offers "tarvo -" "--debug --help --pcap --version"
offers "tarvo --d" "--debug"
offers "tarvo --pcap /nonexistent/x wlan0 set_m" "set_mac"
offers "tarvo wlan0 get_r" "get_rate get_reg get_rssi get_rx_ok"
offers "tarvo --debug wlan0 set_ch" "set_channel"
offers "tarvo wlan0 lna_" "lna_off lna_on lna_status"
offers "tarvo wlan0 set_reg " "mac phy0 phy1 rf"
offers "tarvo wlan0 get_reg p" "phy0 phy1"
offers "tarvo wlan0 set_reg rf " ""
offers "tarvo wlan0 set_channel " ""
offers "tarvo help sin" "sin_wave"
offers "tarvo he" "help"
offers "tarvoctl --so" "--socket"
offers "tarvoctl -" "--help --json --secret-file --socket --tcp --timeout --version"
offers "tarvoctl --tcp 5000 --secret-file /nonexistent/s --json wlan0 get_m" "get_mac"
offers "tarvoctl --tcp " ""
offers "tarvo-plan --h" "--handset --help"
offers "tarvo-plan plan.yaml --li" "--limits"
offers "tarvo-plan plan.yaml --handset " ""
offers "tarvo-plan --s" "--scan --secret-file --station --store"
offers "tarvo-stats -" "--help --html --json --plan --since --station --store --version"
offers "tarvo-stats --store /nonexistent/s.db --s" "--since --station --store"
offers "tarvo-stats --plan " ""
offers "tarvo-stats --since " ""
offers "tarvo-plan plan.yaml --operator " ""
offers "tarvoctl --socket /nonexistent/x wlan0 tx_" "tx_start tx_stop"
offers "tarvoctl --timeout 5 wlan0 get_reg m" "mac"
offers "tarvoctl --timeout " ""
offers "tarvoctl help get_mac" "get_mac"
offers "tarvod --max" "--max-clients --max-tcp-clients"
offers "tarvod --tcp " ""
offers "tarvo-sim -" "--family --help --pcap --socket --version"
offers "tarvo-sim --family " ""

# Every command word of the list is offered on an empty command word.
read -ra COMP_WORDS <<<"tarvo wlan0"
COMP_WORDS+=("")
COMP_CWORD=2
_tarvo
echo "${#COMPREPLY[@]} command words offered"
[[ ${#COMPREPLY[@]} -eq $2 ]] || { echo "FAIL: expected $2 command words" >&2; status=1; }
exit $status
