#!/usr/bin/env bash
# Integration cases for the real VelmoraMacHelper; run inside scripts/desktop-session.
#   helper_integration.sh CASE      with HELPER, TOOL, KEYBOARD and ARTIFACTS in the environment
set -uo pipefail

case_name=${1:?case}
: "${HELPER:?}" "${TOOL:?}" "${KEYBOARD:?}" "${ARTIFACTS:?}"
[[ -n "${DISPLAY:-}" && -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]] || { echo "needs scripts/desktop-session"; exit 1; }

mkdir -p "$ARTIFACTS"
folder=$("$TOOL" shared-folder)
log="$folder/helper.log"
status="$folder/helper-status.json"
helper_pid=""
grab_pid=""

fail() { echo "FAIL: $*"; [[ -f "$log" ]] && { echo "--- helper.log"; cat "$log"; }; exit 1; }
cleanup() {
  [[ -n "$helper_pid" ]] && kill "$helper_pid" 2>/dev/null && wait "$helper_pid" 2>/dev/null
  [[ -n "$grab_pid" ]] && kill "$grab_pid" 2>/dev/null && wait "$grab_pid" 2>/dev/null
}
trap cleanup EXIT

# Polls `test` for up to $1 seconds.
source "$(dirname "${BASH_SOURCE[0]}")/../support/wait-for.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/tray.sh"
count() { grep -c -F -- "] [Helper] $1" "$log" 2>/dev/null || true; }
launched() { [[ $(count "applicationDidFinishLaunching DONE") -ge 1 ]]; }
logged() { [[ $(count "$1") -ge 1 ]]; }

start_helper() {
  rm -f "$log" "$status"
  "$HELPER" >"$ARTIFACTS/$case_name.stderr" 2>&1 &
  helper_pid=$!
  wait_for 30 launched || fail "helper did not finish launching"
}

json_field() { python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d[sys.argv[2]])' "$status" "$1"; }

case "$case_name" in
launch)
  start_helper
  expected=$'applicationDidFinishLaunching START\nAX trusted: true\nStatus bar item created\nHotkey registered — AX trusted = true'
  # The speech engine's creation (finding, fetching or falling back from a Whisper model) logs from
  # its own thread while the launch runs: not part of its order.
  actual=$(sed -e 's/^\[[^]]*\] \[Helper\] //' "$log" |
    grep -v -e '^🧠' -e '^✅' -e '^🔴 Speech engine' -e '^⬇️' -e '^⚠️ No Whisper model' -e '^⚠️ Skipping' | head -4)
  [[ "$actual" == "$expected" ]] || fail "launch lines: $actual"
  grep -q '\[Helper\] applicationDidFinishLaunching DONE — bundle com.vostrand.VelmoraMacHelper$' "$log" || fail "DONE line"
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:com.vostrand.VelmoraMacHelper | grep -q 'boolean true' || fail "bus name not owned"
  # A second copy finds the name taken and leaves at once, without touching the log.
  before=$(wc -l <"$log")
  timeout 60 "$HELPER" >"$ARTIFACTS/second.stderr" 2>&1 || fail "second copy exit $?"
  grep -q "already running" "$ARTIFACTS/second.stderr" || fail "second copy said nothing"
  [[ $(wc -l <"$log") == "$before" ]] || fail "second copy logged"
  kill -0 "$helper_pid" || fail "first copy gone"
  ;;
status_file)
  start_helper
  python3 - "$status" <<'PY' || fail "status members"
import json, sys
d = json.load(open(sys.argv[1]))
assert sorted(d) == ["axGranted", "heartbeat", "micGranted", "pid", "speechGranted"], d
assert all(isinstance(d[k], bool) for k in ("axGranted", "micGranted", "speechGranted")), d
assert isinstance(d["heartbeat"], float) and isinstance(d["pid"], int), d
PY
  [[ $(json_field pid) == "$helper_pid" ]] || fail "pid"
  # Over seven seconds the heartbeat takes new values, each at most one period (2 s, plus scheduling
  # slack) after the one before on the helper's own clock, and none ahead of this clock.
  beat_gaps "$status" 7 >"$ARTIFACTS/$case_name.gaps"
  values=$(sed -n 's/^values //p' "$ARTIFACTS/$case_name.gaps")
  (( values >= 3 )) || fail "heartbeat took only $values values"
  worst=$(grep -v '^values' "$ARTIFACTS/$case_name.gaps" | sort -g | tail -1)
  echo "heartbeat steps (helper's clock): $(grep -v '^values' "$ARTIFACTS/$case_name.gaps" | tr '\n' ' ')"
  [[ -z "$worst" ]] || awk -v w="$worst" 'BEGIN { exit !(w <= 2.6) }' || fail "a heartbeat step of $worst s"
  beat=$(grep -o '"heartbeat":[0-9.]*' "$status" | cut -d: -f2)
  [[ -z "$beat" ]] || awk -v n="$(date +%s.%N)" -v b="$beat" 'BEGIN { exit !(b <= n + 0.5) }' || fail "heartbeat $beat ahead of the clock"
  ;;
hotkey_modes)
  # The key that stands for Fn here: the first candidate that the keyboard map carries.
  for fn in XF86Fn XF86Launch5 XF86Launch6 F20 Hyper_L; do [[ $("$TOOL" keycode $fn) != 0 ]] && break; done
  export VELMORA_FN_KEY=$fn
  "$TOOL" set-hotkey custom || fail "set-hotkey"
  start_helper
  xdotool keydown ctrl+shift+space; sleep 1; xdotool keyup space shift ctrl
  wait_for 30 test "$(count 'Hotkey RELEASE')" -ge 1 || fail "no release"
  sleep 0.5
  [[ $(count "Hotkey PRESS") == 1 && $(count "Hotkey RELEASE") == 1 ]] || fail "held combination: not one press and one release"
  xdotool keydown $fn; sleep 0.3; xdotool keyup $fn; sleep 0.5
  [[ $(count "Hotkey PRESS") == 1 ]] || fail "Fn acted in custom mode"

  "$TOOL" set-hotkey fn || fail "set-hotkey"
  "$KEYBOARD" post com.vostrand.VelmoraMac.hotkeyChanged || fail "post"
  reloaded() { [[ $(count "hotkey-changed darwin notification — reloading binding") == 1 ]]; }
  wait_for 30 reloaded || fail "no reload"
  xdotool keydown ctrl+shift+space; sleep 0.5; xdotool keyup space shift ctrl; sleep 0.5
  [[ $(count "Hotkey PRESS") == 1 ]] || fail "combination acted in fn mode"
  xdotool keydown $fn; sleep 0.2; xdotool keydown shift; xdotool keyup shift; sleep 0.3; xdotool keyup $fn
  second_release() { [[ $(count "Hotkey RELEASE") -ge 2 ]]; }
  wait_for 30 second_release || fail "no Fn release"
  sleep 0.3
  [[ $(count "Hotkey PRESS") == 2 && $(count "Hotkey RELEASE") == 2 ]] || fail "Fn: not one press and one release"
  kill -0 "$helper_pid" || fail "helper gone"
  ;;
fn_default)
  # No VELMORA_FN_KEY and no XF86Fn key on this server: Right Control stands for Fn, and the log says so.
  unset VELMORA_FN_KEY
  [[ $("$TOOL" keycode XF86Fn) == 0 ]] || echo "note: this server has an XF86Fn key"
  "$TOOL" set-hotkey fn || fail "set-hotkey"
  start_helper
  wait_for 30 logged '⌨️ Fn key: ' || fail "no line names the Fn key"
  if [[ $("$TOOL" keycode XF86Fn) == 0 ]]; then
    fn=Control_R
    [[ $(count '⌨️ Fn key: Control_R (the server has no XF86Fn key') == 1 ]] || fail "not Right Control"
  else
    fn=XF86Fn
  fi
  xdotool keydown $fn
  wait_for 30 logged 'Hotkey PRESS' || fail "no press from $fn"
  xdotool keyup $fn
  wait_for 30 logged 'Hotkey RELEASE' || fail "no release from $fn"
  # Left Control is still only a modifier.
  xdotool keydown Control_L; sleep 0.3; xdotool keyup Control_L; sleep 0.3
  [[ $(count "Hotkey PRESS") == 1 && $(count "Hotkey RELEASE") == 1 ]] || fail "not one press and one release"
  # By now, seconds after the launch, the key was named once only.
  [[ $(count '⌨️ Fn key: ') == 1 ]] || fail "the Fn key was named more than once"
  ;;
no_microphone)
  # The default source is an output's monitor: no microphone. That is a start failure of its own,
  # not a refused permission.
  [[ -n "${VELMORA_VMIC_SINK:-}" ]] || fail "needs the session's sound server"
  "$TOOL" set-hotkey fn || fail "set-hotkey"
  pactl set-default-source "$VELMORA_VMIC_SINK.monitor" || fail "pactl"
  restore_source() { pactl set-default-source vmic; }
  start_helper
  xdotool keydown Control_R
  # The reason names what is wrong: the default input is the monitor of an output.
  why="The input \"$VELMORA_VMIC_SINK.monitor\" is the monitor of an output, not a microphone."
  wait_for 30 logged "🔴 Engine start failed: $why" || { restore_source; fail "no start failure"; }
  xdotool keyup Control_R
  restore_source
  wait_for 30 logged "🔴 Dictation error: Couldn't start audio: $why" || fail "no error for the overlay"
  ! logged '🔴 Mic permission denied' || fail "reported as a refused permission"
  [[ $(json_field micGranted) == True ]] || fail "status says the microphone is refused"
  # With the microphone back the next press records.
  wait_for 30 bash -c 'pactl info | grep -q "Default Source: vmic$"'
  sleep 0.3
  xdotool keydown Control_R
  wait_for 30 logged '🎙 Audio engine started' || fail "no capture once the microphone is back"
  xdotool keyup Control_R
  ;;
stalled_sound_server)
  # The sound server stops answering for 8 s: the status keeps its 2 s rhythm and the hotkey answers.
  pulse_pid=$(cat "$XDG_RUNTIME_DIR/pulse/pid" 2>/dev/null)
  [[ -n "$pulse_pid" ]] || fail "no sound server pid"
  "$TOOL" set-hotkey fn || fail "set-hotkey"
  start_helper
  wait_for 30 test -s "$status" || fail "no status file"
  kill -STOP "$pulse_pid"
  resume_pulse() { kill -CONT "$pulse_pid" 2>/dev/null; }
  trap 'resume_pulse; cleanup' EXIT
  # The heartbeat's steps on the helper's own clock while the server stays stopped.
  beat_gaps "$status" 8 >"$ARTIFACTS/$case_name.gaps" &
  gaps_pid=$!
  sleep 3
  # The press is answered while the server is still stopped: it did not wait for it. The key is
  # held while the capture's start waits for the server (off the GUI thread).
  xdotool keydown Control_R
  wait_for 30 logged 'Hotkey PRESS' || { resume_pulse; fail "the press waited for the sound server"; }
  sleep 1.5
  xdotool keyup Control_R
  wait_for 30 logged 'Hotkey RELEASE' || { resume_pulse; fail "no release while the server was stopped"; }
  # The tray icon's menu opens too, the server still stopped (the right button on the icon).
  icon=$(tray_icon)
  [[ -n "$icon" ]] || { resume_pulse; fail "no tray icon"; }
  eval "$(xdotool getwindowgeometry --shell "$icon")"
  # A window more than before the click (the overlay may still be up).
  helper_windows() { xdotool search --onlyvisible --class VelmoraMacHelper 2>/dev/null | wc -l; }
  windows_before=$(helper_windows)
  menu_shown() { (( $(helper_windows) > windows_before )); }
  menu_from=$(date +%s%N)
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
  wait_for 10 menu_shown || { resume_pulse; fail "the tray menu did not open while the server was stopped"; }
  menu_ms=$(( ($(date +%s%N) - menu_from) / 1000000 ))
  echo "tray menu shown ${menu_ms} ms after the click, the server stopped"
  xdotool key Escape
  wait "$gaps_pid"
  resume_pulse
  values=$(sed -n 's/^values //p' "$ARTIFACTS/$case_name.gaps")
  worst=$(grep -v '^values' "$ARTIFACTS/$case_name.gaps" | sort -g | tail -1)
  echo "heartbeat steps (helper's clock) while the server was stopped: $(grep -v '^values' "$ARTIFACTS/$case_name.gaps" | tr '\n' ' ')"
  (( values >= 3 )) || fail "the heartbeat took only $values values while the server was stopped"
  # The capture's start waits for the server on its own queue: the GUI thread keeps its 2 s rhythm
  # (a step of 2.5 s at most, and a little for a busy machine).
  [[ -z "$worst" ]] || awk -v w="$worst" 'BEGIN { exit !(w <= 2.6) }' || fail "a heartbeat step of $worst s"
  # Once it answers again, a press records.
  wait_for 30 bash -c 'pactl info >/dev/null 2>&1' || fail "the sound server did not come back"
  xdotool keydown Control_R
  wait_for 30 logged '🎙 Audio engine started' || fail "no capture after the server came back"
  xdotool keyup Control_R
  kill -0 "$helper_pid" || fail "helper gone"
  ;;
big_window)
  # A window with thousands of accessible rows has the focus, from before the helper started (so no
  # focus event told the helper about it). A press must not wait for a walk of that tree.
  [[ -x /usr/libexec/at-spi-bus-launcher ]] || fail "at-spi2-core missing"
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$ARTIFACTS/$case_name.atspi.log" 2>&1 &
  atspi_pid=$!
  trap '[[ -n "${zenity_pid:-}" ]] && kill $zenity_pid; kill $atspi_pid; cleanup' EXIT
  wait_for 30 a11y_bus_up || fail "no AT-SPI bus"
  seq 3000 | sed 's/^/row /' | zenity --list --title "Velmora rows" --column Row --height 700 >/dev/null 2>&1 &
  zenity_pid=$!
  wait_for 30 bash -c '[[ "$(xdotool getwindowfocus getwindowname 2>/dev/null)" == "Velmora rows" ]]' ||
    fail "the list has no focus"
  "$TOOL" set-hotkey fn || fail "set-hotkey"
  export VELMORA_LOG_CLOCK=monotonic
  rm -f "$ARTIFACTS/$case_name.banner"
  start_helper
  watch_banner "$helper_pid" "$ARTIFACTS/$case_name.banner"
  wait_for 90 test -s "$ARTIFACTS/$case_name.banner" || fail "the launch banner stayed"
  xdotool windowactivate --sync "$(xdotool search --name '^Velmora rows$' | head -1)" 2>/dev/null
  xdotool keydown Control_R
  wait_for 30 logged '🎙 Audio engine started' || fail "capture did not start"
  xdotool keyup Control_R
  # From the press's line to the microphone's, on the helper's own clock (its stderr lines carry it).
  stamp() { grep -F -m1 -- "$1" "$ARTIFACTS/$case_name.stderr" | sed -n 's/^\[\([0-9.]*\)\].*/\1/p'; }
  took=$(awk -v a="$(stamp '[Helper] Hotkey PRESS')" -v b="$(stamp '[Helper] 🎙 Audio engine started')" \
    'BEGIN { if (a == "" || b == "") print "?"; else printf "%.3f", b - a }')
  echo "press → microphone open: ${took} s on the helper's clock"
  # A freeze (a tree walk on the main thread takes seconds here) is what this catches.
  awk -v t="$took" 'BEGIN { exit !(t != "?" && t < 0.5) }' || fail "the press took ${took} s to open the microphone"
  logged '📍 Focus: Zenity' || fail "no focus captured"
  ;;
no_display)
  # Without an X display: one clear line and a non-zero exit, not Qt's abort.
  for display in "" ":987"; do
    if [[ -z "$display" ]]; then env -u DISPLAY timeout 60 "$HELPER" >"$ARTIFACTS/$case_name.out" 2>&1; rc=$?
    else DISPLAY=$display timeout 60 "$HELPER" >"$ARTIFACTS/$case_name.out" 2>&1; rc=$?; fi
    [[ $rc == 1 ]] || fail "DISPLAY='$display': exit status $rc: $(cat "$ARTIFACTS/$case_name.out")"
    [[ $(wc -l <"$ARTIFACTS/$case_name.out") == 1 ]] || fail "DISPLAY='$display': $(cat "$ARTIFACTS/$case_name.out")"
    grep -q '^VelmoraMacHelper: cannot open the X display' "$ARTIFACTS/$case_name.out" || fail "$(cat "$ARTIFACTS/$case_name.out")"
    cat "$ARTIFACTS/$case_name.out"
  done
  ;;
test_paste)
  # The app's test paste opens the desktop's text editor (here a GTK text view registered as the
  # handler of text/plain) and writes the test line into it, whole.
  # On a session bus of its own: other suites post the same name on the shared one.
  bus_info=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus_info")
  bus_pid=$(sed -n 2p <<<"$bus_info")
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$ARTIFACTS/$case_name.atspi.log" 2>&1 &
  atspi_pid=$!
  close_editor() {
    local w; for w in $(xdotool search --name '^Velmora editor$' 2>/dev/null); do
      kill "$(xdotool getwindowpid "$w")" 2>/dev/null; done
  }
  trap 'close_editor; kill $atspi_pid $bus_pid; cleanup' EXIT
  wait_for 30 a11y_bus_up || fail "no AT-SPI bus"
  out=$(mktemp)
  mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
  printf '%s\n' '[Desktop Entry]' 'Type=Application' 'Name=Velmora test editor' \
    "Exec=sh -c \"exec zenity --text-info --editable --title 'Velmora editor' >$out\" %F" 'MimeType=text/plain;' \
    >"$XDG_DATA_HOME/applications/velmora-test-editor.desktop"
  printf '[Default Applications]\ntext/plain=velmora-test-editor.desktop;\n' >"$XDG_CONFIG_HOME/mimeapps.list"
  start_helper
  "$KEYBOARD" post com.vostrand.VelmoraMac.testPaste || fail "post"
  wait_for 30 bash -c '[[ "$(xdotool getwindowfocus getwindowname 2>/dev/null)" == "Velmora editor" ]]' ||
    fail "the editor did not open"
  wait_for 30 logged '✓ Inserted via AX selected-text' || fail "not written into the editor"
  chars=$(grep -o 'Clipboard set ([0-9]* chars)' "$log" | grep -o '[0-9]*' | tail -1)
  xdotool key ctrl+Tab Return
  wait_for 30 test -s "$out" || fail "the editor printed nothing"
  line=$(cat "$out")
  echo "editor holds: $line"
  [[ "$line" == "Velmora test insertion at "* ]] || fail "editor holds '$line'"
  # The whole line, the time's narrow no-break space and "PM" included.
  got=$(python3 -c 'import sys; print(len(sys.argv[1]))' "$line")
  [[ "$got" == "$chars" ]] || fail "$got characters arrived of $chars"
  # Without any text editor, nothing is inserted anywhere. This machine may have editors installed:
  # the helper sees none of them. Its text/plain handler is one that does not exist, no system list
  # names another, and the editors it would look for by name are not on its PATH.
  kill "$helper_pid"; wait "$helper_pid"; helper_pid=""
  printf '[Default Applications]\ntext/plain=missing-editor.desktop;\n' >"$XDG_CONFIG_HOME/mimeapps.list"
  no_editors=$(mktemp -d)
  python3 - "$no_editors/bin" <<'PY'
import os, sys
editors = {"gnome-text-editor", "gedit", "mousepad", "kate", "kwrite", "pluma", "xed", "featherpad", "l3afpad",
           "leafpad", "geany"}
out = sys.argv[1]
os.makedirs(out)
for folder in os.environ["PATH"].split(":"):
    if not os.path.isdir(folder):
        continue
    for name in os.listdir(folder):
        if name not in editors and not os.path.lexists(os.path.join(out, name)):
            os.symlink(os.path.join(folder, name), os.path.join(out, name))
PY
  saved=$(declare -p PATH XDG_CONFIG_DIRS XDG_DATA_DIRS 2>/dev/null)
  export PATH="$no_editors/bin" XDG_CONFIG_DIRS="$no_editors" XDG_DATA_DIRS="$no_editors"
  start_helper
  unset XDG_CONFIG_DIRS XDG_DATA_DIRS
  eval "$saved"
  "$KEYBOARD" post com.vostrand.VelmoraMac.testPaste || fail "post"
  wait_for 30 logged '🧪 No text editor could be opened — nothing inserted' || fail "no line for the missing editor"
  sleep 1.5
  ! logged 'Clipboard set' || fail "something was inserted"
  rm -rf "$out" "$no_editors" "$XDG_CONFIG_HOME/mimeapps.list" "$XDG_DATA_HOME/applications/velmora-test-editor.desktop"
  ;;
tray_later)
  # The helper starts on a desktop with no tray yet (its own X server here); the tray comes 3 s
  # later and the icon appears in it, with the launch's own line.
  # Xvfb picks a free display itself (another session may be starting one at the same moment).
  Xvfb -displayfd 3 -screen 0 1024x600x24 -nolisten tcp 3>"$HOME/tray-later-display" >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill ${tray_pid:-} $xvfb_pid 2>/dev/null; cleanup' EXIT
  wait_for 30 grep -q . "$HOME/tray-later-display" || fail "no X server"
  export DISPLAY=":$(tr -dc '0-9' <"$HOME/tray-later-display")"
  start_helper
  logged '🔴 Status bar button is NIL — menu bar item won'"'"'t appear!' || fail "a tray was there already"
  ! logged 'Status bar item created' || fail "an item without a tray"
  sleep 3
  trayer --edge top --align right --widthtype pixel --width 120 --height 24 >/dev/null 2>&1 &
  tray_pid=$!
  wait_for 30 logged 'Status bar item created' || fail "no icon once the tray came"
  in_tray() { [[ -n "$(tray_icon)" ]]; }
  wait_for 30 in_tray || fail "the icon is not in the tray: $(xwininfo -root -tree)"
  ;;
grab_conflict)
  # Another client holds the combination: the helper survives and simply does not hear it.
  "$TOOL" set-hotkey custom || fail "set-hotkey"
  coproc GRAB { exec "$TOOL" grab 300; }
  grab_pid=$GRAB_PID
  read -r line <&"${GRAB[0]}"; [[ "$line" == grabbed ]] || fail "grab tool"
  start_helper
  xdotool keydown ctrl+shift+space; sleep 0.3; xdotool keyup space shift ctrl; sleep 0.5
  [[ $(count "Hotkey PRESS") == 0 ]] || fail "combination held elsewhere reached the helper"
  sleep 2.2
  kill -0 "$helper_pid" || fail "helper died"
  "$TOOL" set-hotkey fn
  ;;
banner)
  "$TOOL" set-hotkey fn
  rm -f "$log"
  "$HELPER" >"$ARTIFACTS/$case_name.stderr" 2>&1 &
  helper_pid=$!
  # The banner shows, then goes by itself (after 4 s on the helper's clock, which the unit suite
  # checks in virtual time): the screen while it shows and after. One watcher from the helper's start
  # looks often enough to see it however slowly this machine runs the case's own steps.
  "$TOOL" watch-banner 60 "$ARTIFACTS/banner-shown.png" >"$ARTIFACTS/banner-watch.txt" 2>&1 &
  watcher=$!
  wait_for 30 launched || fail "helper did not finish launching"
  wait "$watcher" || fail "no banner on the screen: $(cat "$ARTIFACTS/banner-watch.txt")"
  cat "$ARTIFACTS/banner-watch.txt"
  wait_for 30 banner_gone "$helper_pid" || fail "the banner stayed"
  screen_clear() { "$TOOL" screenshot "$ARTIFACTS/banner-gone.png" && ! "$TOOL" banner "$ARTIFACTS/banner-gone.png"; }
  wait_for 30 screen_clear || fail "the banner is still on the screen"
  ;;
terminate)
  start_helper
  kill -TERM "$helper_pid"
  wait "$helper_pid"; rc=$?
  helper_pid=""
  [[ $rc == 0 ]] || fail "exit status $rc"
  # The speech engine's creation may end (and log) on its own thread while the helper terminates.
  [[ $(sed -e 's/^\[[^]]*\] \[Helper\] //' "$log" | grep -v -e '^🧠' -e '^✅' -e '^🔴 Speech engine' -e '^📋' | tail -1) == "Helper terminating" ]] \
    || fail "no termination line"
  ;;
*)
  echo "unknown case $case_name"; exit 2 ;;
esac
echo "PASS: $case_name"
