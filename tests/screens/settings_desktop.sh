#!/usr/bin/env bash
# The Settings tab of the real app, read and driven over AT-SPI inside scripts/desktop-session.
#   settings_desktop.sh CASE     (APP, HELPER, KEYBOARD, TOOL, ATSPI_UI, ARTIFACTS from the environment)
#
#   hotkey     "Custom combo" + "Save" in the window: the shared keys, one hotkeyChanged post, the running
#              helper dictates on Control+Shift+Space and no longer on Fn; then back to "Fn key".
#   prefs      the AI cleanup switch rewrites prefs.json, off and on again.
#   debug_log  a line another process appends shows on the open debug log screen.
set -u
case_name=$1
: "${APP:?}" "${HELPER:?}" "${KEYBOARD:?}" "${TOOL:?}" "${ATSPI_UI:?}" "${ARTIFACTS:?}"
[[ -n "${DISPLAY:-}" && -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]] || { echo "needs scripts/desktop-session"; exit 1; }
mkdir -p "$ARTIFACTS"
source "$(dirname "$0")/../support/app-desktop.sh"

before_cleanup() { xdotool keyup space shift ctrl Control_R 2>/dev/null; }
fail_details() {
  "$TOOL" screenshot "$ARTIFACTS/settings-$case_name.png" 2>/dev/null && echo "screenshot: $ARTIFACTS/settings-$case_name.png"
  echo "--- app output"; cat "$work/app.err" 2>/dev/null | tail -30
  [[ -f "${helper_log:-}" ]] && { echo "--- helper.log"; tail -40 "$helper_log"; }
}

folder=$("$TOOL" shared-folder)
helper_log="$folder/helper.log"
suite_db="$XDG_DATA_HOME/Velmora/Group Containers/group.com.vostrand.VelmoraMac.shared/Library/Preferences/group.com.vostrand.VelmoraMac.shared.sqlite"

# The app in a bundle of its own, without a helper inside (the case starts the helper itself).
make_bundle

press() { ui press "$@" >/dev/null || fail "could not press: $*"; }

# Clicks the middle of the page tab named $1 with the pointer (a tab offers no press action).
click_tab() {
  local xy
  xy=$(atspi_py '
for node in nodes():
    if node.get_role_name() == "page tab" and node.get_name() == sys.argv[1]:
        box = node.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
        print(box.x + box.width // 2, box.y + box.height // 2)
        sys.exit(0)
sys.exit(1)' "$1") || fail "no tab $1"
  xdotool mousemove $xy click 1
}

# The app, with its Settings tab open.
open_settings() {
  start_a11y_bus 30 "no AT-SPI bus"
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 start_app
  ui wait --role "page tab" --name Settings --timeout 30 >/dev/null || fail "the window did not come up"
  click_tab Settings
  ui wait --name "Dictation Hotkey" --showing --timeout 30 >/dev/null || fail "the Settings tab did not show"
}

# One binding key of the shared suite as Python prints it ("None" when absent).
suite_value() {
  python3 - "$suite_db" "$1" <<'PY'
import sqlite3, sys
db = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True, timeout=5)
row = db.execute("SELECT value FROM defaults WHERE key = ?", (sys.argv[2],)).fetchone()
print(None if row is None else (row[0].decode() if isinstance(row[0], bytes) else row[0]))
PY
}
expect_key() {
  local actual; actual=$(suite_value "$1")
  [[ "$actual" == "$2" ]] || fail "$1 is '$actual', expected '$2'"
}
# Appends a line to the shared debug log from this (another) process, in one write transaction.
append_log_line() {
  python3 - "$suite_db" "$1" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=10, isolation_level=None)
db.execute("BEGIN IMMEDIATE")
row = db.execute("SELECT value FROM defaults WHERE key = 'debugLog'").fetchone()
log = row[0] if row and isinstance(row[0], str) else ""
db.execute("INSERT OR REPLACE INTO defaults VALUES ('debugLog', 5, ?)", (log + "[12:00:00 PM] " + sys.argv[2] + "\n",))
db.execute("COMMIT")
import time
print("%.6f" % time.time())
PY
}
posts() { grep -c "com.vostrand.VelmoraMac.hotkeyChanged" "$work/posts.txt" 2>/dev/null || true; }
has_posts() { [[ $(posts) -ge $1 ]]; }

choose_hotkey() {
  press --role "push button" --name "Dictation Hotkey"
  ui wait --role "radio button" --name "$1" --showing --timeout 30 >/dev/null || fail "the hotkey sheet did not open"
  press --role "radio button" --name "$1"
  press --role "push button" --name Save
  ui gone --role "radio button" --name "$1" --showing --timeout 30 || fail "the sheet stayed open after Save"
}

case "$case_name" in
hotkey)
  : "${VELMORA_VMIC_SINK:?needs the virtual microphone of scripts/desktop-session}"
  # The helper runs with the Fn key (Right Control here) before anything is chosen.
  "$TOOL" set-hotkey fn || fail "set-hotkey"
  "$HELPER" >"$ARTIFACTS/settings-helper.stderr" 2>&1 &
  pids+=($!)
  wait_for 30 helper_logged "applicationDidFinishLaunching DONE" || fail "the helper did not launch"
  speech_ready() { helper_logged "✅ Speech engine ready" || helper_logged "🔴 Speech engine initialization failed"; }
  wait_for $speech_limit speech_ready || fail "the speech engine never came up"
  helper_logged "✅ Speech engine ready" || fail "no speech engine"

  watch_posts "$work/posts.txt" "could not watch the notification" com.vostrand.VelmoraMac.hotkeyChanged

  open_settings
  ui find --role "push button" --name "Dictation Hotkey" --description Fn >/dev/null \
    || fail "the row does not show Fn: $(ui find --role 'push button' --name 'Dictation Hotkey')"

  # Choosing a row and dismissing the sheet stores and posts nothing.
  press --role "push button" --name "Dictation Hotkey"
  ui wait --role "radio button" --name "Custom combo" --showing --timeout 30 >/dev/null || fail "the hotkey sheet did not open"
  press --role "radio button" --name "Custom combo"
  xdotool key Escape
  ui gone --role "radio button" --name "Custom combo" --showing --timeout 30 || fail "Escape did not close the sheet"
  ui find --role "push button" --name "Dictation Hotkey" --description Fn >/dev/null || fail "dismissed choice shown"
  expect_key globalHotkeyMode fn
  sleep 0.5
  [[ $(posts) == 0 ]] || fail "a dismissed sheet posted"

  choose_hotkey "Custom combo"
  expect_key globalHotkeyMode custom
  expect_key globalHotkeyKeyCode 49
  expect_key globalHotkeyModifiers 768
  expect_key globalHotkeyDescription "⌘⇧Space"
  ui find --role "push button" --name "Dictation Hotkey" --description "Control+Shift+Space" >/dev/null || fail "row not Control+Shift+Space"
  wait_for 30 has_posts 1 || fail "no hotkeyChanged post"
  wait_for 30 helper_logged "hotkey-changed darwin notification — reloading binding" || fail "the helper did not reload"
  sleep 0.5
  [[ $(posts) == 1 ]] || fail "$(posts) posts for one Save"

  # The helper dictates on Control+Shift+Space held through XTest.
  espeak-ng -v en-us+f2 -w "$work/out.wav" "Please send me the report by Friday." || fail "espeak-ng"
  sox "$work/out.wav" -r 16000 -c 1 -b 16 -e signed-integer "$work/in.wav" pad 0.3 0.3 || fail "sox"
  presses=$(helper_count "Hotkey PRESS")
  xdotool keydown ctrl+shift+space
  wait_for 30 helper_logged "🎙 Audio engine started" || fail "Control+Shift+Space did not start a recording"
  paplay --device="$VELMORA_VMIC_SINK" "$work/in.wav" || fail "paplay"
  sleep 0.8
  xdotool keyup space shift ctrl
  wait_for $speech_limit helper_logged "Final transcript captured" || fail "no final transcript"
  echo "heard: $(grep -o '🧠 Whisper result (.*' "$helper_log" | tail -1)"
  [[ $(helper_count "Hotkey PRESS") == $((presses + 1)) ]] || fail "not one press for the combination"

  # Fn (Right Control) no longer starts one.
  xdotool keydown Control_R; sleep 0.5; xdotool keyup Control_R; sleep 0.5
  [[ $(helper_count "Hotkey PRESS") == $((presses + 1)) ]] || fail "Fn still starts a dictation"

  # Back to the Fn key: two keys written, the combination's numbers kept; the helper follows.
  choose_hotkey "Fn key"
  expect_key globalHotkeyMode fn
  expect_key globalHotkeyDescription Fn
  expect_key globalHotkeyKeyCode 49
  expect_key globalHotkeyModifiers 768
  ui find --role "push button" --name "Dictation Hotkey" --description Fn >/dev/null || fail "row not Fn"
  wait_for 30 has_posts 2 || fail "no second post"
  wait_for 30 helper_logged "hotkey-changed darwin notification — reloading binding" 2 || fail "no second reload"
  xdotool keydown ctrl+shift+space; sleep 0.5; xdotool keyup space shift ctrl; sleep 0.5
  [[ $(helper_count "Hotkey PRESS") == $((presses + 1)) ]] || fail "the combination still acts in Fn mode"
  xdotool keydown Control_R
  wait_for 30 helper_logged "Hotkey PRESS" $((presses + 2)) || fail "Fn does not start a dictation"
  xdotool keyup Control_R
  wait_for 30 helper_logged "Hotkey RELEASE" $((presses + 2)) || fail "no release of Fn"
  sleep 0.5
  [[ $(posts) == 2 ]] || fail "$(posts) posts for two Saves"
  echo "PASS: hotkey"
  ;;
prefs)
  open_settings
  prefs="$folder/prefs.json"
  [[ ! -e "$prefs" ]] || fail "prefs.json before any change"
  ui find --name "Clean up grammar with AI" >/dev/null || fail "no AI cleanup switch"
  for expected in false true; do
    press --name "Clean up grammar with AI"
    written() { python3 -c 'import json,sys; sys.exit(json.load(open(sys.argv[1])) != {"useAICleanup": sys.argv[2] == "true"})' "$prefs" "$expected" 2>/dev/null; }
    wait_for 30 written || fail "prefs.json is not useAICleanup $expected: $(cat "$prefs" 2>/dev/null)"
    [[ $(wc -l <"$prefs") -ge 2 ]] || fail "prefs.json not pretty printed: $(cat "$prefs")"
  done
  echo "PASS: prefs"
  ;;
debug_log)
  open_settings
  press --role "push button" --name "View Debug Log"
  ui wait --name "Debug Log" --role heading --timeout 30 >/dev/null || fail "the debug log screen did not open"
  log_text() { ui text --name "Debug Log" --role label; }
  log_text | grep -q "No log entries yet." || log_text | grep -q "APP:" || fail "debug log screen: $(log_text)"
  # Another process appends a line to the shared suite's log; one watcher, started first, reads the
  # screen's text every 50 ms and tells how long after the append the line was on screen.
  line="settings-e2e $(date +%s%N)"
  atspi_py '
import time
target = None
for node in nodes():
    if node.get_role_name() == "label" and node.get_name() == "Debug Log":
        target = node.get_text_iface()
if target is None:
    sys.exit(2)
print("ready", flush=True)
deadline = time.monotonic() + 30
while time.monotonic() < deadline:
    if sys.argv[1] in target.get_text(0, target.get_character_count()):
        print("shown %.6f" % time.time(), flush=True)
        sys.exit(0)
    time.sleep(0.05)
sys.exit(1)' "$line" >"$work/shown.txt" 2>"$work/shown.err" &
  watcher=$!
  wait_for 30 grep -q "^ready" "$work/shown.txt" || fail "could not read the screen: $(cat "$work/shown.err")"
  appended_at=$(append_log_line "$line") || fail "could not append to the log"
  wait "$watcher" || fail "the appended line did not show: $(log_text)"
  shown_at=$(sed -n 's/^shown //p' "$work/shown.txt")
  delay=$(awk -v a="$appended_at" -v s="$shown_at" 'BEGIN { printf "%.2f", s - a }')
  # Shown while the screen stays open is what counts here: how soon is the screen's timer's business
  # (its interval is checked in virtual time), and a busy machine stretches the wall clock.
  echo "the appended line showed after ${delay} s"
  press --name Clear --role "push button" --showing
  emptied() { log_text | grep -q "No log entries yet."; }
  wait_for 30 emptied || fail "Clear did not empty the screen: $(log_text)"
  [[ -z $("$KEYBOARD" log) ]] || fail "Clear left the shared log: $("$KEYBOARD" log)"
  echo "PASS: debug_log"
  ;;
*) echo "unknown case $case_name"; exit 2 ;;
esac
