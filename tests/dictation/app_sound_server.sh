#!/usr/bin/env bash
# The real app's dictation service while the session's sound server (PulseAudio or PipeWire, as
# scripts/desktop-session runs it) is killed and started again, and stalled: the app lives on, its
# debug log tells each loss and return, and the keyboard's dictations work afterwards.
#   app_sound_server.sh CASE        (APP and KEYBOARD come from the environment)
#   restarts   ten kills and restarts (down 1–7 s), two stalls of 3 s, then a dictation
#   recording       a kill 1.5 s into a recording, back 1 s later, the sentence said again: the
#                   transcript holds its last words (or recordingFailed), never the cut text
#   recording_away  the same with the stop while the server is away: recordingFailed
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

recording|recording_away)
  # The server is killed 1.5 s into a dictation. "recording": it is back 1 s later and the sentence
  # is said again before the stop: the transcript holds the sentence's last words, or the keyboard
  # gets recordingFailed; never the words cut at the loss. "recording_away": the stop comes while
  # the server is still away: recordingFailed, with isRecording and audioLevel cleared.
  dictate 1
  kb_post startDictation
  wait_for 30 has_answer recordingStarted 2 || fail "no second recordingStarted"
  paplay --device="$VELMORA_VMIC_SINK" "$work/mic.wav" &
  player=$!
  sleep 1.5
  ctl kill
  kill "$player" 2>/dev/null
  wait_for 10 logged "APP: ⚠️ Capture lost during the recording" || fail "the lost capture was not noticed"
  sleep 1
  if [[ $case_name == recording ]]; then
    ctl start || fail "the sound server did not start again"
    wait_for 30 logged "APP: 🔊 Capture resumed on the same recording" || fail "the capture did not resume"
    paplay --device="$VELMORA_VMIC_SINK" "$work/mic.wav" || fail "paplay after the return"
  fi
  kb_post stopDictation
  ended() { (( $(answered recordingFailed) + $(answered transcriptReady) >= 2 )); }
  wait_for 60 ended || fail "the recording did not end: $(cat "$work/answers.txt")"
  alive || fail "the app died"
  if (( $(answered transcriptReady) >= 2 )); then
    [[ $case_name == recording ]] || fail "stopped while the server was away, yet transcriptReady: \"$(field latestTranscript)\""
    said=$(field latestTranscript)
    grep -qiE "friday|afternoon" <<<"$said" || fail "the transcript lacks the sentence's last words: \"$said\""
    outcome="transcriptReady \"$said\""
  else
    outcome="recordingFailed"
  fi
  # Nothing left that says a recording runs, however it ended.
  wait_for 10 field_is isRecording False || fail "isRecording stayed $(field isRecording)"
  wait_for 10 field_is audioLevel 0.0 || fail "audioLevel stayed $(field audioLevel)"
  if [[ $case_name == recording_away ]]; then
    ctl start || fail "the sound server did not start again"
  fi
  wait_for 60 logged "$back" || fail "the return was not logged"
  before=$(answered transcriptReady)
  n=$(( $(answered recordingStarted) + 1 ))
  kb_post startDictation
  wait_for 30 has_answer recordingStarted "$n" || fail "no recordingStarted after the return"
  paplay --device="$VELMORA_VMIC_SINK" "$work/mic.wav" || fail "paplay"
  kb_post stopDictation
  wait_for 60 has_answer transcriptReady $((before + 1)) || fail "no transcriptReady after the return ($(cat "$work/answers.txt"))"
  echo "ok: the interrupted recording ended with $outcome; the next one gave \"$(field latestTranscript)\""
  ;;

*) echo "unknown case $case_name"; exit 2 ;;
esac
