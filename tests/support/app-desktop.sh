# Sourced (after `set -u`) by the desktop cases that run the app inside scripts/desktop-session. It
# gives the case:
#   work          a folder of its own, removed at the end, holding HOME and the XDG folders
#   pids          what the case starts in the background: stopped at the end, together with whatever
#                 still runs from $work (the app and a helper it launched from the case's bundle)
#   fail MESSAGE  prints "FAIL: MESSAGE", then whatever the case's own fail_details prints, and ends
#                 the case
# A case with more to undo at the end defines before_cleanup. APP, KEYBOARD and ATSPI_UI come from
# the environment where a case needs them (ATSPI_UI defaults to the atspi-ui.py next to this file).
source "$(dirname "${BASH_SOURCE[0]}")/wait-for.sh"
ATSPI_UI=${ATSPI_UI:-$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/atspi-ui.py}

work=$(mktemp -d)
pids=()
# any_running PID...: true while one of them runs.
any_running() {
  local pid
  for pid in "$@"; do kill -0 "$pid" 2>/dev/null && return 0; done
  return 1
}
cleanup() {
  declare -F before_cleanup >/dev/null && before_cleanup
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  # Whatever the case started from its bundle (the app, a launched helper) is gone before the next
  # case starts: a helper still quitting would hold the clipboard and the helper's bus name.
  pkill -f "$work/" 2>/dev/null
  for _ in $(seq 50); do
    any_running "${pids[@]}" || pgrep -f "$work/" >/dev/null || break
    sleep 0.1
  done
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
  pkill -9 -f "$work/" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  declare -F fail_details >/dev/null && fail_details
  exit 1
}

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"

# make_bundle [BUNDLE]: the case's own bundle in $bundle and its app in $app, so that what the case
# starts is easy to find and stop. A copy of BUNDLE (with the helper it carries), or else the app
# ($APP) alone, which launches no helper.
make_bundle() {
  bundle="$work/Velmora.app"
  if [[ $# -gt 0 ]]; then
    cp -r "$1" "$bundle"
  else
    mkdir -p "$bundle/Contents/MacOS"
    cp "$APP" "$bundle/Contents/MacOS/VelmoraiOS"
    cp "$(dirname "$APP")/../Info.plist" "$bundle/Contents/Info.plist"
  fi
  app="$bundle/Contents/MacOS/VelmoraiOS"
}
app_pids() { pgrep -f "^$app" ; }
# start_app [URL]: the app in the background, its output in $work/app.out and app.err, its pid in
# app_pid.
start_app() {
  "$app" "$@" >"$work/app.out" 2>"$work/app.err" &
  app_pid=$!
  pids+=($app_pid)
}

# start_a11y_bus SECONDS MESSAGE: the accessibility bus the window is read over (the app must run
# with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1); fails with MESSAGE when it is not up within SECONDS.
start_a11y_bus() {
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/atspi.log" 2>&1 &
  pids+=($!)
  wait_for "$1" a11y_bus_up || fail "$2"
}
# ui COMMAND [MATCH...]: atspi-ui.py on the app's window.
ui() { /usr/bin/python3 "$ATSPI_UI" "$1" VelmoraiOS "${@:2}"; }
# atspi_py CODE [ARG...]: runs the Python CODE with atspi-ui.py imported as `ui`, Atspi, and nodes()
# (every accessible of the app's window) at hand; the arguments follow in sys.argv[1:].
atspi_py() {
  local code=$1; shift
  /usr/bin/python3 - "$@" <<PY
import importlib.util, sys
spec = importlib.util.spec_from_file_location("ui", "$ATSPI_UI")
ui = importlib.util.module_from_spec(spec); spec.loader.exec_module(ui)
from gi.repository import Atspi

def nodes():
    for app in ui.applications("VelmoraiOS"):
        for node, _ in ui.walk(app):
            yield node

$code
PY
}

# watch_shown FILE NAME: in the background, one process follows the accessibles named NAME and writes
# "shown" to FILE as soon as one of them is SHOWING (within a minute). A state that lasts a moment (a
# toast shows for 1.5 s) can fall between two looks that each walk the whole window on a busy
# machine: this one finds the accessibles once (again each second, for ones made anew) and looks at
# their states every 20 ms. FILE holds "ready" once it looks.
watch_shown() {
  atspi_py '
import time
path, name = sys.argv[1], sys.argv[2]
end = time.monotonic() + 60
found, walked = [], 0.0
open(path, "w").write("ready\n")
while time.monotonic() < end:
    if time.monotonic() - walked > 1.0:
        found = [n for n in nodes() if (n.get_name() or "") == name]
        walked = time.monotonic()
    for node in found:
        try:
            if "showing" in ui.states(node):
                open(path, "a").write("shown\n")
                sys.exit(0)
        except Exception:
            pass
    time.sleep(0.02)
' "$1" "$2" >/dev/null 2>&1 &
  pids+=($!)
  wait_for 30 grep -q "^ready" "$1" || fail "could not watch for $2"
}
shown_in() { grep -q "^shown" "$1"; }

# recogniser_loaded: true once the app's live speech recogniser has loaded (or failed to): a dictation
# started before that waits only 2 s for it and is refused, and on a busy machine loading takes longer.
recogniser_loaded() {
  cat "$work"/app*.out "$work"/app*.err 2>/dev/null | grep -qE "Live speech recogniser (ready|unavailable)"
}

# The shared state and the debug log as the keyboard reads them.
status() { "$KEYBOARD" status --json; }
field() { status | python3 -c "import json,sys; v=json.load(sys.stdin)['$1']; print('null' if v is None else v)"; }
field_is() { [[ $(field "$1") == "$2" ]]; }
logged() { "$KEYBOARD" log | grep -qF -- "$1"; }
logged_times() { [[ $("$KEYBOARD" log | grep -cF -- "$1") -ge $2 ]]; }
times_logged() { "$KEYBOARD" log | grep -cF -- "$1"; }

# watch_posts FILE MESSAGE NOTIFICATION...: the keyboard writes each of these notifications it sees,
# with its time, to FILE; fails with MESSAGE when it cannot listen.
watch_posts() {
  local file=$1 message=$2
  shift 2
  "$KEYBOARD" watch "$@" >"$file" &
  pids+=($!)
  wait_for 30 grep -q "^watching" "$file" || fail "$message"
}
# watch_answers NAME...: the app's answers com.vostrand.VelmoraiOS.NAME, with their times, in
# $work/answers.txt.
watch_answers() { watch_posts "$work/answers.txt" "the keyboard could not listen" "${@/#/com.vostrand.VelmoraiOS.}"; }
answered() { grep -c "com.vostrand.VelmoraiOS.$1" "$work/answers.txt"; }
# For wait_for, which runs its command again each time (a $(…) in its arguments would be read once).
has_answer() { [[ $(answered "$1") -ge $2 ]]; }
kb_post() { "$KEYBOARD" post "com.vostrand.VelmoraiOS.$1"; }

# The helper's log ($helper_log, lines "[time] [Helper] TEXT"): how many lines hold TEXT, and whether
# at least N (1) do.
helper_count() { grep -c -F -- "] [Helper] $1" "$helper_log" 2>/dev/null || true; }
helper_logged() { [[ $(helper_count "$1") -ge ${2:-1} ]]; }

# The app's standard defaults.
app_defaults="$XDG_CONFIG_HOME/Velmora/Preferences/com.vostrand.VelmoraiOS.sqlite"
# user_settings KEEP_WARM AI_CLEANUP (each on or off): the settings record, the rest as the app's
# defaults have it.
user_settings() {
  python3 - "$app_defaults" "$1" "$2" <<'PY'
import json, os, sqlite3, sys
path, warm, cleanup = sys.argv[1], sys.argv[2] == "on", sys.argv[3] == "on"
os.makedirs(os.path.dirname(path), exist_ok=True)
db = sqlite3.connect(path)
db.execute("CREATE TABLE IF NOT EXISTS defaults(key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value) WITHOUT ROWID")
record = {"transcriptionEngine": "Apple Speech", "hasCompletedOnboarding": False, "autoSaveToShared": True,
          "keepKeyboardWarm": warm, "useAICleanup": cleanup}
db.execute("INSERT OR REPLACE INTO defaults VALUES ('userSettings', 7, ?)", (json.dumps(record).encode(),))
db.commit()
PY
}
# The stored history's texts, newest first, one a line (nothing before the defaults exist).
stored_texts() {
  [[ -f "$app_defaults" ]] || return 0
  python3 - "$app_defaults" <<'PY'
import json, sqlite3, sys
row = sqlite3.connect(sys.argv[1]).execute("SELECT value FROM defaults WHERE key='transcriptHistory'").fetchone()
for item in (json.loads(row[0]) if row else []):
    print(item["text"])
PY
}

# "velmora" URLs open this bundle's app, as an installed desktop entry makes them do.
register_scheme() {
  mkdir -p "$XDG_DATA_HOME/applications"
  cat >"$XDG_DATA_HOME/applications/velmora-test.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Velmora
Exec=$app %u
MimeType=x-scheme-handler/velmora;
NoDisplay=true
DESKTOP
  xdg-mime default velmora-test.desktop x-scheme-handler/velmora
  [[ $(xdg-mime query default x-scheme-handler/velmora) == velmora-test.desktop ]] || fail "the scheme is not registered"
}

# sound_server [MIC...]: a sound server of the case's own, so that it can be suspended, re-routed and
# killed without touching the session's: an output "out", and for each MIC a microphone of that name
# fed by the sink "MIC_sink". Its pid in server_pid; PULSE_SERVER="unix:$server/native" reaches it.
server="$work/pulse"
sound_server() {
  local modules=() mic
  for mic in "$@"; do
    modules+=(-L "module-null-sink sink_name=${mic}_sink rate=48000 channels=1"
              -L "module-remap-source master=${mic}_sink.monitor source_name=$mic")
  done
  mkdir -p "$server"
  env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$server" HOME="$server" pulseaudio -n --daemonize=no \
    --use-pid-file=no --exit-idle-time=-1 --disallow-exit --log-target=file:"$server/log" \
    -L "module-native-protocol-unix socket=$server/native auth-anonymous=1" \
    -L "module-null-sink sink_name=out rate=48000 channels=1" "${modules[@]}" >/dev/null 2>&1 &
  server_pid=$!
  pids+=($server_pid)
  wait_for 30 env PULSE_SERVER="unix:$server/native" pactl info >/dev/null 2>&1 || fail "the private sound server did not start"
}
# streams_of_app KIND: how many streams of the app's process ($app_pid) the sound server has, of
# KIND "source-outputs" or "sink-inputs".
streams_of_app() {
  pactl list "$1" | python3 -c "
import sys
blocks = sys.stdin.read().split('\n\n')
print(sum(1 for b in blocks if 'application.process.id = \"$app_pid\"' in b))"
}

# speech TEXT FILE: TEXT spoken in a natural voice, as a recording for the microphone.
speech() {
  printf '%s\n' "$1" >"$work/said.txt"
  text2wave -eval "(voice_cmu_us_slt_arctic_hts)" "$work/said.txt" -o "$work/said_raw.wav" >/dev/null 2>&1 \
    || espeak-ng -v en-us+f2 -w "$work/said_raw.wav" "$1"
  sox "$work/said_raw.wav" -r 48000 -c 1 -b 16 -e signed-integer "$2" pad 0.3 0.3
}
