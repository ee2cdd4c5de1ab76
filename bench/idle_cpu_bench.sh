#!/usr/bin/env bash
# What the app's idle dictation session costs in CPU time: the app and the sound server over a quiet
# spell with the session active as the keyboard leaves it (the keep-alive engine running: with
# keepKeyboardWarm on it starts at the activation; off, the window's first foreground starts it all
# the same). Figures: the server without the app, beside a bare capture of the same input (parec in
# the same 0.5 s pieces: what any program that keeps an input open costs it), then the app as a
# whole, its audio threads (the engines' own sound-server threads, "velmora-audio": what the
# keep-alive streams cost it) and the server beside it, the server split by process. They are the
# kernel's CPU time of the processes and threads (utime + stime from /proc), not wall-clock speed;
# a busy machine still raises them (each wake-up costs more beside other work): measure at a quiet
# moment. Beside each, the threads' wake-ups a second, which do not depend on the machine. Not a test; run by hand inside the private desktop, once per server and microphone:
#   scripts/desktop-session bench/idle_cpu_bench.sh [build folder] [seconds]
#   VELMORA_SOUND_SERVER=pipewire VELMORA_VMIC_RATE=48000 scripts/desktop-session bench/idle_cpu_bench.sh
# The microphone (VELMORA_IDLE_MIC):
#   card     (the default) a source on a clock of its own that hands audio over in the pieces its
#            readers ask for, as a sound card's does: on PulseAudio a 48 kHz sine source made the
#            default, the virtual microphone left idle; on PipeWire the virtual microphone without
#            the rig's silent stream (the graph's clock drives it as it would a card).
#   virtual  the session's virtual microphone as the suites use it: a null sink's monitor that a
#            silent 20 ms stream keeps rendering, in pieces of about a millisecond whatever a reader
#            asks for. Its cost is the test rig's, not what a user's machine pays.
set -uo pipefail

build=$(realpath "${1:-build}")
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
app="$build/bundles/Velmora.app/Contents/MacOS/VelmoraiOS"
keyboard="$build/tools/velmora-keyboard/velmora-keyboard"
for f in "$app" "$keyboard"; do [[ -x "$f" ]] || { echo "missing $f (build first)"; exit 1; }; done
[[ -n "${VELMORA_VMIC_SINK:-}" ]] || { echo "run inside $root/scripts/desktop-session"; exit 1; }
source "$root/bench/app-keyboard.sh"

ticks=$(getconf CLK_TCK)
server_pids() { cat "$XDG_RUNTIME_DIR"/velmora-sound/{pulseaudio,pipewire,wireplumber,pipewire-pulse}.pid 2>/dev/null; }
# cpu STAT...: CPU time so far of these /proc stat files, in clock ticks (fields 14 and 15; the name
# in field 2 may hold blanks, so the fields are counted after its closing parenthesis).
cpu() {
  local total=0 file rest
  for file in "$@"; do
    rest=$(sed 's/^.*) //' "$file" 2>/dev/null) || continue
    read -r -a f <<<"$rest"
    total=$((total + f[11] + f[12]))
  done
  echo "$total"
}
server_stats() { local p; for p in $(server_pids); do echo "/proc/$p/stat"; done; }
# wakeups TASKDIR...: context switches so far of these threads (/proc/PID/task/TID). What a wake-up
# costs depends on the machine (in a virtual machine it can vary tenfold from one minute to the
# next), their number does not: the steadier figure to compare.
wakeups() {
  local total=0 file
  for file in "$@"; do total=$((total + $(awk '/ctxt_switches/ { s += $2 } END { print s + 0 }' "$file/status" 2>/dev/null || echo 0))); done
  echo "$total"
}
server_tasks() { local p; for p in $(server_pids); do ls -d /proc/"$p"/task/* 2>/dev/null; done; }
per_second() { python3 -c "print(f'{$1 / $seconds:.0f}')"; }
audio_threads() { grep -l "^velmora-audio" /proc/"$app_pid"/task/*/comm 2>/dev/null | sed 's/comm$/stat/'; }
audio_tasks() { audio_threads | sed 's,/stat$,,'; }
percent() { python3 -c "print(f'{100 * $1 / $ticks / $seconds:.2f}')"; }
# Each server process's CPU time so far, "name=ticks ...".
server_split() { local p; for p in $(server_pids); do echo -n "$(cat "/proc/$p/comm" 2>/dev/null)=$(cpu "/proc/$p/stat") "; done; }
# split_percent BEFORE AFTER: each process's share over the spell, "name N %, ...".
split_percent() {
  python3 - "$1" "$2" "$ticks" "$seconds" <<'PY'
import sys
before = dict(kv.split("=") for kv in sys.argv[1].split())
after = dict(kv.split("=") for kv in sys.argv[2].split())
ticks, seconds = float(sys.argv[3]), float(sys.argv[4])
print(", ".join(f"{name} {100 * (int(after[name]) - int(before.get(name, after[name]))) / ticks / seconds:.2f} %"
                for name in after))
PY
}

# spell [app]: one quiet spell of $seconds. Sets server_figures to the server's "N % of a core, N
# wake-ups/s" and server_parts to its split by process; with "app", also app_cpu and audio_figures
# for the app's process and its audio threads.
spell() {
  local srv0 split0 w0 srv1 split1 w1 app0 aud0 a0 app1 aud1 a1
  srv0=$(cpu $(server_stats)); split0=$(server_split); w0=$(wakeups $(server_tasks))
  [[ ${1:-} == app ]] && { app0=$(cpu "/proc/$app_pid/stat"); aud0=$(cpu $(audio_threads)); a0=$(wakeups $(audio_tasks)); }
  sleep "$seconds"
  srv1=$(cpu $(server_stats)); split1=$(server_split); w1=$(wakeups $(server_tasks))
  server_figures="$(percent $((srv1 - srv0))) % of a core, $(per_second $((w1 - w0))) wake-ups/s"
  server_parts=$(split_percent "$split0" "$split1")
  [[ ${1:-} == app ]] || return 0
  app1=$(cpu "/proc/$app_pid/stat"); aud1=$(cpu $(audio_threads)); a1=$(wakeups $(audio_tasks))
  app_cpu="$(percent $((app1 - app0))) % of a core"
  audio_figures="$(percent $((aud1 - aud0))) % of a core, $(per_second $((a1 - a0))) wake-ups/s ($(audio_threads | wc -l) threads)"
}

mic=${VELMORA_IDLE_MIC:-card}
case $mic in
card)
  # PipeWire drives every node from its graph's own clock, a null sink's as a card's: there the
  # virtual microphone without the rig's silent stream already is one. PulseAudio gets a sine source.
  if [[ ${VELMORA_SOUND_SERVER:-pulseaudio} != pipewire ]]; then
    pactl load-module module-sine-source source_name=card_mic rate=48000 >/dev/null || { echo "no sine source"; exit 1; }
    for _ in $(seq 100); do
      pactl set-default-source card_mic 2>/dev/null && [[ "$(pactl get-default-source 2>/dev/null)" == card_mic ]] && break
      sleep 0.05
    done
  fi
  # The rig's silent stream that keeps the virtual microphone rendering is not part of a user's desktop.
  kill "$(cat "$XDG_RUNTIME_DIR/velmora-sound/keep-rendering.pid" 2>/dev/null)" 2>/dev/null
  mic_rate=$([[ ${VELMORA_SOUND_SERVER:-pulseaudio} == pipewire ]] && echo "${VELMORA_VMIC_RATE:-16000}" || echo 48000) ;;
virtual) mic_rate=${VELMORA_VMIC_RATE:-16000} ;;
*) echo "VELMORA_IDLE_MIC is card or virtual, not '$mic'"; exit 2 ;;
esac
echo "idle CPU over ${seconds} s: ${VELMORA_SOUND_SERVER:-pulseaudio}, $mic microphone at $mic_rate Hz"
spell
echo "server without the app:         $server_figures ($server_parts)"

# The floor: the server beside a bare capture of the same input in the same 0.5 s pieces (parec), what
# any program that keeps an input open costs it.
parec --latency-msec=500 --format=float32le --rate="$mic_rate" --channels=1 >/dev/null 2>&1 &
bare=$!
sleep 2
spell
kill "$bare" 2>/dev/null; wait "$bare" 2>/dev/null
echo "server beside a bare capture:   $server_figures ($server_parts; parec, 0.5 s pieces)"

keyboard_settings False
# The session active, the keep-alive running, and the recogniser's first load (heavy work) behind it.
start_app
wait_for 30 bash -c "\"$keyboard\" log | grep -q 'Idle engine + silence player started'" ||
  { echo "no keep-alive engine"; "$keyboard" log | tail -5; exit 1; }
sleep 10  # the start's own work (window, helper launch) settles
spell app
echo "app, session active:            $app_cpu"
echo "  of which its audio threads:   $audio_figures"
echo "server beside the app:          $server_figures ($server_parts)"
ours() { pactl list "$1" | grep -c "application.process.id = \"$app_pid\""; }
echo "the app's streams: $(ours source-outputs) capture, $(ours sink-inputs) playback"
source_index=$(pactl list source-outputs | awk -v pid="\"$app_pid\"" '
  /^Source Output/ { src = "" } /^[[:space:]]*Source: / { src = $2 } $0 ~ "application.process.id = " pid { print src; exit }')
echo "its capture reads from: $(pactl list short sources | awk -v i="$source_index" '$1 == i {print $2}')"
