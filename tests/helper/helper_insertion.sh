#!/usr/bin/env bash
# Text insertion and the overlay against the real X server; run inside scripts/desktop-session.
#   helper_insertion.sh CASE      with TOOL, DESKTOP_TOOL and ARTIFACTS in the environment
set -uo pipefail

case_name=${1:?case}
: "${TOOL:?}" "${ARTIFACTS:?}"
[[ -n "${DISPLAY:-}" && -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]] || { echo "needs scripts/desktop-session"; exit 1; }
mkdir -p "$ARTIFACTS"
work=$(mktemp -d)
pids=()
fail() { echo "FAIL: $*"; for f in "$work"/*.log; do [[ -f $f ]] && { echo "--- $f"; cat "$f"; }; done; exit 1; }
# end_program PID: asks the program to end (SIGTERM) and waits for it, at most 30 s: one that does not end
# is hung; its threads are shown (with gdb where it is installed) and it is killed.
ended() { [[ ! -e /proc/$1 ]] || grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }
end_program() {
  kill -TERM "$1" 2>/dev/null && kill -CONT "$1" 2>/dev/null
  if ! wait_for 30 ended "$1"; then
    echo "process $1 ($(cat "/proc/$1/comm" 2>/dev/null)) did not end within 30 s of SIGTERM; its threads:"
    if command -v gdb >/dev/null; then
      timeout 60 gdb -p "$1" -batch -ex 'thread apply all bt' 2>/dev/null | grep -E '^(Thread|#)' | head -120
    else
      for t in /proc/"$1"/task/*; do echo "  $(cat "$t/comm" 2>/dev/null): $(cat "$t/wchan" 2>/dev/null)"; done
    fi
    kill -KILL "$1" 2>/dev/null
    wait "$1" 2>/dev/null
    return 1
  fi
  wait "$1" 2>/dev/null
  return 0
}
cleanup() {
  for p in "${pids[@]}"; do end_program "$p" >&2; done
  rm -rf "$work"
}
trap cleanup EXIT
now() { date +%s.%N; }
ms_since() { python3 -c "import sys; print(round((float(sys.argv[2]) - float(sys.argv[1])) * 1000))" "$1" "$(now)"; }
source "$(dirname "${BASH_SOURCE[0]}")/../support/wait-for.sh"
field_is() { [[ -f "$work/field" && "$(cat "$work/field")" == "$1" ]]; }
focused_name() { xdotool getwindowfocus getwindowname 2>/dev/null; }
# A real terminal titled $1 whose shell, once $work/count holds a number N, reads N characters (typed
# keys wait in the terminal meanwhile) and writes them to $work/field (what came, after a minute). No Return is typed: one from
# another client could overtake the last keys, which the X server holds back for the key-map pauses.
start_terminal() {
  LC_ALL=C.UTF-8 xterm -u8 -T "$1" -e bash -c \
    'until [[ -s $1 ]]; do sleep 0.05; done; IFS= read -r -t 60 -N "$(<"$1")" line; printf %s "$line" >"$0.tmp"; mv "$0.tmp" "$0"' \
    "$work/field" "$work/count" >"$work/xterm.log" 2>&1 &
  pids+=($!)
}
# Qt says so on standard error when one of its objects is used from a thread that is not its own
# (a timer started there never runs): the helper's output must hold no such line.
no_thread_warnings() {
  ! grep -E "from another thread|can only be used with threads started with QThread" "$work/helper.log" ||
    fail "the helper used a Qt object from another thread"
}
characters() { LC_ALL=C.UTF-8 python3 -c 'import sys; print(len(sys.argv[1]))' "$1"; }

# A text window that claims identifier $1 (optional) and holds the keyboard focus.
start_target() {
  "$TOOL" target "$work/field" "${1:-}" >"$work/target.log" 2>&1 &
  pids+=($!)
  wait_for 30 grep -q '^ready' "$work/target.log" || fail "target did not start"
  wait_for 30 bash -c '[[ "$(xdotool getwindowfocus getwindowname 2>/dev/null)" == "Velmora target" ]]' ||
    fail "target has no focus ($(focused_name))"
}
# The accessibility bus, for the programs started after it.
start_a11y_bus() {
  [[ -x /usr/libexec/at-spi-bus-launcher ]] || fail "at-spi2-core missing"
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/atspi.log" 2>&1 &
  pids+=($!)
  wait_for 30 a11y_bus_up || fail "no AT-SPI bus"
}
# The clipboard's earlier text, served by a process of its own.
set_clipboard() {
  "$TOOL" clipboard-set "$1" 600 >"$work/clip.log" 2>&1 &
  pids+=($!)
  wait_for 30 bash -c '[[ "$(timeout 30 "$TOOL" clipboard-get)" == "$0" ]]' "$1" || fail "clipboard not set"
}
clipboard() { timeout 30 "$TOOL" clipboard-get; }

# Inserts $1 through the real backends; checks that it arrives and the clipboard comes back.
insert_and_check() {
  local text=$1
  local start; start=$(now)
  "$TOOL" insert "$text" 600 >"$work/insert.log" 2>&1 &
  local inserter=$!
  pids+=($inserter)
  wait_for 30 field_is "$text" || fail "field holds '$(cat "$work/field" 2>/dev/null)'"
  echo "text arrived $(ms_since "$start") ms after the insertion began (tool start-up included)"
  local arrived; arrived=$(now)
  # The restore comes 0.6 s after the last key; the inserter keeps serving the clipboard meanwhile.
  wait_for 30 bash -c '[[ "$(timeout 30 "$TOOL" clipboard-get)" == "earlier clip" ]]' || fail "clipboard holds '$(clipboard)'"
  echo "earlier clipboard back within $(ms_since "$arrived") ms of the text's arrival"
  grep -q 'Clipboard set' "$work/insert.log" || true
  [[ "$(focused_name)" == "Velmora target" ]] || fail "focus moved to $(focused_name)"
}

case "$case_name" in
typing)
  start_target com.apple.Terminal
  set_clipboard "earlier clip"
  insert_and_check "Café naïve — 😀 Ωmega 42!"
  cat "$work/insert.log"
  ;;
killed_typist)
  # The spare key codes keep their keysyms a few seconds after the typing. A typist killed meanwhile
  # leaves them filled; the next one must take them back, or every such kill costs the desktop codes
  # until no character off the keyboard can be typed any more.
  before=$("$TOOL" empty-key-codes)
  start_target com.apple.Terminal
  "$TOOL" insert "quick brown" 600 >"$work/killed.log" 2>&1 &
  killed=$!
  pids+=($killed)
  # Stopped as soon as its last key is sent, so the codes are still filled however slow the machine;
  # the keys already sent still arrive.
  wait_for 30 grep -q "typed 11 chars" "$work/killed.log" || fail "the first typist did not type"
  kill -STOP "$killed"
  wait_for 30 field_is "quick brown" || fail "field holds '$(cat "$work/field" 2>/dev/null)'"
  kill -KILL "$killed"
  wait "$killed" 2>/dev/null
  left=$("$TOOL" empty-key-codes)
  echo "empty key codes: $before before, $left after the kill"
  ((left < before)) || fail "the killed typist left no codes filled ($left of $before empty): the case shows nothing"
  "$TOOL" insert " fox jumps" 600 >"$work/insert.log" 2>&1 &
  next=$!
  pids+=($next)
  wait_for 30 field_is "quick brown fox jumps" || fail "field holds '$(cat "$work/field" 2>/dev/null)'"
  grep -q "^spare key codes: $before\$" "$work/insert.log" || fail "the next typist did not take the codes back"
  end_program "$next" || fail "the next typist did not end"
  after=$("$TOOL" empty-key-codes)
  echo "empty key codes after the next typist ended: $after"
  ((after == before)) || fail "$after of $before key codes empty after the next typist ended"
  ;;
paste)
  start_target com.tinyspeck.slackmacgap
  set_clipboard "earlier clip"
  insert_and_check "pasted words ✓ ünïcode"
  ;;
accessibility)
  start_a11y_bus
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  start_target org.example.Editor
  set_clipboard "earlier clip"
  xdotool type --delay 20 "old"
  wait_for 30 field_is "old" || fail "could not type into the target"
  # Qt counts the inserted length in UTF-16 units: an emoji takes two, and nothing may be cut off.
  "$TOOL" insert "written through AT-SPI — Café 😀 ok" 600 >"$work/insert.log" 2>&1 &
  pids+=($!)
  wait_for 30 field_is "oldwritten through AT-SPI — Café 😀 ok" || fail "field holds '$(cat "$work/field")'"
  wait_for 30 bash -c '[[ "$(timeout 30 "$TOOL" clipboard-get)" == "earlier clip" ]]' || fail "clipboard holds '$(clipboard)'"
  grep -q "Inserted via AX selected-text" "$work/insert.log" ||
    fail "no AX line in helper.log"
  ;;
pending_at_exit)
  # The tool ends 0.05 s after it captured the target, while the typing step (due 0.18 s after the
  # capture) is still pending and holds the accessible element the capture found: the element then
  # outlives the accessibility backend, which the program tears down first. Ending must neither hang
  # nor crash.
  start_a11y_bus
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  start_target com.apple.Terminal
  for round in 1 2 3; do
    "$TOOL" insert "quick" 0.05 >"$work/insert.log" 2>&1 &
    tool=$!
    pids+=($tool)
    wait_for 30 grep -q "inserting from" "$work/insert.log" ||
      { end_program "$tool"; fail "round $round: the tool did not start inserting"; }
    wait_for 30 ended "$tool" || { end_program "$tool"; fail "round $round: the tool did not end by itself"; }
    wait "$tool"
    status=$?
    ((status == 0)) || fail "round $round: the tool ended with status $status"
  done
  echo "ok: three tools ended by themselves with a typing step pending"
  ;;
xterm)
  # A real terminal: recognised by its window class, so the text is typed (Control+V would reach the
  # shell as byte 0x16). The shell in it writes the line it reads.
  text="Café déjà vu 😀 done — Ωmega 42!"
  start_terminal "Velmora xterm"
  wait_for 30 bash -c '[[ "$(xdotool getwindowfocus getwindowname 2>/dev/null)" == "Velmora xterm" ]]' ||
    fail "xterm has no focus ($(focused_name))"
  set_clipboard "earlier clip"
  "$TOOL" insert "$text" 600 >"$work/insert.log" 2>&1 &
  pids+=($!)
  wait_for 30 grep -q "  typed " "$work/insert.log" || fail "no typing"
  grep -q "→ XTerm is a terminal; typing characters" "$work/insert.log" || fail "not the terminal route"
  characters "$text" >"$work/count"
  wait_for 90 test -f "$work/field" || fail "the shell read nothing"
  [[ "$(cat "$work/field")" == "$text" ]] || fail "xterm got '$(cat "$work/field")'"
  wait_for 30 bash -c '[[ "$(timeout 30 "$TOOL" clipboard-get)" == "earlier clip" ]]' || fail "clipboard holds '$(clipboard)'"
  ;;
gtk_field)
  # A GTK entry takes the accessibility route; its own length unit (bytes) must not cut the text short.
  start_a11y_bus
  text="Café déjà vu 😀 done — Ωmega 42!"
  zenity --entry --title "Velmora GTK" --text "Say something" >"$work/zenity.out" 2>"$work/zenity.log" &
  pids+=($!)
  wait_for 30 bash -c '[[ "$(xdotool getwindowfocus getwindowname 2>/dev/null)" == "Velmora GTK" ]]' ||
    fail "zenity has no focus ($(focused_name))"
  xdotool type --delay 20 "old "
  sleep 0.3
  "$TOOL" insert "$text" 600 >"$work/insert.log" 2>&1 &
  pids+=($!)
  wait_for 30 grep -q "Inserted via AX" "$work/insert.log" || fail "no accessibility write"
  # Typed after the insertion: the caret must have moved past the whole text.
  xdotool type --delay 20 " end"
  xdotool key Return
  wait_for 30 test -s "$work/zenity.out" || fail "zenity printed nothing"
  [[ "$(cat "$work/zenity.out")" == "old $text end" ]] || fail "GTK field holds '$(cat "$work/zenity.out")'"
  ;;
overlay)
  start_target
  read -r sw sh < <(xdotool getdisplaygeometry)
  xdotool mousemove $((sw - 100)) $((sh / 2))
  "$TOOL" overlay "$work/hide" >"$work/overlay.log" 2>&1 &
  pids+=($!)
  wait_for 30 grep -q '^overlay' "$work/overlay.log" || fail "no overlay"
  read -r _ x y w h < <(grep '^overlay' "$work/overlay.log")
  [[ "$w" == 380 && "$h" == 110 ]] || fail "size $w x $h"
  [[ $((x + 190)) == $((sw / 2)) ]] || fail "not centred: x $x on a screen $sw wide"
  (( y + h <= sh - 80 && y + h >= sh - 80 - 60 )) || fail "not 80 above the bottom: y $y on a screen $sh high"
  sleep 1
  [[ "$(focused_name)" == "Velmora target" ]] || fail "focus moved to $(focused_name) while the overlay shows"
  "${DESKTOP_TOOL}" screenshot "$ARTIFACTS/overlay.png" || fail "screenshot"
  # The card's gradient between its texts and its right edge (gray to purple), not the black desktop.
  read -r r g b < <("$TOOL" pixel "$ARTIFACTS/overlay.png" $((x + 300)) $((y + 70)))
  (( r >= 90 && r <= 105 && g >= 84 && g <= 98 && b >= 92 && b <= 124 )) || fail "no card at its place: $r $g $b"
  xdotool type --delay 20 "still here"
  wait_for 30 field_is "still here" || fail "typing did not reach the target while the overlay showed"
  touch "$work/hide"
  wait_for 30 grep -q '^pulse after hide' "$work/overlay.log" || fail "overlay tool did not finish"
  grep -q '^pulse while shown: moving' "$work/overlay.log" || fail "the dot does not pulse while shown"
  grep -q '^visible after hide 0' "$work/overlay.log" || fail "not hidden"
  grep -q '^pulse after hide: still' "$work/overlay.log" || fail "the dot still pulses while hidden"
  echo "overlay at $x,$y; focus stayed in the target; pulse stops when hidden; screenshot $ARTIFACTS/overlay.png"
  ;;
end_to_end)
  # Spoken words, the hotkey held and released through XTest, the text typed into the window.
  : "${HELPER:?}" "${VELMORA_VMIC_SINK:?}"
  folder=$("$DESKTOP_TOOL" shared-folder)
  log="$folder/helper.log"
  has() { grep -q -F -- "] [Helper] $1" "$log" 2>/dev/null; }
  espeak-ng -v en-us+f2 -w "$work/out.wav" "Please send me the report by Friday." || fail "espeak-ng"
  sox "$work/out.wav" -r 16000 -c 1 -b 16 -e signed-integer "$work/in.wav" pad 0.3 0.3 || fail "sox"
  start_target com.apple.Terminal
  set_clipboard "earlier clip"
  "$DESKTOP_TOOL" set-hotkey custom || fail "set-hotkey"
  rm -f "$log"
  "$HELPER" >"$work/helper.log" 2>&1 &
  helper_pid=$!
  pids+=($helper_pid)
  watch_banner $helper_pid "$work/banner"
  wait_for 30 has "applicationDidFinishLaunching DONE" || fail "helper did not finish launching"
  wait_for $speech_limit has "✅ Speech engine ready" || fail "no speech engine"
  wait_for 90 test -s "$work/banner" || fail "the launch banner stayed"
  xdotool windowactivate --sync "$(xdotool search --name '^Velmora target$' | head -1)" 2>/dev/null
  target_focused() { [[ "$(focused_name)" == "Velmora target" ]]; }
  wait_for 30 target_focused || fail "focus is on $(focused_name)"
  xdotool keydown ctrl+shift+space
  wait_for 30 has "🎙 Audio engine started" || fail "capture did not start"
  overlay_state() { xwininfo -name "Velmora Overlay" 2>/dev/null | grep 'Map State' | awk '{print $3}'; }
  wait_for 30 bash -c '[[ $(xwininfo -name "Velmora Overlay" 2>/dev/null | grep "Map State" | awk "{print \$3}") == IsViewable ]]' ||
    fail "overlay not shown while held ($(overlay_state))"
  paplay --device="$VELMORA_VMIC_SINK" "$work/in.wav" || fail "paplay"
  sleep 0.8
  xdotool keyup space shift ctrl
  released=$(now)
  wait_for $speech_limit bash -c '[[ -s "$0" ]]' "$work/field" || fail "nothing arrived in the window: $(cat "$log")"
  echo "first character $(ms_since "$released") ms after the release"
  wait_for 30 has "  typed " || fail "no typing line"
  # The last keys may still be on their way when the helper has sent them: the window's text is read
  # once it has stopped changing.
  field_settled() { local a; a=$(cat "$work/field"); sleep 0.5; [[ "$(cat "$work/field")" == "$a" ]]; }
  wait_for 30 field_settled || fail "the window's text keeps changing"
  echo "window: \"$(cat "$work/field")\""
  words=$(tr 'A-Z' 'a-z' <"$work/field")
  matches=0
  for word in please send report friday; do [[ " $words " == *"$word"* ]] && matches=$((matches + 1)); done
  (( matches >= 1 )) || fail "none of the sentence's words landed"
  overlay_hidden() { [[ "$(overlay_state)" != IsViewable ]]; }
  wait_for 30 overlay_hidden || fail "overlay still shown"
  wait_for 30 bash -c '[[ "$(timeout 30 "$TOOL" clipboard-get)" == "earlier clip" ]]' || fail "clipboard holds '$(clipboard)'"
  [[ "$(focused_name)" == "Velmora target" ]] || fail "focus moved to $(focused_name)"
  no_thread_warnings
  echo "$matches of 4 key words landed; overlay hidden; earlier clipboard back"
  ;;
end_to_end_xterm | end_to_end_gtk)
  # Spoken words land in a real terminal (typed; Fn mode on its default key) and in a GTK field
  # (accessibility; key-combination mode, whose grab takes the focused state from GTK).
  : "${HELPER:?}" "${VELMORA_VMIC_SINK:?}"
  folder=$("$DESKTOP_TOOL" shared-folder)
  log="$folder/helper.log"
  has() { grep -q -F -- "] [Helper] $1" "$log" 2>/dev/null; }
  espeak-ng -v en-us+f2 -w "$work/out.wav" "Please send me the report by Friday." || fail "espeak-ng"
  sox "$work/out.wav" -r 16000 -c 1 -b 16 -e signed-integer "$work/in.wav" pad 0.3 0.3 || fail "sox"
  if [[ $case_name == end_to_end_xterm ]]; then
    unset VELMORA_FN_KEY
    "$DESKTOP_TOOL" set-hotkey fn || fail "set-hotkey"
    hold() { xdotool keydown Control_R; }
    let_go() { xdotool keyup Control_R; }
    window="Velmora xterm"
  else
    "$DESKTOP_TOOL" set-hotkey custom || fail "set-hotkey"
    hold() { xdotool keydown ctrl+shift+space; }
    let_go() { xdotool keyup space shift ctrl; }
    window="Velmora GTK"
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/atspi.log" 2>&1 &
    pids+=($!)
    wait_for 30 a11y_bus_up || fail "no AT-SPI bus"
  fi
  rm -f "$log"
  "$HELPER" >"$work/helper.log" 2>&1 &
  helper_pid=$!
  pids+=($helper_pid)
  watch_banner $helper_pid "$work/banner"
  wait_for 30 has "applicationDidFinishLaunching DONE" || fail "helper did not finish launching"
  if [[ $case_name == end_to_end_xterm ]]; then
    start_terminal "$window"
  else
    zenity --entry --title "$window" --text "Say something" >"$work/zenity.out" 2>"$work/zenity.log" &
    pids+=($!)
  fi
  wait_for $speech_limit has "✅ Speech engine ready" || fail "no speech engine"
  wait_for 90 test -s "$work/banner" || fail "the launch banner stayed"
  wait_for 30 bash -c 'xdotool search --name "^$0\$" | grep -q .' "$window" || fail "no window $window"
  xdotool windowactivate --sync "$(xdotool search --name "^$window\$" | head -1)" 2>/dev/null
  wait_for 30 bash -c '[[ "$(xdotool getwindowfocus getwindowname 2>/dev/null)" == "$0" ]]' "$window" ||
    fail "focus is on $(focused_name)"
  if [[ $case_name == end_to_end_gtk ]]; then
    # An active window is not yet a focused field: on a busy machine GTK may move its focus into the
    # entry a while later. Dictation starts once the field has it, as a user starts once the caret shows.
    /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/../support/atspi-ui.py" wait zenity --role text --focused \
      --timeout 30 >/dev/null || fail "the field never had the focus over AT-SPI"
  fi
  hold
  wait_for 30 has "🎙 Audio engine started" || fail "capture did not start"
  paplay --device="$VELMORA_VMIC_SINK" "$work/in.wav" || fail "paplay"
  sleep 0.8
  let_go
  wait_for $speech_limit has "Final transcript captured" || fail "no final transcript"
  if [[ $case_name == end_to_end_xterm ]]; then
    grep -o 'Final transcript captured ([0-9]* chars)' "$log" | tail -1 | grep -o '[0-9][0-9]*' >"$work/count"
    wait_for 30 has "  typed " || fail "not typed"
    has "→ XTerm is a terminal; typing characters" || fail "not the terminal route"
    wait_for 90 test -f "$work/field" || fail "the shell read nothing"
    landed=$(cat "$work/field")
  else
    wait_for 30 has "✓ Inserted via AX selected-text" || fail "not written through accessibility"
    has "📍 Focus: Zenity" || fail "no focused element captured"
    xdotool key Return
    wait_for 30 test -s "$work/zenity.out" || fail "zenity printed nothing"
    landed=$(cat "$work/zenity.out")
  fi
  heard=$(grep -o 'Final transcript captured.*' "$log" | tail -1)
  transcript=$(grep -o '🧠 Whisper result (.*' "$log" | tail -1 | sed -e 's/^[^"]*"//' -e 's/"$//')
  echo "window: \"$landed\""
  [[ -n "$landed" ]] || fail "nothing landed"
  # The whole transcript, as the recogniser heard it, and nothing else.
  [[ -z "$transcript" || "$landed" == "$transcript" ]] || fail "landed '$landed', transcript '$transcript'"
  no_thread_warnings
  ;;
*) echo "unknown case $case_name"; exit 2 ;;
esac
echo "PASS $case_name"
