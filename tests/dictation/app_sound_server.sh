#!/usr/bin/env bash
# The real app's dictation service while the session's sound server (PulseAudio or PipeWire, as
# scripts/desktop-session runs it) is killed and started again, and stalled: the app lives on, its
# debug log tells each loss and return, and the keyboard's dictations work afterwards.
#   app_sound_server.sh CASE        (APP and KEYBOARD come from the environment)
#   restarts   ten kills and restarts (down 1–7 s), two stalls of 3 s, then a dictation
#   recording  a kill during a recording: it ends with a failure or its transcript; the next works
set -u
source "$(dirname "$0")/../support/app-desktop.sh"
case_name=$1
: "${VELMORA_SOUND_SERVER_CTL:?needs scripts/desktop-session}" "${VELMORA_VMIC_SINK:?}"
ctl() { "$VELMORA_SOUND_SERVER_CTL" "$@"; }

fail_details() {
  echo "--- debug log"; "$KEYBOARD" log | tail -80
  echo "--- app output"; tail -40 "$work/app.err" 2>/dev/null
  echo "--- sound server"; tail -30 "$XDG_RUNTIME_DIR/velmora-sound/server.log" 2>/dev/null
}
# The session's server is the case's: it is running again when the case ends, however it ends.
before_cleanup() { ctl running || { ctl stop; ctl start; } >/dev/null 2>&1; }

make_bundle
user_settings on off
start_app velmora://activate
wait_for 30 logged "✅ Session ACTIVE" || fail "the session did not become active"
wait_for 30 logged "APP: ✅ Idle engine + silence player started" || fail "no idle engine"
# The first dictation needs the recogniser's first load behind it (the app gives it 2 s at a start).
wait_for $speech_limit recogniser_loaded || fail "the speech recogniser never loaded"
watch_answers recordingStarted recordingFailed transcriptReady

lost="APP: 🚨 mediaServicesWereLost — session is toast, marking stale and zeroing heartbeat"
back="APP: 🚨 mediaServicesWereReset — session is toast, marking stale and zeroing heartbeat"
alive() { kill -0 "$app_pid" 2>/dev/null; }
# The app's connections to the sound server (the watcher, the audio session, engines): a handful,
# however often the server went away.
connections() { pactl list clients 2>/dev/null | grep -c "application.process.id = \"$app_pid\""; }

speech "Please send me the quarterly report by Friday afternoon." "$work/mic.wav"
# dictate N: the keyboard's Nth start, the sentence, its stop; transcriptReady with words.
dictate() {
  local n=$1
  kb_post startDictation
  wait_for 30 has_answer recordingStarted "$n" || fail "dictation $n: no recordingStarted"
  paplay --device="$VELMORA_VMIC_SINK" "$work/mic.wav" || fail "paplay"
  kb_post stopDictation
  wait_for 60 has_answer transcriptReady "$n" || fail "dictation $n: no transcriptReady ($(cat "$work/answers.txt"))"
  said=$(field latestTranscript)
  [[ -n "$said" && "$said" != null ]] || fail "dictation $n: no words"
  echo "dictation $n: \"$said\""
}

case "$case_name" in
restarts)
  downs=(1 7 2 5 3 6 1 4 2 7)
  for i in "${!downs[@]}"; do
    n=$((i + 1))
    ctl kill
    sleep "${downs[$i]}"
    wait_for 30 logged_times "$lost" "$n" || fail "cycle $n: the loss was not logged"
    ctl start || fail "cycle $n: the sound server did not start again"
    wait_for 60 logged_times "$back" "$n" || fail "cycle $n: the return was not logged"
    alive || fail "cycle $n: the app died"
    echo "cycle $n: down ${downs[$i]} s, loss and return logged, $(connections) connections"
  done
  for n in 1 2; do
    ctl pause
    sleep 3
    ctl continue
    alive || fail "stall $n: the app died"
    echo "stall $n: 3 s, app alive"
  done
  wait_for 30 ctl running || fail "the sound server does not answer after the stalls"
  (( $(connections) <= 6 )) || fail "the app holds $(connections) connections to the sound server"
  dictate 1
  [[ $(answered recordingFailed) == 0 ]] || fail "a dictation failed: $(cat "$work/answers.txt")"
  echo "ok: 10 restarts and 2 stalls survived, a dictation afterwards, $(connections) connections"
  ;;

recording)
  dictate 1
  kb_post startDictation
  wait_for 30 has_answer recordingStarted 2 || fail "no second recordingStarted"
  paplay --device="$VELMORA_VMIC_SINK" "$work/mic.wav" &
  player=$!
  sleep 1
  ctl kill
  kill "$player" 2>/dev/null
  sleep 1
  kb_post stopDictation
  # The recording ends one way or the other, even with the server still away: a failure, or the
  # transcript of what was heard.
  ended() { (( $(answered recordingFailed) + $(answered transcriptReady) >= 2 )); }
  wait_for 60 ended || fail "the recording did not end: $(cat "$work/answers.txt")"
  alive || fail "the app died"
  outcome=$( (( $(answered recordingFailed) >= 1 )) && echo "recordingFailed" || echo "transcriptReady")
  sleep 2
  ctl start || fail "the sound server did not start again"
  wait_for 60 logged "$back" || fail "the return was not logged"
  before=$(answered transcriptReady)
  kb_post startDictation
  wait_for 30 has_answer recordingStarted 3 || fail "no recordingStarted after the return"
  paplay --device="$VELMORA_VMIC_SINK" "$work/mic.wav" || fail "paplay"
  kb_post stopDictation
  wait_for 60 has_answer transcriptReady $((before + 1)) || fail "no transcriptReady after the return ($(cat "$work/answers.txt"))"
  echo "ok: the interrupted recording ended with $outcome; the next one gave \"$(field latestTranscript)\""
  ;;

*) echo "unknown case $case_name"; exit 2 ;;
esac
