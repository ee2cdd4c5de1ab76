#!/usr/bin/env bash
# The app's resident memory in its everyday states: idle with its window open (the dictation session
# active, as the keyboard leaves it) after the start (the live recogniser loads its model once to
# show it works, then lets go of it until a recognition needs it), in the minute after dictations
# while it holds the model, and once it has let go of it again; the peak over a run of phone dictations (the keyboard's start and stop, 3 s and 6 s
# utterances in festival's natural voice, the quick clean); and with the window minimised while the
# service runs on, checked by one more dictation (which loads the model again: its stop →
# transcriptReady is printed beside the median of the run). Figures are the kernel's: VmRSS, and
# VmHWM for the peaks (reset before each). Not a test; run by hand inside the private desktop:
#   scripts/desktop-session bench/app_memory_bench.sh [build folder] [dictations]
# VELMORA_BENCH_ENV="NAME=value …" starts the app with those variables (to compare a setting).
set -uo pipefail

build=$(realpath "${1:-build}")
dictations=${2:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
app="$build/bundles/Velmora.app/Contents/MacOS/VelmoraiOS"
keyboard="$build/tools/velmora-keyboard/velmora-keyboard"
for f in "$app" "$keyboard"; do [[ -x "$f" ]] || { echo "missing $f (build first)"; exit 1; }; done
[[ -n "${VELMORA_VMIC_SINK:-}" && -n "${DISPLAY:-}" ]] || { echo "run inside $root/scripts/desktop-session"; exit 1; }
command -v xdotool >/dev/null || { echo "xdotool is missing (scripts/setup installs it)"; exit 1; }
source "$root/bench/app-keyboard.sh"

keyboard_settings
say "Please send me the report by Friday." "$work/clip1.wav"
say "The meeting moved to Thursday afternoon, so bring the slides and the latest figures with you." "$work/clip2.wav"

mib() { awk -v k="$1:" '$1 == k {printf "%.0f", $2 / 1024}' "/proc/$app_pid/status"; }
# RSS with its anonymous and file-backed parts, in MiB.
resident() { printf '%s MiB (anonymous %s, files %s)' "$(mib VmRSS)" "$(mib RssAnon)" "$(mib RssFile)"; }
# The lowest VmRSS seen over a few seconds: the figure a state settles at once its work is done.
settle() {
  local low=""
  for _ in $(seq "$1"); do
    sleep 1
    local now; now=$(mib VmRSS)
    [[ -z "$low" || $now -lt $low ]] && low=$now
  done
  echo "$low"
}

start_app ${VELMORA_BENCH_ENV:-}
window=""
find_window() { window=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | head -1); [[ -n "$window" ]]; }
wait_for 30 find_window || { echo "the app's window did not show"; exit 1; }

watch_answers

took=""  # stop → transcriptReady of the last dictation, in seconds
dictate() {
  local ready_before started_before stop_at ready_at
  ready_before=$(count transcriptReady)
  started_before=$(count recordingStarted)
  "$keyboard" post com.vostrand.VelmoraiOS.startDictation
  wait_for 20 more_than recordingStarted "$started_before" || { echo "no recordingStarted"; exit 1; }
  paplay --device="$VELMORA_VMIC_SINK" "$1"
  stop_at=$(date +%s.%N)
  "$keyboard" post com.vostrand.VelmoraiOS.stopDictation
  wait_for 30 more_than transcriptReady "$ready_before" || { echo "no transcriptReady"; exit 1; }
  ready_at=$(grep transcriptReady "$work/answers.txt" | tail -1 | cut -d' ' -f1)
  took=$(python3 -c "print(round($ready_at - $stop_at, 2))")
}
released() { grep -c "let go of its model" "$work/app.log"; }
# Waits until the recogniser has let go of its model once more than before (none: it keeps it).
wait_for_release() {
  wait_for "$1" more_than_released "$2" || echo "  (the recogniser kept its model)"
}
more_than_released() { [[ $(released) -gt $1 ]]; }

echo "VelmoraiOS ${VELMORA_BENCH_ENV:+($VELMORA_BENCH_ENV) }in the private desktop:"
echo "idle, window open, after the start: $(settle 8) MiB resident; now $(resident)"
grep -E "let go of its model until the first recognition" "$work/app.log" | tail -1 | sed 's/^/  /'

# The peak of the dictations alone: writing 5 to clear_refs resets VmHWM to the resident size now.
echo 5 >"/proc/$app_pid/clear_refs" 2>/dev/null || echo "  (VmHWM could not be reset: the peak includes the start)"
times=()
for run in $(seq "$dictations"); do
  dictate "$work/clip$(( (run - 1) % 2 + 1 )).wav"
  times+=("$took")
  sleep 0.3
done
said=$("$keyboard" status --json | python3 -c "import json,sys; print(json.load(sys.stdin)['latestTranscript'])")
echo "peak over $dictations dictations:         $(mib VmHWM) MiB resident (VmHWM); after them $(resident)"
echo "  stop → transcriptReady median $(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}') s; last transcript: \"$said\""
echo "idle, window open, after them:      $(settle 5) MiB resident"
before=$(released)
wait_for_release 90 "$before"
echo "idle, window open, settled:         $(settle 5) MiB resident; now $(resident)"

xdotool windowminimize "$window"
wait_for 30 bash -c "\"$keyboard\" log | grep -q 'App entering background'" || echo "  (the app did not log its background phase)"
echo "window minimised:                   $(settle 8) MiB resident; now $(resident)"
echo 5 >"/proc/$app_pid/clear_refs" 2>/dev/null
dictate "$work/clip2.wav"
echo "  a dictation while minimised: stop → transcriptReady $took s, peak $(mib VmHWM) MiB"
grep -E "loaded its model again|let go of its model" "$work/app.log" | tail -2 | sed 's/^/  /'
before=$(released)
wait_for_release 90 "$before"
echo "window minimised, settled:          $(settle 5) MiB resident; now $(resident)"
