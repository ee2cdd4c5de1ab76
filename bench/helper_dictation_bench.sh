#!/usr/bin/env bash
# Dictation as the real helper does it, measured: the speech engine alone (velmora_speech_bench:
# model load, recognition time per second of audio), then the VelmoraMacHelper program dictating a
# 3 s and a 15 s utterance through the virtual microphone (its own recognition time from helper.log)
# and its peak memory (VmHWM). Not a test; run by hand inside the private desktop session:
#   scripts/desktop-session bench/helper_dictation_bench.sh [build folder] [runs]
set -uo pipefail

build=$(realpath "${1:-build}")
runs=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
helper="$build/bundles/Velmora.app/Contents/Library/LoginItems/Velmora.app/Contents/MacOS/VelmoraMacHelper"
tool="$build/tests/helper/helper-desktop-tool"
for f in "$helper" "$tool" "$build/bench/velmora_speech_bench"; do [[ -x "$f" ]] || { echo "missing $f (build first)"; exit 1; }; done
[[ -n "${VELMORA_VMIC_SINK:-}" && -n "${DISPLAY:-}" ]] || { echo "run inside $root/scripts/desktop-session"; exit 1; }

work=$(mktemp -d)
helper_pid=""
cleanup() {
  xdotool keyup space shift ctrl 2>/dev/null
  [[ -n "$helper_pid" ]] && kill "$helper_pid" 2>/dev/null && wait "$helper_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../tests/support/wait-for.sh"

echo "== speech engine alone (velmora_speech_bench, the helper's decoding options)"
"$build/bench/velmora_speech_bench" "$runs" || exit 1

echo "== VelmoraMacHelper dictating"
text="The weather is nice today. Please send me the report by Friday. I would like a cup of coffee. \
The meeting starts at ten in the morning. She opened the window to let fresh air in. We need to buy milk and bread. \
Can you call me back later this afternoon? The children played in the park after school."
espeak-ng -v en-us+f2 -w "$work/long.wav" "$text" || exit 1
for length in 3 15; do
  sox "$work/long.wav" -r 16000 -c 1 -b 16 -e signed-integer "$work/u$length.wav" trim 0 "$length" pad 0.3 0.3 || exit 1
done

folder=$("$tool" shared-folder)
log="$folder/helper.log"
"$tool" set-hotkey custom >/dev/null
rm -f "$log"
start=$(date +%s.%N)
"$helper" >"$work/helper.stderr" 2>&1 &
helper_pid=$!
ready() { grep -q -e '✅ Speech engine ready' -e '🔴 Speech engine' "$log" 2>/dev/null; }
wait_for 60 ready || { echo "speech engine never ready"; exit 1; }
grep -q '✅ Speech engine ready' "$log" || { echo "speech engine failed"; grep 'Speech engine' "$log"; exit 1; }
awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "helper launch to engine ready: %.2f s (launch included)\n", b - a }'
idle=$(awk '/VmRSS/ {print $2}' "/proc/$helper_pid/status")

results() { grep -c '🧠 Whisper result (' "$log"; }
for length in 3 15; do
  for _ in $(seq "$runs"); do
    before=$(results)
    xdotool keydown ctrl+shift+space
    grep_started() { [[ $(grep -c '🎙 Audio engine started' "$log") -gt $(grep -c '🎙 Stop (captured' "$log") ]]; }
    wait_for 5 grep_started || { echo "capture did not start"; exit 1; }
    paplay --device="$VELMORA_VMIC_SINK" "$work/u$length.wav"
    sleep 0.8
    xdotool keyup space shift ctrl
    more() { [[ $(results) -gt $before ]]; }
    wait_for 120 more || { echo "no result"; exit 1; }
  done
  grep -o '🧠 Whisper result ([0-9.]*s)' "$log" | tail -n "$runs" | sed -E 's/.*\(([0-9.]+)s\).*/\1/' |
    sort -n | awk -v len="$length" -v n="$runs" '{ t[NR] = $1 } END {
      m = t[int((NR + 1) / 2)];
      printf "%4d s utterance in the helper: recognition %.2f s, real-time factor %.3f (median of %d; min %.3f, max %.3f)\n",
             len, m, m / len, n, t[1] / len, t[NR] / len }'
  grep -o '🧠 Whisper result (.*' "$log" | tail -1 | sed 's/^/                   /'
done
hwm=$(awk '/VmHWM/ {print $2}' "/proc/$helper_pid/status")
awk -v i="$idle" -v h="$hwm" 'BEGIN {
  printf "helper memory: %.1f MiB resident after launch, peak (VmHWM) %.1f MiB while dictating\n", i / 1024, h / 1024 }'
