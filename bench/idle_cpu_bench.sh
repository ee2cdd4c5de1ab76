#!/usr/bin/env bash
# What the app's idle dictation session costs in CPU time: the app and the sound server over a quiet
# spell with the session active as the keyboard leaves it (the keep-alive engine running: with
# keepKeyboardWarm on it starts at the activation; off, the window's first foreground starts it all
# the same). Figures: the server without the app, then the app as a whole, its audio threads (the
# engines' own sound-server threads, "velmora-audio": what the keep-alive streams cost it) and the
# server beside it. They are the kernel's CPU time of the processes and threads (utime + stime from
# /proc), not wall-clock speed, so other work on the machine does not enter them. Not a test; run by
# hand inside the private desktop, once per server and microphone:
#   scripts/desktop-session bench/idle_cpu_bench.sh [build folder] [seconds]
#   VELMORA_SOUND_SERVER=pipewire VELMORA_VMIC_RATE=48000 scripts/desktop-session bench/idle_cpu_bench.sh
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
audio_threads() { grep -l "^velmora-audio" /proc/"$app_pid"/task/*/comm 2>/dev/null | sed 's/comm$/stat/'; }
percent() { python3 -c "print(f'{100 * $1 / $ticks / $seconds:.2f}')"; }

echo "idle CPU over ${seconds} s: ${VELMORA_SOUND_SERVER:-pulseaudio}, microphone at ${VELMORA_VMIC_RATE:-16000} Hz"
srv0=$(cpu $(server_stats)); sleep "$seconds"; srv1=$(cpu $(server_stats))
echo "server without the app:         $(percent $((srv1 - srv0))) % of a core"

python3 - "$XDG_CONFIG_HOME/Velmora/Preferences/com.vostrand.VelmoraiOS.sqlite" <<'PY'
import json, os, sqlite3, sys
os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE IF NOT EXISTS defaults(key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value) WITHOUT ROWID")
record = {"transcriptionEngine": "Apple Speech", "hasCompletedOnboarding": False, "autoSaveToShared": True,
          "keepKeyboardWarm": True, "useAICleanup": False}
db.execute("INSERT OR REPLACE INTO defaults VALUES ('userSettings', 7, ?)", (json.dumps(record).encode(),))
db.commit()
PY
# The session active, the keep-alive running, and the recogniser's first load (heavy work) behind it.
"$app" velmora://activate >"$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
wait_for 60 grep -q "Session ACTIVE" "$work/app.log" || { echo "the session did not start"; exit 1; }
wait_for 180 grep -qE "Live speech recogniser (ready|unavailable)" "$work/app.log" || { echo "no recogniser"; exit 1; }
wait_for 30 bash -c "\"$keyboard\" log | grep -q 'Idle engine + silence player started'" ||
  { echo "no keep-alive engine"; "$keyboard" log | tail -5; exit 1; }
sleep 10  # the start's own work (window, helper launch) settles
app0=$(cpu "/proc/$app_pid/stat"); aud0=$(cpu $(audio_threads)); srv0=$(cpu $(server_stats))
sleep "$seconds"
app1=$(cpu "/proc/$app_pid/stat"); aud1=$(cpu $(audio_threads)); srv1=$(cpu $(server_stats))
echo "app, session active:            $(percent $((app1 - app0))) % of a core"
echo "  of which its audio threads:   $(percent $((aud1 - aud0))) % of a core ($(audio_threads | wc -l) threads)"
echo "server beside the app:          $(percent $((srv1 - srv0))) % of a core"
echo "the app's streams: $(pactl list short source-outputs | grep -c protocol-native) capture," \
  "$(pactl list short sink-inputs | grep -c protocol-native) playback"
