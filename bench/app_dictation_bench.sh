#!/usr/bin/env bash
# The app's dictation service for the keyboard, measured end to end: the keyboard's stop →
# "transcriptReady" (the quick clean: no cleanup key) for a 3 s and a 15 s utterance in festival's
# natural voice, and the app's peak memory (VmHWM) while dictating. Not a test; run by hand inside
# the private desktop session:
#   scripts/desktop-session bench/app_dictation_bench.sh [build folder] [runs]
set -uo pipefail

build=$(realpath "${1:-build}")
runs=${2:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
app="$build/bundles/Velmora.app/Contents/MacOS/VelmoraiOS"
keyboard="$build/tools/velmora-keyboard/velmora-keyboard"
for f in "$app" "$keyboard"; do [[ -x "$f" ]] || { echo "missing $f (build first)"; exit 1; }; done
[[ -n "${VELMORA_VMIC_SINK:-}" ]] || { echo "run inside $root/scripts/desktop-session"; exit 1; }
source "$root/bench/app-keyboard.sh"

keyboard_settings
say "Please send me the report by Friday." "$work/short.wav"
say "Good morning everyone. I wanted to give you a short update on the project. The first part is finished and tested, the second part is about half done, and we expect to deliver everything by the end of next month if nothing changes." "$work/long.wav"
start_app
watch_answers

for clip in short long; do
  seconds=$(soxi -D "$work/$clip.wav")
  times=()
  for run in $(seq "$runs"); do
    ready_before=$(count transcriptReady)
    started_before=$(count recordingStarted)
    "$keyboard" post com.vostrand.VelmoraiOS.startDictation
    wait_for 10 more_than recordingStarted "$started_before" || { echo "no recordingStarted"; exit 1; }
    paplay --device="$VELMORA_VMIC_SINK" "$work/$clip.wav"
    stop_at=$(date +%s.%N)
    "$keyboard" post com.vostrand.VelmoraiOS.stopDictation
    wait_for 15 more_than transcriptReady "$ready_before" || { echo "no transcriptReady"; exit 1; }
    ready_at=$(grep transcriptReady "$work/answers.txt" | tail -1 | cut -d' ' -f1)
    times+=("$(python3 -c "print(round($ready_at - $stop_at, 3))")")
    sleep 0.5
  done
  said=$("$keyboard" status --json | python3 -c "import json,sys; print(json.load(sys.stdin)['latestTranscript'])")
  printf '%-5s %5.1f s of speech: stop → transcriptReady %s s (median %s s)\n' "$clip" "$seconds" "${times[*]}" \
    "$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')"
  echo "      last transcript: \"$said\""
done
echo "app peak memory while dictating: $(awk '/VmHWM/ {print $2, $3}' /proc/$app_pid/status)"
"$keyboard" log | grep -E "ASR wait" | tail -4 | sed 's/^/  /'
