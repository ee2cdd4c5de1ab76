# Sourced by the desktop test scripts.
# wait_for SECONDS COMMAND [ARGS...]: true as soon as the command succeeds, false after SECONDS.
wait_for() {
  local limit=$1; shift
  for _ in $(seq $((limit * 100))); do "$@" && return 0; sleep 0.01; done
  return 1
}
