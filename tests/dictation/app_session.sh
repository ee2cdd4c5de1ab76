#!/usr/bin/env bash
# The real app's dictation session inside scripts/desktop-session (session bus, PulseAudio with the
# virtual microphone). Each case runs the app with a home of its own.
#   app_session.sh CASE        (APP, KEYBOARD and BUNDLE_HELPER come from the environment)
set -u
source "$(dirname "$0")/../support/app-desktop.sh"
case_name=$1

fail_details() { echo "--- debug log"; "$KEYBOARD" log; echo "--- app output"; cat "$work/app.out" "$work/app.err" 2>/dev/null; }

# The app in a bundle of its own; it carries no helper unless a case puts one in.
make_bundle

# The app's standard defaults with keepKeyboardWarm set as asked.
settings() { user_settings "$1" on; }

activate() {
  start_app velmora://activate
  wait_for 30 logged "✅ Session ACTIVE" || fail "the session did not become active"
}

has_streams() { [[ $(streams_of_app "$1") == "$2" ]]; }

# The case's own sound server: a microphone "mic" fed by the sink "mic_sink", a second one "mic2", and
# an output.
start_server() {
  sound_server mic mic2
  PULSE_SERVER="unix:$server/native" pactl set-default-source mic
}
p() { PULSE_SERVER="unix:$server/native" pactl "$@"; }

# The session activated by a URL handed to the app while it already runs with its window in front:
# no phase change follows, so nothing starts an idle engine that keepKeyboardWarm off leaves off
# (a window that turns active while a session is up has its pipeline refreshed or rebuilt).
activate_in_front() {
  start_app
  wait_for 30 logged "APP: 🔥 Warmup complete" || fail "the window never became active"
  "$app" velmora://activate || fail "the hand-over failed"
  wait_for 30 logged "✅ Session ACTIVE" || fail "the session did not become active"
}

# The app's session on the private server, with keepKeyboardWarm on or off.
private_session() {
  start_server
  settings "$1"
  export PULSE_SERVER="unix:$server/native"
  if [[ $1 == off ]]; then activate_in_front; else activate; fi
  wait_for $speech_limit recogniser_loaded || fail "the speech recogniser never loaded"
  watch_answers recordingStarted recordingFailed transcriptReady
}

# The history's newest text, from the app's standard defaults.
history_head() { stored_texts | sed -n 1p; }

case "$case_name" in
activate)
  settings off
  activate
  [[ $(field sessionActive) == True ]] || fail "sessionActive is not true"
  [[ $(field isRecording) == False ]] || fail "isRecording is not false"
  [[ $(field audioLevel) == 0.0 ]] || fail "audioLevel is not 0"
  boot=$(awk '/^btime/ {print $2}' /proc/stat)
  python3 -c "import sys; sys.exit(abs($(field bootId) - $boot) > 1.5)" || fail "bootId $(field bootId) is not the boot time $boot"
  # The heartbeat advances at its interval and never reads dead to the keyboard.
  first=$(field sessionHeartbeat)
  end=$(( ${EPOCHREALTIME/./} + 12000000 ))  # 12 s of samples, however slow each reading is
  while (( ${EPOCHREALTIME/./} < end )); do
    [[ $(field sessionAlive) == True ]] || fail "the session read dead"
    sleep 0.25
  done
  python3 -c "import sys; sys.exit(not ($(field sessionHeartbeat) - $first >= 9.5))" || fail "the heartbeat did not advance"
  # The activation lines, in order.
  "$KEYBOARD" log | sed 's/^\[[^]]*\] //' >"$work/log.txt"
  expected=("APP: 🟢 activateSession() called" "APP:   starting fresh activation..." "APP: Speech auth result: 3"
            "APP:     audio setup: mic permission = granted" "APP:     audio setup: pre-teardown setActive(false) OK"
            "APP:     🎤 forcePreferredInput: set to" "APP:     audio setup attempt 1: ✓ playAndRecord+mixWithOthers"
            "APP:     🎧 route (after playAndRecord+mixWithOthers): inputs=[" "APP:   idle engine skipped"
            "APP: ✅ Session ACTIVE")
  line=0
  for want in "${expected[@]}"; do
    found=$(tail -n +$((line + 1)) "$work/log.txt" | grep -nF -m1 -- "$want" | cut -d: -f1)
    [[ -n "$found" ]] || fail "missing or out of order: $want"
    line=$((line + found))
  done
  grep -qF "⚠️ [Catalyst] Helper not found at $bundle/Contents/Library/LoginItems/Velmora.app" "$work/app.err" \
    || fail "the missing helper was not reported"
  echo "ok: active, heartbeat $first → $(field sessionHeartbeat), bootId $(field bootId) (btime $boot)"
  ;;

keep_warm)
  settings on
  activate
  wait_for 30 logged "✅ Idle engine + silence player started (sampleRate=48000.0)" || fail "no idle engine"
  # The window's first focus may come a moment after the line above and find the engine still
  # starting: it then builds the pipeline afresh, and for a while the app has no stream, or the old
  # one beside the new. What counts is the state the streams settle in.
  keep_alive_streams() { [[ $(streams_of_app source-outputs) == 1 && $(streams_of_app sink-inputs) == 1 ]]; }
  streams_seen() { echo "$(streams_of_app source-outputs) capture, $(streams_of_app sink-inputs) playback"; }
  wait_for 30 keep_alive_streams || fail "expected one capture and one playback stream of the app: $(streams_seen)"
  keep_alive_volume() {
    pactl list sink-inputs | awk -v pid="$app_pid" '
      /^Sink Input/ {vol=""} /^\tVolume:/ {vol=$0} $0 ~ "application.process.id = \"" pid "\"" {print vol}'
  }
  quiet() { volume=$(keep_alive_volume); [[ "$volume" == *"-40.00 dB"* ]]; }
  wait_for 30 quiet || fail "the keep-alive is not at a hundredth of full scale: $(keep_alive_volume)"
  # A two-second heartbeat. The window's first focus writes one more heartbeat out of step (the
  # overlay's activation again), so the step is measured between the timer's own writes after it.
  wait_for 30 logged "APP: 🌅 handleForeground called" || fail "the window never became active"
  sleep 1
  # The step between two of the timer's writes, on the app's own clock: the values written, read
  # from the shared suite every 50 ms by one process over up to a minute (a reader started anew for
  # each look takes seconds on a busy machine). A reader held up anyway can miss a write and see a
  # double step, so the step is the smallest difference between distinct values seen; the first new
  # value may be the focus's write, out of step, so differences count from the value after it.
  suite=$(find "$XDG_DATA_HOME/Velmora/Group Containers" -name 'group.*.sqlite' | head -1)
  [[ -n $suite ]] || fail "no shared suite"
  d=$(python3 - "$suite" <<'PY'
import sqlite3, sys, time
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True, timeout=5)
values, end = [], time.monotonic() + 60
while time.monotonic() < end and len(values) < 6:
    try:
        row = db.execute("SELECT value FROM defaults WHERE key = 'sessionHeartbeat'").fetchone()
    except sqlite3.Error:
        row = None  # the writer held the file for a moment
    if row and isinstance(row[0], (int, float)) and (not values or values[-1] != row[0]):
        values.append(row[0])
    time.sleep(0.05)
steps = [b - a for a, b in zip(values[2:], values[3:])]
print(min(steps) if steps else "")
PY
)
  [[ -n "$d" ]] || fail "too few heartbeats in a minute"
  python3 -c "import sys; sys.exit(not abs($d - 2.0) < 0.15)" || fail "the heartbeat is not every 2 s (moved $d s)"
  # Long after the first focus, the pipeline it may have rebuilt still holds one stream of each kind:
  # none was left behind.
  wait_for 30 keep_alive_streams || fail "after the heartbeats: $(streams_seen)"
  echo "ok: one capture and one playback stream ($volume); heartbeat step $d s"
  ;;

handoff)
  settings off
  activate
  register_scheme
  # Each URL that reaches the running app shows a fresh overlay, which activates the session again;
  # so does the window's first focus, which comes first.
  again="session already active (in-memory) — writing heartbeat only"
  wait_for 30 logged "APP: 🌅 handleForeground called" || fail "the window never became active"
  wait_for 30 logged "$again" || fail "the first focus did not refresh the overlay"
  before=$("$KEYBOARD" log | grep -cF "$again")
  xdg-open velmora://activate
  wait_for 30 logged_times "$again" $((before + 1)) || fail "the second open did not reach the app"
  "$app" velmora://dictate || fail "a second start did not hand over"
  wait_for 30 logged_times "$again" $((before + 2)) || fail "dictate did not reach the app"
  [[ $(app_pids | wc -l) == 1 ]] || fail "more than one app runs: $(app_pids)"
  # Other hosts and schemes do nothing.
  calls=$("$KEYBOARD" log | grep -c 'activateSession() called')
  for url in velmora://Activate velmora:activate velmora://activatex velmorax://activate; do
    "$app" "$url" || fail "hand-over of $url failed"
  done
  sleep 0.5
  [[ $("$KEYBOARD" log | grep -c 'activateSession() called') == "$calls" ]] || fail "an unknown URL activated the session"
  echo "ok: xdg-open and a second start reached the running app"
  ;;

terminate)
  settings on
  activate
  wait_for 30 has_streams sink-inputs 1 || fail "no keep-alive stream"
  pid=$app_pid
  kill -TERM "$pid"
  wait_for 30 bash -c "! kill -0 $pid 2>/dev/null" || fail "the app did not end on SIGTERM"
  wait "$pid"; rc=$?
  [[ $rc == 0 ]] || fail "exit status $rc"
  [[ $(field sessionActive) == False ]] || fail "sessionActive left set"
  [[ $(field sessionHeartbeat) == null ]] || fail "heartbeat left behind"
  [[ $(field bootId) == null ]] || fail "bootId left behind"
  logged "APP: Deactivating session" || fail "no deactivation"
  [[ $(pactl list source-outputs | grep -c "application.process.id = \"$pid\"") == 0 ]] || fail "a capture stream is left"
  [[ $(pactl list sink-inputs | grep -c "application.process.id = \"$pid\"") == 0 ]] || fail "a playback stream is left"
  echo "ok: SIGTERM cleared the keys and the streams"
  ;;

no_sound_server)
  settings off
  PULSE_SERVER=unix:$work/no-such-server start_app velmora://activate
  wait_for 30 logged "❌ Audio session setup FAILED after retries" || fail "the failure was not logged"
  logged "APP:     ❌ audio setup: all configs failed after 3 attempts" || fail "no all-failed line"
  logged "✗ code=" || fail "no refusal with a code"
  wait_for 30 field_is sessionActive False || fail "sessionActive left set"
  wait_for 30 field_is sessionHeartbeat null || fail "heartbeat left behind"
  sleep 6
  [[ $(field sessionHeartbeat) == null ]] || fail "a heartbeat was written after the failure"
  echo "ok: $("$KEYBOARD" log | grep -m1 '✗ code=' | sed 's/^.*APP: *//')"
  ;;

helper_launch)
  mkdir -p "$bundle/Contents/Library/LoginItems"
  cp -r "$BUNDLE_HELPER" "$bundle/Contents/Library/LoginItems/Velmora.app"
  start_app
  wait_for 30 grep -qF "🟢 [Catalyst] Launched bundled helper" "$work/app.err" || fail "the helper was not launched"
  wait_for 30 pgrep -f "^$bundle/Contents/Library/LoginItems/Velmora.app/Contents/MacOS/VelmoraMacHelper" >/dev/null \
    || fail "the helper does not run"
  echo "ok: the bundled helper runs"
  ;;

audio_events)
  start_server
  settings on
  export PULSE_SERVER="unix:$server/native"
  activate
  # The window's first focus checks the pipeline (and on a cold start rebuilds it); let that end
  # before another program gets in the way.
  wait_for 30 logged "APP: 🌅 handleForeground called" || fail "the window never became active"
  wait_for 30 logged_times "APP: ✅ Idle engine + silence player started" 2 || fail "no idle engine"
  sleep 1.6  # past the reactivation debounce

  # Another program suspends the microphone, then lets it go.
  p suspend-source mic 1
  wait_for 30 logged "APP: Audio interruption BEGAN (wasSuspended: false) — marking session stale" || fail "no BEGAN line"
  p suspend-source mic 0
  wait_for 30 logged "APP: Audio interruption ENDED" || fail "no ENDED line"
  logged "APP:   shouldResume: true" || fail "no shouldResume line"
  wait_for 30 logged_times "APP: ✅ Idle engine + silence player started" 3 || fail "no reactivation"

  # The user picks another microphone: the capture follows it.
  sleep 1.6  # past the reactivation debounce
  p set-default-source mic2
  wait_for 30 logged "APP: AVAudioEngine config changed — marking session stale + restarting idle engine" \
    || fail "no configuration line"
  mic2=$(p list short sources | awk '$2 == "mic2" {print $1}')
  wait_for 30 bash -c "PULSE_SERVER=unix:$server/native pactl list short source-outputs | awk '{print \$2}' | grep -qx $mic2" \
    || fail "the capture did not move to the new microphone: $(p list short source-outputs)"

  # The sound server dies and comes back.
  kill -9 "$server_pid"
  wait_for 30 logged "APP: 🚨 mediaServicesWereLost — session is toast, marking stale and zeroing heartbeat" || fail "no lost line"
  start_server
  wait_for 30 logged "APP: 🚨 mediaServicesWereReset — session is toast, marking stale and zeroing heartbeat" || fail "no reset line"
  [[ $(app_pids | wc -l) == 1 ]] || fail "the app did not survive"
  echo "ok: interruption, configuration change, loss and return of the sound server"
  ;;

dictate_warm|dictate_cold)
  [[ $case_name == dictate_warm ]] && warm=on || warm=off
  private_session "$warm"
  sentence="Please send me the quarterly report by Friday afternoon."
  speech "$sentence" "$work/mic.wav"
  kb_post startDictation
  wait_for 30 has_answer recordingStarted 1 || fail "no recordingStarted"
  PULSE_SERVER="unix:$server/native" paplay --device=mic_sink "$work/mic.wav"
  kb_post stopDictation
  wait_for $speech_limit has_answer transcriptReady 1 || fail "no transcriptReady"
  sleep 1  # watched for a second: no second answer follows the first
  [[ $(answered transcriptReady) == 1 && $(answered recordingFailed) == 0 ]] || fail "answers: $(cat "$work/answers.txt")"
  # Read once: the transcript, its time and the history are stored before the answer goes out.
  said=$(field latestTranscript)
  [[ -n "$said" && "$said" != null ]] || fail "no latestTranscript"
  ready_at=$(grep transcriptReady "$work/answers.txt" | cut -d' ' -f1)
  python3 -c "import sys; sys.exit(not ($(field transcriptTimestamp) <= $ready_at))" || fail "the timestamp came after the answer"
  [[ "$(history_head)" == "$said" ]] || fail "the history's head is not the transcript: $(history_head)"
  # The level's last zero goes out through the level's own writer, a moment after the answer.
  flags_clear() { [[ $(field isRecording) == False && $(field audioLevel) == 0.0 ]]; }
  wait_for 30 flags_clear || fail "the recording flags were left set: isRecording $(field isRecording), audioLevel $(field audioLevel)"
  if [[ $warm == on ]]; then logged "(tap-swap, no engine restart)" || fail "not the tap-swap path"
  else logged "RECORDING STARTED (new engine)" || fail "not the fresh-engine path"; fi
  echo "ok ($warm): said \"$sentence\" → \"$said\""
  ;;

dictate_cancel_silence_twice)
  private_session on
  speech "This should never be saved anywhere." "$work/mic.wav"
  # Cancel: no answer, nothing stored.
  kb_post startDictation
  wait_for 30 has_answer recordingStarted 1 || fail "no recordingStarted"
  PULSE_SERVER="unix:$server/native" paplay --device=mic_sink "$work/mic.wav"
  kb_post cancelDictation
  sleep 4
  [[ $(answered transcriptReady) == 0 && $(field latestTranscript) == null ]] || fail "a cancelled dictation was saved"
  # Silence: no answer either.
  kb_post startDictation
  wait_for 30 has_answer recordingStarted 2 || fail "no second recordingStarted"
  sleep 1.5
  kb_post stopDictation
  wait_for $speech_limit logged "Empty transcript after" || fail "no empty-transcript line"
  sleep 1  # watched for a second: silence is never answered
  [[ $(answered transcriptReady) == 0 ]] || fail "silence was answered"
  # A second start during a recording gets no answer.
  kb_post startDictation
  wait_for 30 has_answer recordingStarted 3 || fail "no third recordingStarted"
  kb_post startDictation
  sleep 2
  [[ $(answered recordingStarted) == 3 && $(answered recordingFailed) == 0 ]] || fail "the second start was answered"
  kb_post cancelDictation
  echo "ok: cancel, silence and a second start gave no answer"
  ;;

dictate_failures)
  # The app's console lines carry its own clock: the watchdog's 3 s are measured on it.
  export VELMORA_LOG_CLOCK=monotonic
  private_session on
  # Suspended microphone on the tap-swap path: started, then failed by the watchdog.
  PULSE_SERVER="unix:$server/native" pactl suspend-source mic 1
  wait_for 30 logged "Audio interruption BEGAN" || fail "no interruption"
  kb_post startDictation
  wait_for 30 has_answer recordingStarted 1 || fail "no recordingStarted"
  wait_for 30 has_answer recordingFailed 1 || fail "the watchdog did not fail the recording"
  stamp() { grep -F -m1 -- "$1" "$work/app.out" | sed -n 's/^\[\([0-9.]*\)\].*/\1/p'; }
  started_at=$(stamp "✅ RECORDING STARTED (tap-swap")
  failed_at=$(stamp "⚠️ BUFFER WATCHDOG: zero audio buffers after 3s")
  [[ -n "$started_at" && -n "$failed_at" ]] || fail "no start or watchdog line on the app's console"
  python3 -c "import sys; d=$failed_at-$started_at; sys.exit(not (2.8 <= d <= 3.6))" || fail "failed $failed_at after $started_at"
  PULSE_SERVER="unix:$server/native" pactl suspend-source mic 0
  sleep 2
  # The default source is the monitor of an output: no microphone.
  PULSE_SERVER="unix:$server/native" pactl set-default-source out.monitor
  PULSE_SERVER="unix:$server/native" pactl unload-module module-remap-source
  kb_post startDictation
  wait_for 30 has_answer recordingFailed 2 || fail "no recordingFailed without a microphone"
  logged "no microphone: the sound server has no capture source" || fail "not refused for the microphone"
  echo "ok: watchdog after $(python3 -c "print(round($failed_at-$started_at,2))") s; no microphone refused"
  ;;

*) echo "unknown case $case_name"; exit 2 ;;
esac
