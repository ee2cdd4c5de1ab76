# Sourced by the desktop test scripts.
# wait_for SECONDS COMMAND [ARGS...]: true as soon as the command succeeds, false after SECONDS.
# The limit is wall-clock time, however long each try of the command takes. A case waits for an
# event with a generous limit (tens of seconds): on a busy machine everything takes longer, and the
# limit only decides how long a case that is failing anyway takes to say so.
wait_for() {
  local limit=$1; shift
  local end=$(( ${EPOCHREALTIME/./} + limit * 1000000 ))
  while :; do
    "$@" && return 0
    (( ${EPOCHREALTIME/./} >= end )) && return 1
    sleep 0.01
  done
}

# How long a case waits for the speech engine to load and for a recognition to end: both are
# computation, which a machine loaded with other work slows down many times over.
speech_limit=180

# a11y_bus_up: true once the accessibility (AT-SPI) bus is on the session bus.
a11y_bus_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.a11y.Bus 2>/dev/null | grep -q 'boolean true'
}

# banner_gone PID: true while the helper with this pid shows no launch banner (its window "Velmora").
banner_gone() { ! xdotool search --all --onlyvisible --pid "$1" --name '^Velmora$' 2>/dev/null | grep -q .; }
# watch_banner PID FILE: in the background, writes "gone" to FILE once the helper with this pid has
# shown its launch banner and taken it away again ("never" when none shows within a minute). Started
# right after the helper: on a busy machine the banner may map late, after the case's next step.
watch_banner() {
  (
    end=$(( ${EPOCHREALTIME/./} + 60000000 ))
    until ! banner_gone "$1"; do
      (( ${EPOCHREALTIME/./} < end )) || { echo never >"$2"; exit 0; }
      kill -0 "$1" 2>/dev/null || exit 0
      sleep 0.05
    done
    until banner_gone "$1"; do sleep 0.05; done
    echo gone >"$2"
  ) >/dev/null 2>&1 &
}

# beat_gaps FILE SECONDS: samples the JSON file's "heartbeat" (seconds since 1970, written by the
# program under test) for SECONDS and prints each step between two new values, on the program's own
# clock. A step is only printed when the samples around it were taken less than a second apart, so a
# sampler held up by a busy machine cannot miss a value and report a double step. The last line is
# "values N", the number of different values seen.
beat_gaps() {
  python3 - "$1" "$2" <<'PY'
import re, sys, time
path, span = sys.argv[1], float(sys.argv[2])
end = time.monotonic() + span
last_value, last_seen, values = None, None, 0
while time.monotonic() < end:
    try:
        m = re.search(r'"heartbeat":\s*([0-9.]+)', open(path).read())
    except OSError:
        m = None
    now = time.monotonic()
    # The file is rewritten in place: a read may catch it empty, which tells nothing.
    if m:
        value = float(m.group(1))
        if value != last_value:
            values += 1
            if last_value is not None and last_seen is not None and now - last_seen < 1.0:
                print("%.3f" % (value - last_value), flush=True)
            last_value = value
        last_seen = now
    time.sleep(0.1)
print("values %d" % values, flush=True)
PY
}
