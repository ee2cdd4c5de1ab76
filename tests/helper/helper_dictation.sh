#!/usr/bin/env bash
# The real VelmoraMacHelper records and transcribes: the hotkey is held while a spoken sentence plays
# into the session's virtual microphone, and helper.log shows the road from capture to the final text.
# Run inside scripts/desktop-session, with HELPER, TOOL and ARTIFACTS in the environment.
# With MAKE_MODEL (the model tool), the helper finds a small q8_0 Whisper model (random weights) in its
# model folder, the type it fetches by default: it loads it, stays alive through the dictation and
# logs Whisper's result (noise: the words are not checked).
set -uo pipefail

: "${HELPER:?}" "${TOOL:?}" "${ARTIFACTS:?}"
[[ -n "${DISPLAY:-}" && -n "${DBUS_SESSION_BUS_ADDRESS:-}" && -n "${VELMORA_VMIC_SINK:-}" ]] \
  || { echo "needs scripts/desktop-session"; exit 1; }

mkdir -p "$ARTIFACTS"
folder=$("$TOOL" shared-folder)
log="$folder/helper.log"
status="$folder/helper-status.json"
work=$(mktemp -d)
helper_pid=""
sentence="Please send me the report by Friday."

fail() { echo "FAIL: $*"; [[ -f "$log" ]] && { echo "--- helper.log"; cat "$log"; }; exit 1; }
models="$HOME/Documents/huggingface/models/openai_whisper-large-v3-v20240930_turbo_632MB"
cleanup() {
  xdotool keyup space shift ctrl 2>/dev/null
  [[ -n "$helper_pid" ]] && kill "$helper_pid" 2>/dev/null && wait "$helper_pid" 2>/dev/null
  rm -rf "$work"
  # The session's other cases dictate with pocketsphinx.
  [[ -n "${MAKE_MODEL:-}" ]] && rm -rf "$models"
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/../support/wait-for.sh"
has() { grep -q -F -- "] [Helper] $1" "$log" 2>/dev/null; }

espeak-ng -v en-us+f2 -w "$work/out.wav" "$sentence" || fail "espeak-ng"
sox "$work/out.wav" -r 16000 -c 1 -b 16 -e signed-integer "$work/in.wav" pad 0.3 0.3 || fail "sox"

"$TOOL" set-hotkey custom || fail "set-hotkey"
rm -f "$log" "$status"
if [[ -n "${MAKE_MODEL:-}" ]]; then
  mkdir -p "$models"
  "$MAKE_MODEL" "$models/ggml-large-v3-turbo-q8_0.bin" --shape micro --type q8_0 >/dev/null || fail "making the model"
fi
"$HELPER" >"$ARTIFACTS/dictation.stderr" 2>&1 &
helper_pid=$!
wait_for 30 has "applicationDidFinishLaunching DONE" || fail "helper did not finish launching"
engine_done() { has "✅ Speech engine ready" || has "🔴 Speech engine initialization failed"; }
wait_for $speech_limit engine_done || fail "speech engine creation never ended"
has "✅ Speech engine ready" || fail "no speech engine"

# Speech is authorised once the model has loaded, and the microphone while a capture source exists.
granted() { python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); sys.exit(not (d["speechGranted"] and d["micGranted"]))' "$status" 2>/dev/null; }
wait_for 30 granted || fail "status file: $(cat "$status" 2>/dev/null)"

xdotool keydown ctrl+shift+space
wait_for 30 has "🎙 Audio engine started" || fail "capture did not start"
paplay --device="$VELMORA_VMIC_SINK" "$work/in.wav" || fail "paplay"
sleep 0.8
xdotool keyup space shift ctrl
if [[ -n "${MAKE_MODEL:-}" ]]; then
  has "🧠 Whisper model loaded" || fail "the q8_0 model was not loaded"
  wait_for $speech_limit has "🧠 Whisper result (" || fail "no Whisper result"
  kill -0 "$helper_pid" 2>/dev/null || fail "the helper died (see $ARTIFACTS/dictation.stderr)"
  echo "heard: $(grep -o '🧠 Whisper result (.*' "$log" | tail -1)"
  echo "PASS: dictation with a q8_0 Whisper model, the helper alive after it"
  exit 0
fi
wait_for $speech_limit has "Final transcript captured" || fail "no final transcript"

has "🎙 Stop (captured " || fail "no stop line"
result=$(grep -o '🧠 Whisper result (.*' "$log" | tail -1)
[[ -n "$result" ]] || fail "no result line"
echo "said:  \"$sentence\""
echo "heard: $result"
# Some of the sentence's words must come back (the recogniser misses some; not all of them).
heard=$(echo "$result" | sed -e 's/^[^"]*"//' -e 's/"$//' | tr 'A-Z' 'a-z')
matches=0
for word in please send report friday; do [[ " $heard " == *"$word"* ]] && matches=$((matches + 1)); done
(( matches >= 1 )) || fail "none of the sentence's words was heard"
echo "PASS: dictation ($matches of 4 key words heard)"
