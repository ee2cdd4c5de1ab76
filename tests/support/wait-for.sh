# Sourced by the desktop test scripts.
# wait_for SECONDS COMMAND [ARGS...]: true as soon as the command succeeds, false after SECONDS.
wait_for() {
  local limit=$1; shift
  for _ in $(seq $((limit * 100))); do "$@" && return 0; sleep 0.01; done
  return 1
}

# a11y_bus_up: true once the accessibility (AT-SPI) bus is on the session bus.
a11y_bus_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.a11y.Bus 2>/dev/null | grep -q 'boolean true'
}
