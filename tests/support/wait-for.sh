# Sourced by the desktop test scripts.
# wait_for SECONDS COMMAND [ARGS...]: true as soon as the command succeeds, false after SECONDS.
# The limit is wall-clock time, however long each try of the command takes.
wait_for() {
  local limit=$1; shift
  local end=$(( ${EPOCHREALTIME/./} + limit * 1000000 ))
  while :; do
    "$@" && return 0
    (( ${EPOCHREALTIME/./} >= end )) && return 1
    sleep 0.01
  done
}

# a11y_bus_up: true once the accessibility (AT-SPI) bus is on the session bus.
a11y_bus_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.a11y.Bus 2>/dev/null | grep -q 'boolean true'
}
