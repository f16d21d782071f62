# Sourced by the capture tests: a tarvo-sim serving $scratch/sim.sock and
# writing its own capture to $scratch/sim.pcap, stopped on exit.
#   start_capturing_sim    starts it and waits for its first line
#   stop_capturing_sim     stops it (its capture is complete once it has)
# Needs $tools, $scratch and a fail function.
sim_pid=
cleanup() { [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null; wait 2>/dev/null || true; }
trap cleanup EXIT
start_capturing_sim() {
  exec 3< <(exec "$tools/tarvo-sim" --socket "$scratch/sim.sock" --pcap "$scratch/sim.pcap")
  sim_pid=$!
  read -r -t 10 -u 3 ready || fail "tarvo-sim did not start"
  echo "$ready"
}
stop_capturing_sim() {
  kill -TERM "$sim_pid"
  wait "$sim_pid" || fail "tarvo-sim did not stop cleanly"
  sim_pid=
}
