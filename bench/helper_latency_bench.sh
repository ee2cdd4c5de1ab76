#!/usr/bin/env bash
# The real helper's latencies and memory, measured from outside as a user would feel them:
#   - hotkey press → microphone open (the "🎙 Audio engine started" line appears),
#   - key release → first character of the transcript in the window (a typing-route text window),
#     for 3 s utterances in festival's natural voice (cmu_us_slt_arctic_hts) and in espeak-ng's,
#     with the word error rate of what landed,
#   - resident memory at its peak while loading, idle after launch, and at its peak while dictating.
# Medians of RUNS (default 10). Not a test; run by hand inside the private desktop session:
#   scripts/desktop-session bench/helper_latency_bench.sh [build folder] [runs]
set -uo pipefail

build=$(realpath "${1:-build}")
runs=${2:-10}
root=$(cd "$(dirname "$0")/.." && pwd)
helper="$build/bundles/Velmora.app/Contents/Library/LoginItems/Velmora.app/Contents/MacOS/VelmoraMacHelper"
tool="$build/tests/helper/helper-desktop-tool"
target="$build/tests/helper/insertion-tool"
for f in "$helper" "$tool" "$target"; do [[ -x "$f" ]] || { echo "missing $f (build first)"; exit 1; }; done
[[ -n "${VELMORA_VMIC_SINK:-}" && -n "${DISPLAY:-}" ]] || { echo "run inside $root/scripts/desktop-session"; exit 1; }
command -v text2wave >/dev/null || { echo "needs festival and festvox-us-slt-hts (scripts/setup)"; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  xdotool keyup Control_R 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
now() { date +%s.%N; }

sentences=(
  "Please send me the report by Friday."
  "The meeting starts at ten in the morning."
  "I would like a cup of coffee please."
  "We need to buy milk and bread today."
  "She opened the window to let fresh air in."
)
for i in "${!sentences[@]}"; do
  printf '%s\n' "${sentences[$i]}" >"$work/s$i.txt"
  text2wave -eval "(voice_cmu_us_slt_arctic_hts)" "$work/s$i.txt" -o "$work/f$i.raw.wav" 2>/dev/null || exit 1
  espeak-ng -v en-us+f2 -w "$work/e$i.raw.wav" "${sentences[$i]}" || exit 1
  for voice in f e; do
    # Every utterance lasts 3 s: the sentence, then silence.
    sox -V1 "$work/$voice$i.raw.wav" -r 16000 -c 1 -b 16 -e signed-integer "$work/$voice$i.wav" pad 0.2 3 trim 0 3 || exit 1
  done
done

folder=$("$tool" shared-folder)
log="$folder/helper.log"
unset VELMORA_FN_KEY
"$tool" set-hotkey fn >/dev/null
rm -f "$log"
"$helper" >"$work/helper.stderr" 2>&1 &
helper_pid=$!
pids+=("$helper_pid")
for _ in $(seq 600); do grep -q '✅ Speech engine ready' "$log" 2>/dev/null && break; sleep 0.1; done
grep -q '✅ Speech engine ready' "$log" || { echo "no speech engine"; exit 1; }
sleep 5  # the banner goes away; the helper settles
idle=$(awk '/VmRSS/ {print $2}' "/proc/$helper_pid/status")
loading=$(awk '/VmHWM/ {print $2}' "/proc/$helper_pid/status")
# From here the peak counts the dictations only.
echo 5 >"/proc/$helper_pid/clear_refs"

"$target" target "$work/field" com.apple.Terminal >"$work/target.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^ready' "$work/target.log" && break; sleep 0.1; done

count() { grep -c -F -- "$1" "$log"; }
wait_line() {  # wait_line TEXT N: until TEXT has been logged N times; false after 30 s
  for _ in $(seq 6000); do [[ $(count "$1") -ge $2 ]] && return 0; sleep 0.005; done
  return 1
}
median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.0f", v[int((NR + 1) / 2)] }'; }
wer() {  # wer REFERENCE HYPOTHESIS → word errors and reference words
  python3 - "$1" "$2" <<'PY'
import re, sys
ref = re.findall(r"[a-z']+", sys.argv[1].lower()); hyp = re.findall(r"[a-z']+", sys.argv[2].lower())
d = list(range(len(hyp) + 1))
for i, r in enumerate(ref, 1):
    prev, d[0] = d[0], i
    for j, h in enumerate(hyp, 1):
        prev, d[j] = d[j], min(d[j] + 1, d[j - 1] + 1, prev + (r != h))
print(d[len(hyp)], len(ref))
PY
}

for voice in f e; do
  [[ $voice == f ]] && name="festival cmu_us_slt_arctic_hts" || name="espeak-ng en-us+f2"
  open_ms=() first_ms=() errors=0 words=0
  for run in $(seq 0 $((runs - 1))); do
    i=$((run % ${#sentences[@]}))
    rm -f "$work/field"
    xdotool windowactivate --sync "$(xdotool search --name '^Velmora target$' | head -1)" 2>/dev/null
    xdotool key ctrl+a BackSpace
    sleep 0.3; rm -f "$work/field"
    started=$(count '🎙 Audio engine started'); typed=$(count '  typed ')
    # Times are taken once xdotool has sent the key (its own start-up is not the helper's).
    xdotool keydown Control_R
    pressed=$(now)
    wait_line '🎙 Audio engine started' $((started + 1)) || { echo "capture did not start"; exit 1; }
    open_ms+=("$(awk -v a="$pressed" -v b="$(now)" 'BEGIN { print (b - a) * 1000 }')")
    paplay --device="$VELMORA_VMIC_SINK" "$work/$voice$i.wav"
    xdotool keyup Control_R
    released=$(now)
    arrived=""
    for _ in $(seq 6000); do [[ -s "$work/field" ]] && { arrived=$(now); break; }; sleep 0.002; done
    [[ -n "$arrived" ]] || { echo "nothing arrived"; exit 1; }
    first_ms+=("$(awk -v a="$released" -v b="$arrived" 'BEGIN { print (b - a) * 1000 }')")
    wait_line '  typed ' $((typed + 1)) || { echo "typing did not end"; exit 1; }
    sleep 0.3
    read -r e w < <(wer "${sentences[$i]}" "$(cat "$work/field")")
    errors=$((errors + e)); words=$((words + w))
    [[ $e -gt 0 ]] && printf '  %s, "%s": heard "%s"\n' "$voice" "${sentences[$i]}" "$(cat "$work/field")"
  done
  printf '%-32s press → microphone open %4s ms; release → first character %4s ms (medians of %d); word error rate %d/%d = %.0f%%\n' \
    "$name:" "$(printf '%s\n' "${open_ms[@]}" | median)" "$(printf '%s\n' "${first_ms[@]}" | median)" "$runs" \
    "$errors" "$words" "$(awk -v e=$errors -v w=$words 'BEGIN { print 100 * e / w }')"
done
hwm=$(awk '/VmHWM/ {print $2}' "/proc/$helper_pid/status")
awk -v l="$loading" -v i="$idle" -v h="$hwm" 'BEGIN { printf "helper memory: peak %.1f MiB resident while loading, %.1f MiB idle after launch, peak %.1f MiB while dictating\n", l / 1024, i / 1024, h / 1024 }'
