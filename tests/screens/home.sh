#!/usr/bin/env bash
# The Home screen of the real app inside scripts/desktop-session: starting the app starts the helper it
# carries, the checks follow the helper's status, the test insertion reaches the helper, and "Clear"
# empties its log. The window is read and driven over AT-SPI as a screen-reader user would.
#   home.sh        (APP_BUNDLE, DESKTOP_TOOL, ATSPI_UI and ARTIFACTS come from the environment)
set -u
source "$(dirname "$0")/../support/app-desktop.sh"

fail_details() {
  echo "--- helper.log"; cat "$helper_log" 2>/dev/null
  echo "--- helper-status.json"; cat "$status_file" 2>/dev/null; echo
  echo "--- app output"; cat "$work/app.err" 2>/dev/null
  echo "--- window"; ui tree 2>/dev/null | grep -v "^ *$" | head -120
}

mkdir -p "$ARTIFACTS"

# The app's bundle with its helper, copied so that what this case starts is easy to find and stop.
make_bundle "$APP_BUNDLE"
[[ -x "$bundle/Contents/Library/LoginItems/Velmora.app/Contents/MacOS/VelmoraMacHelper" ]] || fail "the bundle carries no helper"
[[ -f "$bundle/Contents/Resources/VLLogo.png" ]] || fail "the bundle has no logo"

shared=$("$DESKTOP_TOOL" shared-folder) || fail "no shared folder"
helper_log="$shared/helper.log"
status_file="$shared/helper-status.json"
helper_on_bus() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:com.vostrand.VelmoraMacHelper 2>/dev/null | grep -q 'boolean true'
}
grant() { python3 -c "import json,sys; print(str(json.load(open(sys.argv[1]))[sys.argv[2]]).lower())" "$status_file" "$1"; }
status_written() { [[ -s "$status_file" ]] && grant axGranted >/dev/null 2>&1; }
showing_label() { ui find --role label --name "$1" --showing >/dev/null; }
showing_button() { ui find --role "push button" --name "$1" --showing >/dev/null; }
button_count() { ui tree | grep -c "push button.*'$1'.*showing"; }
log_size() { stat -c %s "$helper_log" 2>/dev/null || echo missing; }
# Turns the mouse wheel over the page's left margin (outside the log box): 4 up, 5 down.
scroll_page() {
  # The app's own window: the helper's launch banner bears the same title and goes away by itself.
  local window; window=$(xdotool search --onlyvisible --pid "$app_pid" --name '^Velmora$' 2>/dev/null | head -1)
  [[ -n $window ]] && xdotool mousemove --window "$window" 6 300 click --repeat "$2" --delay 30 "$1"
}
log_settled() {  # no line added for two seconds
  local before; before=$(log_size); sleep 2; [[ $(log_size) == "$before" ]]
}

# The accessibility bus, then the app.
start_a11y_bus 30 "no accessibility bus"
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 start_app

# The helper starts: its bus name, its launch lines, its status record.
wait_for 30 helper_on_bus || fail "the helper's name never appeared on the session bus"
wait_for 30 helper_logged "applicationDidFinishLaunching START" || fail "no launch line in helper.log"
wait_for 30 helper_logged "applicationDidFinishLaunching DONE" || fail "no end of launch in helper.log"
grep -qF "🟢 [Catalyst] Launched bundled helper" "$work/app.err" || fail "the app did not log the launch"
wait_for 30 status_written || fail "no helper-status.json"
echo "ok: the app started its helper (bus name, launch lines in helper.log)"

# The checks follow the helper: running, and the grants its record holds. Those move while the helper
# starts: speech is granted once its engine has loaded, the microphone once it has reached the sound
# server. They are read from a record written after both.
wait_for 30 showing_label "Running — look for the menu-bar icon (top-right of screen)." || fail "the helper row is not green"
engine_done() { helper_logged "✅ Speech engine ready" || helper_logged "🔴 Speech engine initialization failed"; }
wait_for $speech_limit engine_done || fail "the helper's speech engine never came up"
wait_for 30 helper_logged "🔊 Sound server connected" || fail "the helper never reached the sound server"
beat=$(grant heartbeat)
rewritten() { [[ $(grant heartbeat) != "$beat" ]]; }
wait_for 30 rewritten || fail "helper-status.json is not rewritten"
mic=$(grant micGranted) speech=$(grant speechGranted) ax=$(grant axGranted)
echo "helper-status.json: mic $mic, speech $speech, accessibility $ax"
missing=0
check_row() {  # GRANTED  TEXT-WHEN-GRANTED  TEXT-WHEN-MISSING
  if [[ $1 == true ]]; then
    wait_for 30 showing_label "$2" || fail "row not green: $2"
  else
    missing=$((missing + 1))
    wait_for 30 showing_label "$3" || fail "row not red: $3"
  fi
}
check_row "$mic" "Granted." "Not granted. Click below, then toggle Velmora Helper on."
check_row "$speech" "Granted." "Not granted. Velmora needs this to transcribe what you say."
check_row "$ax" "Granted — text insertion will work everywhere." \
  "If you just toggled it on but this still says Not granted, the helper was re-signed and macOS needs a fresh trust entry. Click below, REMOVE any old 'VelmoraMacHelper' or 'Velmora' entry with the (−) button, then click (+) and add: /Applications/Velmora.app → Contents → Library → LoginItems → Velmora.app"
ui find --role "push button" --name "Launch Helper" --showing >/dev/null && fail "Launch Helper still shows"
settings_buttons() { [[ $(button_count "Open System Settings") == "$missing" ]]; }
wait_for 30 settings_buttons || fail "expected $missing 'Open System Settings' buttons, $(button_count "Open System Settings") show"
if [[ $missing == 0 ]]; then
  wait_for 30 showing_label "Ready to dictate" || fail "no ready card"
  showing_label "You're set up. Hold Fn from any app to dictate." || fail "no set-up subtitle"
else
  ui find --name "Ready to dictate" --showing >/dev/null && fail "a ready card with grants missing"
  showing_label "Three quick checks and you're ready to dictate anywhere." || fail "no checks subtitle"
fi
ui find --role image --description "checkmark" --showing >/dev/null || fail "no green badge"
echo "ok: the checks show the helper running and $((3 - missing)) of 3 grants; ready card as expected"
"$DESKTOP_TOOL" screenshot "$ARTIFACTS/home.png" || fail "screenshot"

# The test insertion reaches the helper (below the checks: scrolled into view first).
scroll_page 5 25 || fail "could not scroll the window"
wait_for 30 showing_button "Test text insertion (opens TextEdit)" || fail "no test button on screen"
showing_button "Clear" || fail "the log panel is not on screen"
ui press --role "push button" --name "Test text insertion (opens TextEdit)" || fail "could not press the test button"
wait_for 30 helper_logged "🧪 test-paste requested" || fail "the helper did not log the test request"
echo "ok: the test insertion reached the helper"

# The log panel shows the log; "Clear" empties it.
log_text() { ui text --role label --name "Debug log" --showing; }
log_has() { log_text | grep -qF "$1"; }
wait_for 30 log_has "🧪 test-paste requested" || fail "the log panel does not show the test line: $(log_text)"
wait_for 30 log_settled || fail "the helper keeps logging"
ui press --role "push button" --name "Clear" || fail "could not press Clear"
wait_for 30 bash -c "[[ -f '$helper_log' && ! -s '$helper_log' ]]" || fail "helper.log is not empty: $(log_size)"
wait_for 30 log_has "No log events yet. Try pressing Fn to capture helper activity." || fail "no empty-log text: $(log_text)"
"$DESKTOP_TOOL" screenshot "$ARTIFACTS/home-cleared.png" || fail "screenshot"
echo "ok: Clear left an empty helper.log and the empty-log text; screenshots in $ARTIFACTS"
