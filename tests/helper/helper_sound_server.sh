#!/usr/bin/env bash
# The real VelmoraMacHelper while the session's sound server (PulseAudio or PipeWire, as
# scripts/desktop-session runs it) is killed and started again, and stalled: the helper lives on,
# its log tells each loss and return, and a dictation afterwards lands in a window.
#   helper_sound_server.sh CASE     with HELPER, TOOL (insertion-tool) and DESKTOP_TOOL in the environment
#   restarts   ten kills and restarts (down 1–7 s), two stalls of 3 s, then a dictation
#   recording       a kill while the hotkey is held, back 1 s later, the sentence said again: the
#                   words after the return land (or the overlay says speech was lost)
#   recording_away  the release while the server is away: nothing typed, the overlay says so
set -uo pipefail

case_name=${1:?case}
: "${HELPER:?}" "${TOOL:?}" "${DESKTOP_TOOL:?}"
: "${VELMORA_SOUND_SERVER_CTL:?needs scripts/desktop-session}" "${VELMORA_VMIC_SINK:?}"
work=$(mktemp -d)
pids=()
helper_pid=""
ctl() { "$VELMORA_SOUND_SERVER_CTL" "$@"; }
folder=$("$DESKTOP_TOOL" shared-folder)
log="$folder/helper.log"

fail() {
  echo "FAIL: $*"
  echo "--- helper.log"; tail -60 "$log" 2>/dev/null
  echo "--- helper output"; tail -30 "$work/helper.err" 2>/dev/null
  echo "--- sound server"; tail -20 "$XDG_RUNTIME_DIR/velmora-sound/server.log" 2>/dev/null
  exit 1
}
cleanup() {
  xdotool keyup space shift ctrl 2>/dev/null
  # The session's server is running again when the case ends, however it ends.
  ctl running || { ctl stop; ctl start; } >/dev/null 2>&1
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../support/wait-for.sh"
count() { grep -c -F -- "] [Helper] $1" "$log" 2>/dev/null || true; }
has() { [[ $(count "$1") -ge ${2:-1} ]]; }
alive() { kill -0 "$helper_pid" 2>/dev/null; }
gone="🔇 Sound server gone"
back="🔊 Sound server connected"

espeak-ng -v en-us+f2 -w "$work/out.wav" "Please send me the report by Friday." || fail "espeak-ng"
sox "$work/out.wav" -r 16000 -c 1 -b 16 -e signed-integer "$work/in.wav" pad 0.3 0.3 || fail "sox"

"$DESKTOP_TOOL" set-hotkey custom || fail "set-hotkey"
rm -f "$log"
"$HELPER" >"$work/helper.err" 2>&1 &
helper_pid=$!
pids+=($helper_pid)
wait_for 30 has "applicationDidFinishLaunching DONE" || fail "the helper did not finish launching"
wait_for 60 has "✅ Speech engine ready" || fail "no speech engine"
wait_for 30 has "$back" || fail "the helper never said it reached the sound server"

# A text window of the terminal kind: the helper types into it.
"$TOOL" target "$work/field" com.apple.Terminal >"$work/target.log" 2>&1 &
pids+=($!)
wait_for 30 grep -q '^ready' "$work/target.log" || fail "the text window did not start"
# The launch banner goes away after 4 s.
sleep 4.5

# dictate N: the hotkey held over the spoken sentence; the Nth dictation's text lands in the window.
dictate() {
  local n=$1 before
  before=$(wc -c <"$work/field" 2>/dev/null || echo 0)
  xdotool windowactivate --sync "$(xdotool search --name '^Velmora target$' | head -1)" 2>/dev/null
  xdotool keydown ctrl+shift+space
  wait_for 30 has "🎙 Audio engine started" "$n" || fail "dictation $n: the capture did not start"
  paplay --device="$VELMORA_VMIC_SINK" "$work/in.wav" || fail "paplay"
  sleep 0.8
  xdotool keyup space shift ctrl
  grew() { (( $(wc -c <"$work/field" 2>/dev/null || echo 0) > before )); }
  wait_for 60 grew || fail "dictation $n: nothing landed in the window"
  sleep 0.5
  echo "dictation $n: window holds \"$(cat "$work/field")\""
}

case "$case_name" in
restarts)
  dictate 1
  downs=(1 7 2 5 3 6 1 4 2 7)
  for i in "${!downs[@]}"; do
    n=$((i + 1))
    ctl kill
    sleep "${downs[$i]}"
    wait_for 30 has "$gone" "$n" || fail "cycle $n: the loss was not logged"
    ctl start || fail "cycle $n: the sound server did not start again"
    wait_for 60 has "$back" $((n + 1)) || fail "cycle $n: the return was not logged"
    alive || fail "cycle $n: the helper died"
    echo "cycle $n: down ${downs[$i]} s, loss and return logged"
  done
  for n in 1 2; do
    ctl pause
    sleep 3
    ctl continue
    alive || fail "stall $n: the helper died"
    echo "stall $n: 3 s, helper alive"
  done
  wait_for 30 ctl running || fail "the sound server does not answer after the stalls"
  dictate 2
  echo "ok: 10 restarts and 2 stalls survived, a dictation afterwards"
  ;;

recording|recording_away)
  # The server is killed 1.5 s into a held dictation. "recording": it is back 1 s later and the
  # sentence is said again before the release: the capture resumes and the words said after the
  # return land in the window, or the overlay says what was lost. "recording_away": the release
  # comes while the server is away: nothing is typed and the overlay says speech was lost.
  before=$(wc -c <"$work/field" 2>/dev/null || echo 0)
  xdotool windowactivate --sync "$(xdotool search --name '^Velmora target$' | head -1)" 2>/dev/null
  xdotool keydown ctrl+shift+space
  wait_for 30 has "🎙 Audio engine started" || fail "the capture did not start"
  paplay --device="$VELMORA_VMIC_SINK" "$work/in.wav" &
  player=$!
  sleep 1.5
  ctl kill
  kill "$player" 2>/dev/null
  wait_for 10 has "🔇 Capture lost while the key is held" || fail "the lost capture was not noticed"
  sleep 1
  if [[ $case_name == recording ]]; then
    ctl start || fail "the sound server did not start again"
    wait_for 30 has "🎙 Capture resumed after a gap of " || fail "the capture did not resume while the key was held"
    paplay --device="$VELMORA_VMIC_SINK" "$work/in.wav" || fail "paplay after the return"
    sleep 0.8
  fi
  xdotool keyup space shift ctrl
  wait_for 60 has "🎙 Stop (captured " || fail "the held dictation never stopped"
  grew() { (( $(wc -c <"$work/field" 2>/dev/null || echo 0) > before )); }
  lost() { has "🔴 Dictation error: Speech was lost"; }
  either() { grew || lost; }
  wait_for $speech_limit either || fail "neither a text nor the overlay's error"
  alive || fail "the helper died"
  if grew; then
    [[ $case_name == recording ]] || fail "released while the server was away, yet typed: \"$(cat "$work/field")\""
    # The text grows as it is typed: the last words are waited for, not read at the first character.
    wait_for 30 grep -qi "friday" "$work/field" ||
      fail "the text lacks the words said after the return: \"$(cat "$work/field")\""
    outcome="typed \"$(cat "$work/field")\""
  else
    outcome="the overlay said speech was lost"
  fi
  if [[ $case_name == recording_away ]]; then
    sleep 1
    grew && fail "typed after the overlay's error: \"$(cat "$work/field")\""
    ctl start || fail "the sound server did not start again"
  fi
  wait_for 60 has "$back" 2 || fail "the return was not logged"
  dictate 2
  echo "ok: the dictation cut by the server's loss ended with: $outcome; the next one landed"
  ;;

*) echo "unknown case $case_name"; exit 2 ;;
esac
echo "PASS $case_name"
