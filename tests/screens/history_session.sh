#!/usr/bin/env bash
# The History tab of the real app inside scripts/desktop-session, read and driven over AT-SPI as a
# screen-reader user would. Each case runs the app with a home of its own.
#   history_session.sh CASE     (APP, KEYBOARD and CLIPBOARD_TOOL come from the environment)
#
#   live_dictation   a dictation made through velmora-keyboard shows at the top of the open tab
#   copy_and_delete  "Copy" fills the clipboard; the Delete key and the context menu each delete
#                    exactly their transcript from the stored history
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/wait-for.sh"
ATSPI="$here/../support/atspi-ui.py"
case_name=$1

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
  done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- window"; ui tree 2>/dev/null | grep -F "showing" | head -60
  echo "--- stored history"; stored_texts
  echo "--- app output"; cat "$work/app.out" "$work/app.err" 2>/dev/null | tail -40
  exit 1
}

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"
prefs="$XDG_CONFIG_HOME/Velmora/Preferences/com.vostrand.VelmoraiOS.sqlite"

# The app in a bundle of its own, so that it launches no helper.
bundle="$work/Velmora.app"
mkdir -p "$bundle/Contents/MacOS"
cp "$APP" "$bundle/Contents/MacOS/VelmoraiOS"
cp "$(dirname "$APP")/../Info.plist" "$bundle/Contents/Info.plist"
app="$bundle/Contents/MacOS/VelmoraiOS"

ui() { /usr/bin/python3 "$ATSPI" "$1" VelmoraiOS "${@:2}"; }

# Runs a few lines of Python with the AT-SPI driver imported as `ui` and the app's accessibles at
# hand; the arguments follow in sys.argv[1:].
atspi_py() {
  local code=$1; shift
  /usr/bin/python3 - "$@" <<PY
import importlib.util, sys
spec = importlib.util.spec_from_file_location("ui", "$ATSPI")
ui = importlib.util.module_from_spec(spec); spec.loader.exec_module(ui)
from gi.repository import Atspi

def nodes():
    for app in ui.applications("VelmoraiOS"):
        for node, _ in ui.walk(app):
            yield node

def cards():
    """The transcript cards on screen, top first: (y, name, node)."""
    found = []
    for node in nodes():
        try:
            if node.get_role_name() != "list item" or "showing" not in ui.states(node):
                continue
            extents = node.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
            found.append((extents.y, extents, node.get_name() or "", node))
        except Exception:
            pass
    found.sort(key=lambda c: c[0])
    return found

def card(name):
    for c in cards():
        if c[2] == name:
            return c
    sys.exit("no card named %r" % name)

$code
PY
}

# The names of the cards on screen, top first, one a line.
card_names() { atspi_py 'print("\n".join(c[2] for c in cards()))'; }
top_card_is() { [[ "$(card_names | head -1)" == "$1" ]]; }
cards_are() { [[ "$(card_names)" == "$1" ]]; }
# Presses the "Copy" button inside the card with this text.
press_copy_in() {
  atspi_py '
_, _, _, node = card(sys.argv[1])
for child, _ in ui.walk(node):
    if child.get_role_name() == "push button" and child.get_name() == "Copy":
        sys.exit(0 if child.get_action_iface().do_action(0) else 1)
sys.exit("no Copy button in the card")' "$1"
}
# Gives the card with this text the keyboard focus.
focus_card() {
  atspi_py '
_, _, _, node = card(sys.argv[1])
sys.exit(0 if node.get_component_iface().grab_focus() else 1)' "$1"
}
# The screen point in the middle of the card with this text: "X Y".
card_centre() {
  atspi_py '
_, e, _, _ = card(sys.argv[1])
print(e.x + e.width // 2, e.y + e.height // 2)' "$1"
}
# Presses the showing menu item with this name (its "Press" action, which need not come first).
press_menu_item() {
  atspi_py '
for node in nodes():
    if node.get_role_name() == "menu item" and node.get_name() == sys.argv[1] and "showing" in ui.states(node):
        action = node.get_action_iface()
        names = [action.get_action_name(i) for i in range(action.get_n_actions())]
        print("menu item actions:", names, file=sys.stderr)
        sys.exit(0 if "Press" in names and action.do_action(names.index("Press")) else 1)
sys.exit("no menu item %r" % sys.argv[1])' "$1"
}
card_focused() {
  atspi_py '
_, _, _, node = card(sys.argv[1])
sys.exit(0 if "focused" in ui.states(node) else 1)' "$1"
}

# The stored history's texts, newest first, one a line.
stored_texts() {
  [[ -f "$prefs" ]] || return 0
  python3 - "$prefs" <<'PY'
import json, sqlite3, sys
row = sqlite3.connect(sys.argv[1]).execute("SELECT value FROM defaults WHERE key='transcriptHistory'").fetchone()
for item in (json.loads(row[0]) if row else []):
    print(item["text"])
PY
}
stored_ids() {
  python3 - "$prefs" <<'PY'
import json, sqlite3, sys
row = sqlite3.connect(sys.argv[1]).execute("SELECT value FROM defaults WHERE key='transcriptHistory'").fetchone()
print(" ".join(item["id"] for item in (json.loads(row[0]) if row else [])))
PY
}
stored_are() { [[ "$(stored_texts)" == "$1" ]]; }

# The app's standard defaults: settings (no hosted cleanup, so the transcript is what was heard,
# cleaned on the machine) and a history of the given texts, newest first, a minute apart.
seed() {
  python3 - "$prefs" "$@" <<'PY'
import json, os, sqlite3, sys, time, uuid
path, texts = sys.argv[1], sys.argv[2:]
os.makedirs(os.path.dirname(path), exist_ok=True)
db = sqlite3.connect(path)
db.execute("CREATE TABLE IF NOT EXISTS defaults(key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value) WITHOUT ROWID")
settings = {"transcriptionEngine": "Apple Speech", "hasCompletedOnboarding": False, "autoSaveToShared": True,
            "keepKeyboardWarm": True, "useAICleanup": False}
db.execute("INSERT OR REPLACE INTO defaults VALUES ('userSettings', 7, ?)", (json.dumps(settings).encode(),))
now = time.time() - 978307200
styles = ["Professional", None, "Shorten", "Friendly"]
items = []
for i, text in enumerate(texts):
    item = {"id": str(uuid.uuid4()).upper(), "text": text, "createdAt": round(now - 3600 * (i + 1))}
    if styles[i % len(styles)]:
        item["rewriteMode"] = styles[i % len(styles)]
    items.append(item)
db.execute("INSERT OR REPLACE INTO defaults VALUES ('transcriptHistory', 7, ?)", (json.dumps(items).encode(),))
db.commit()
PY
}

start_app() {
  [[ -x /usr/libexec/at-spi-bus-launcher ]] || fail "at-spi2-core missing"
  if ! a11y_bus_up; then
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/atspi.log" 2>&1 &
    pids+=($!)
    wait_for 5 a11y_bus_up || fail "no AT-SPI bus"
  fi
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$app" "$@" >"$work/app.out" 2>"$work/app.err" &
  app_pid=$!
  pids+=($app_pid)
  ui wait --role "page tab" --name History --timeout 20 >/dev/null || fail "the window did not come up"
  window=$(xdotool search --sync --limit 1 --pid "$app_pid" --name '^Velmora$' 2>/dev/null | head -1)
  [[ -n "$window" ]] || fail "no window of the app"
  xdotool windowactivate --sync "$window" 2>/dev/null
  # The tabs offer no press action over AT-SPI: focus one and press Space, as a keyboard user does.
  ui focus --role "page tab" --name History || fail "could not focus the History tab"
  xdotool key space
  ui wait --role heading --name History --showing --timeout 5 >/dev/null || fail "the History tab does not show"
}

case "$case_name" in
live_dictation)
  # The app's own sound server with a microphone fed by a sink, as the dictation cases use.
  server="$work/pulse"
  mkdir -p "$server"
  env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$server" HOME="$server" pulseaudio -n --daemonize=no \
    --use-pid-file=no --exit-idle-time=-1 --disallow-exit --log-target=file:"$server/log" \
    -L "module-native-protocol-unix socket=$server/native auth-anonymous=1" \
    -L "module-null-sink sink_name=out rate=48000 channels=1" \
    -L "module-null-sink sink_name=mic_sink rate=48000 channels=1" \
    -L "module-remap-source master=mic_sink.monitor source_name=mic" >/dev/null 2>&1 &
  pids+=($!)
  export PULSE_SERVER="unix:$server/native"
  wait_for 10 pactl info >/dev/null 2>&1 || fail "the private sound server did not start"
  pactl set-default-source mic

  seed "An older transcript" "The oldest transcript"
  start_app
  # The session comes with the activation overlay, which the running app lays over the History tab.
  "$app" velmora://activate || fail "the hand-over of velmora://activate failed"
  wait_for 15 bash -c '"$KEYBOARD" log | grep -qF "✅ Session ACTIVE"' || fail "the session did not become active"
  wait_for 5 cards_are $'An older transcript\nThe oldest transcript' || fail "the stored cards do not show: $(card_names)"

  "$KEYBOARD" watch com.vostrand.VelmoraiOS.recordingStarted com.vostrand.VelmoraiOS.transcriptReady \
    >"$work/answers.txt" &
  pids+=($!)
  wait_for 5 grep -q "^watching" "$work/answers.txt" || fail "the keyboard could not listen"
  answered() { grep -q "com.vostrand.VelmoraiOS.$1" "$work/answers.txt"; }

  sentence="Please send me the quarterly report by Friday afternoon."
  printf '%s\n' "$sentence" >"$work/said.txt"
  text2wave -eval "(voice_cmu_us_slt_arctic_hts)" "$work/said.txt" -o "$work/said_raw.wav" >/dev/null 2>&1 \
    || espeak-ng -v en-us+f2 -w "$work/said_raw.wav" "$sentence"
  sox "$work/said_raw.wav" -r 48000 -c 1 -b 16 -e signed-integer "$work/mic.wav" pad 0.3 0.3

  "$KEYBOARD" post com.vostrand.VelmoraiOS.startDictation
  wait_for 10 answered recordingStarted || fail "no recordingStarted"
  paplay --device=mic_sink "$work/mic.wav"
  "$KEYBOARD" post com.vostrand.VelmoraiOS.stopDictation
  wait_for 15 answered transcriptReady || fail "no transcriptReady"
  said=$("$KEYBOARD" status --json | python3 -c "import json,sys; print(json.load(sys.stdin)['latestTranscript'] or '')")
  [[ -n "$said" ]] || fail "no transcript was saved"

  # Closing the overlay uncovers the tab that stayed open: the new transcript on top, above the older
  # ones, in the same process.
  ui press --name Close --role "push button" --showing || fail "could not close the overlay"
  wait_for 5 top_card_is "$said" || fail "the new transcript is not the top card: $(card_names)"
  expected=$(printf '%s\n%s\n%s' "$said" "An older transcript" "The oldest transcript")
  cards_are "$expected" || fail "cards: $(card_names)"
  stored_are "$expected" || fail "stored: $(stored_texts)"
  kill -0 "$app_pid" || fail "the app is gone"
  echo "ok: said \"$sentence\" → top card \"$said\" while the History tab showed"
  ;;

copy_and_delete)
  seed "First transcript, the newest" "Second — with ünïcode ✓ <b>not bold</b>" "Third transcript" \
    "Fourth transcript" "Fifth transcript, the oldest"
  ids_before=($(stored_ids))
  start_app
  wait_for 5 top_card_is "First transcript, the newest" || fail "the stored cards do not show: $(card_names)"

  # Copy: the whole text goes to the clipboard, and the toast says so for a while.
  press_copy_in "Second — with ünïcode ✓ <b>not bold</b>" || fail "could not press Copy"
  ui wait --name "Copied to clipboard" --showing --timeout 2 >/dev/null || fail "no toast after Copy"
  clip() { [[ "$("$CLIPBOARD_TOOL" clipboard-get)" == "Second — with ünïcode ✓ <b>not bold</b>" ]]; }
  wait_for 5 clip || fail "the clipboard holds: $("$CLIPBOARD_TOOL" clipboard-get)"
  ui gone --name "Copied to clipboard" --showing --timeout 4 || fail "the toast stayed"

  # The Delete key on the focused card.
  focus_card "Third transcript" || fail "could not focus the card"
  wait_for 3 card_focused "Third transcript" || fail "the card did not take the focus"
  xdotool key Delete
  expected=$(printf '%s\n' "First transcript, the newest" "Second — with ünïcode ✓ <b>not bold</b>" \
    "Fourth transcript" "Fifth transcript, the oldest")
  wait_for 5 stored_are "${expected%$'\n'}" || fail "after Delete, stored: $(stored_texts)"

  # The context menu, by a right click on the card.
  read -r x y <<<"$(card_centre "Fourth transcript")"
  xdotool mousemove --sync "$x" "$y" click 3
  ui wait --role "menu item" --name Delete --showing --timeout 5 >/dev/null || fail "no context menu"
  press_menu_item Delete || fail "could not press Delete in the menu"
  expected=$(printf '%s\n' "First transcript, the newest" "Second — with ünïcode ✓ <b>not bold</b>" \
    "Fifth transcript, the oldest")
  wait_for 5 stored_are "${expected%$'\n'}" || fail "after the menu's Delete, stored: $(stored_texts)"
  wait_for 5 cards_are "${expected%$'\n'}" || fail "cards: $(card_names)"

  # Exactly those two went: the others keep their ids, in order.
  ids_after=($(stored_ids))
  [[ "${ids_after[*]}" == "${ids_before[0]} ${ids_before[1]} ${ids_before[4]}" ]] \
    || fail "ids before ${ids_before[*]}, after ${ids_after[*]}"
  echo "ok: Copy filled the clipboard; the Delete key and the menu each deleted their transcript only"
  ;;

*) echo "unknown case $case_name"; exit 2 ;;
esac
