#!/usr/bin/env bash
# The clipboard text the helper gave back outlives the helper: when it quits, it hands what it owns
# on the clipboard to the desktop's clipboard manager. Run inside scripts/desktop-session.
#   helper_handover.sh CASE      with HELPER, TOOL (insertion-tool), DESKTOP_TOOL and ARTIFACTS set
# Cases: quit_menu, sigterm, sighup (a manager runs; the helper quits that way), no_manager (quits
# promptly), hung_manager (a manager that never answers cannot hold the helper), empty_clipboard (the
# clipboard held nothing: the transcript stays on it, and the manager keeps that).
set -uo pipefail

case_name=${1:?case}
: "${HELPER:?}" "${TOOL:?}" "${DESKTOP_TOOL:?}" "${ARTIFACTS:?}" "${VELMORA_VMIC_SINK:?}"
[[ -n "${DISPLAY:-}" && -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]] || { echo "needs scripts/desktop-session"; exit 1; }
mkdir -p "$ARTIFACTS"
work=$(mktemp -d)
pids=()
helper_pid=""
folder=$("$DESKTOP_TOOL" shared-folder)
log="$folder/helper.log"
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.log "$log"; do [[ -f $f ]] && { echo "--- $f"; cat "$f"; }; done
  exit 1
}
cleanup() {
  [[ -n "$helper_pid" ]] && kill -9 "$helper_pid" 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../support/wait-for.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/tray.sh"
now() { date +%s.%N; }
ms_since() { python3 -c "import sys; print(round((float(sys.argv[2]) - float(sys.argv[1])) * 1000))" "$1" "$(now)"; }
has() { grep -q -F -- "] [Helper] $1" "$log" 2>/dev/null; }
focused_name() { xdotool getwindowfocus getwindowname 2>/dev/null; }
# The clipboard as a fresh client (not Qt) reads it.
clipboard() { timeout 30 xclip -o -selection clipboard 2>/dev/null; }
clipboard_is() { [[ "$(clipboard)" == "$1" ]]; }
running() { kill -0 "$helper_pid" 2>/dev/null; }

user_text="Café 😀 — naïve"
manager=standin quit=sigterm
case "$case_name" in
quit_menu) quit=menu ;;
sigterm) quit=sigterm ;;
sighup) quit=sighup ;;
no_manager) manager=none ;;
hung_manager) manager=hung ;;
empty_clipboard) user_text="" ;;
*) echo "unknown case $case_name"; exit 2 ;;
esac

if [[ $manager != none ]]; then
  "$DESKTOP_TOOL" clipboard-manager 600 $([[ $manager == hung ]] && echo hang) >"$work/manager.log" 2>&1 &
  pids+=($!)
  wait_for 30 grep -q '^managing' "$work/manager.log" 2>/dev/null || fail "the clipboard manager did not start"
fi

espeak-ng -v en-us+f2 -w "$work/out.wav" "Please send me the report by Friday." || fail "espeak-ng"
sox "$work/out.wav" -r 16000 -c 1 -b 16 -e signed-integer "$work/in.wav" pad 0.3 0.3 || fail "sox"
# A window that the helper pastes into (its identifier is on the list of applications that get ⌘V).
"$TOOL" target "$work/field" com.tinyspeck.slackmacgap >"$work/target.log" 2>&1 &
pids+=($!)
wait_for 30 grep -q '^ready' "$work/target.log" || fail "target did not start"
# The user's clipboard, served by another program until the helper takes it over.
if [[ -n $user_text ]]; then
  printf %s "$user_text" | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
  pids+=($!)
  wait_for 30 clipboard_is "$user_text" || fail "clipboard not set: '$(clipboard)'"
else
  # A program that owned it and went: the clipboard has no owner.
  printf '' | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
  owner=$!
  wait_for 30 clipboard >/dev/null || fail "could not take the clipboard"
  kill "$owner"; wait "$owner" 2>/dev/null
  wait_for 30 bash -c '! timeout 30 xclip -o -selection clipboard >/dev/null 2>&1' || fail "the clipboard is not empty"
fi

"$DESKTOP_TOOL" set-hotkey custom || fail "set-hotkey"
rm -f "$log"
"$HELPER" >"$work/helper-stderr.log" 2>&1 &
helper_pid=$!
watch_banner "$helper_pid" "$work/banner"
wait_for 30 has "applicationDidFinishLaunching DONE" || fail "helper did not finish launching"
wait_for $speech_limit has "✅ Speech engine ready" || fail "no speech engine"
wait_for 90 test -s "$work/banner" || fail "the launch banner stayed"
xdotool windowactivate --sync "$(xdotool search --name '^Velmora target$' | head -1)" 2>/dev/null
wait_for 30 bash -c '[[ "$(xdotool getwindowfocus getwindowname 2>/dev/null)" == "Velmora target" ]]' ||
  fail "focus is on $(focused_name)"
xdotool keydown ctrl+shift+space
wait_for 30 has "🎙 Audio engine started" || fail "capture did not start"
paplay --device="$VELMORA_VMIC_SINK" "$work/in.wav" || fail "paplay"
sleep 0.8
xdotool keyup space shift ctrl
wait_for $speech_limit has "  ⌘V posted" || fail "no paste"
grep -q -F "is AX-hostile; using ⌘V" "$log" || fail "not the paste route"
wait_for 30 bash -c '[[ -s "$0" ]]' "$work/field" || fail "nothing was pasted"
# The window writes its field as the text arrives: read it once it has stopped changing.
field_settled() { local a; a=$(cat "$work/field"); sleep 0.5; [[ "$(cat "$work/field")" == "$a" ]]; }
wait_for 30 field_settled || fail "the window's text keeps changing"
pasted=$(cat "$work/field")
echo "pasted: \"$pasted\""
if [[ -n $user_text ]]; then
  # The clipboard comes back 0.6 s after the paste, now served by the helper.
  wait_for 30 clipboard_is "$user_text" || fail "clipboard not restored: '$(clipboard)'"
else
  # Nothing to give back: the transcript stays.
  user_text=$pasted
  sleep 1
  clipboard_is "$user_text" || fail "the clipboard holds '$(clipboard)', not the transcript"
fi
! grep -q '^save requested' "$work/manager.log" 2>/dev/null || fail "a hand-over before the quit"

start=$(now)
case $quit in
sigterm) kill -TERM "$helper_pid" ;;
sighup) kill -HUP "$helper_pid" ;;
menu)
  # The tray icon's menu, opened with the right button; its last item is "Quit Helper".
  icon=$(tray_icon)
  [[ -n "$icon" ]] || fail "no tray icon"
  eval "$(xdotool getwindowgeometry --shell "$icon")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
  menu_shown() { xdotool search --onlyvisible --class VelmoraMacHelper 2>/dev/null | grep -q .; }
  wait_for 30 menu_shown || fail "no menu"
  sleep 0.3
  xdotool key Up Return
  ;;
esac
# The hand-over's own limit (2 s) is the helper's to keep, on its own clock: its log line says how it
# went and how long it took. The wall clock of a busy test machine only bounds the wait.
wait_for 60 bash -c '! kill -0 "$0" 2>/dev/null' "$helper_pid" || fail "the helper is still running 60 s after the quit"
wait "$helper_pid"; rc=$?
quit_ms=$(ms_since "$start")
helper_pid=""
echo "the helper ended $quit_ms ms after the quit ($quit), exit status $rc"
has "Helper terminating" || fail "the helper did not run its termination steps"
[[ $rc == 0 ]] || fail "exit status $rc"
handover=$(grep -o '📋 Clipboard .*' "$log" | tail -1)
echo "hand-over: $handover"
took=$(grep -o '(\([0-9]*\) ms)$' <<<"$handover" | tr -dc 0-9)

case $manager in
standin)
  [[ $handover == "📋 Clipboard handed to the clipboard manager ("*" ms)" ]] || fail "not handed over: '$handover'"
  (( took <= 2000 )) || fail "the hand-over took $took ms on the helper's clock"
  # The manager writes its line once it holds the data, which may be after the helper has gone.
  wait_for 30 grep -q "^saved [0-9]* targets: \"$user_text\"" "$work/manager.log" || fail "the manager saved nothing"
  wait_for 30 clipboard_is "$user_text" || fail "after the quit the clipboard holds '$(clipboard)'"
  echo "the user's clipboard outlived the helper"
  ;;
none)
  [[ $handover == "📋 Clipboard not handed over: no clipboard manager runs" ]] || fail "hand-over line: '$handover'"
  ;;
hung)
  grep -q '^save requested' "$work/manager.log" || fail "no hand-over was asked for"
  [[ $handover == "📋 Clipboard not handed over: the clipboard manager did not answer within 2000 ms ("*" ms)" ]] ||
    fail "hand-over line: '$handover'"
  ;;
esac
echo "PASS $case_name"
