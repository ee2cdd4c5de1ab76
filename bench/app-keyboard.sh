# Sourced by the benchmarks that drive the app as the phone keyboard does, inside the private
# desktop session. The caller sets root, app and keyboard; this gives it work (a temporary folder,
# removed at the end) and pids (what it starts, stopped at the end).
source "$root/tests/support/wait-for.sh"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

unset GROQ_API_KEY

# keyboard_settings [True|False]: the app's settings with keepKeyboardWarm on (the tap-swap path a
# keyboard normally takes, with the quiet streams open), and useAICleanup as given (on by default).
keyboard_settings() {
  python3 - "$XDG_CONFIG_HOME/Velmora/Preferences/com.vostrand.VelmoraiOS.sqlite" "${1:-True}" <<'PY'
import json, os, sqlite3, sys
os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE IF NOT EXISTS defaults(key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value) WITHOUT ROWID")
record = {"transcriptionEngine": "Apple Speech", "hasCompletedOnboarding": False, "autoSaveToShared": True,
          "keepKeyboardWarm": True, "useAICleanup": sys.argv[2] == "True"}
db.execute("INSERT OR REPLACE INTO defaults VALUES ('userSettings', 7, ?)", (json.dumps(record).encode(),))
db.commit()
PY
}

# say TEXT FILE: festival's natural voice, 16 kHz mono, with 0.3 s of silence either side.
say() {
  printf '%s\n' "$1" >"$work/text.txt"
  text2wave -eval "(voice_cmu_us_slt_arctic_hts)" "$work/text.txt" -o "$work/raw.wav" >/dev/null 2>&1
  sox "$work/raw.wav" -r 16000 -c 1 -b 16 -e signed-integer "$2" pad 0.3 0.3
}

# start_app [VAR=value…]: the app with velmora://activate (its output in $work/app.log), in app_pid,
# once its session is active, its idle engine runs and its recogniser has loaded (a start waits only
# 2 s for that, which a busy machine's first load can exceed).
start_app() {
  env "$@" "$app" velmora://activate >"$work/app.log" 2>&1 &
  app_pid=$!
  pids+=($app_pid)
  wait_for 30 grep -q "Session ACTIVE" "$work/app.log" || { echo "the session did not start"; cat "$work/app.log"; exit 1; }
  wait_for 30 bash -c "\"$keyboard\" log | grep -q 'Idle engine'" || true
  wait_for 60 grep -q "Live speech recogniser ready" "$work/app.log" || { echo "the recogniser did not load"; exit 1; }
}

# The keyboard's view of the app's answers, one line each in $work/answers.txt.
watch_answers() {
  "$keyboard" watch com.vostrand.VelmoraiOS.recordingStarted com.vostrand.VelmoraiOS.transcriptReady \
    com.vostrand.VelmoraiOS.recordingFailed >"$work/answers.txt" &
  pids+=($!)
  wait_for 5 grep -q "^watching" "$work/answers.txt"
}
count() { grep -c "$1" "$work/answers.txt"; }
more_than() { [[ $(count "$1") -gt $2 ]]; }  # for wait_for, which runs it again each time
