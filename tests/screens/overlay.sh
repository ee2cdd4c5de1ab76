#!/usr/bin/env bash
# The real app's activation overlay and window phases inside scripts/desktop-session (session bus,
# Xvfb with openbox, PulseAudio), read and driven over AT-SPI. Each case runs the app with a home of
# its own and a sound server of its own.
#   overlay.sh CASE        (APP, KEYBOARD, ATSPI_UI and CLIP_TOOL come from the environment)
set -u
source "$(dirname "$0")/../support/app-desktop.sh"
case_name=$1

fail_details() {
  echo "--- status at $(date +%s.%N)"; status
  [[ -f "$work/fresh.json" ]] && { echo "--- last heartbeat check"; cat "$work/fresh.json"; }
  echo "--- debug log"; "$KEYBOARD" log
  echo "--- window"; ui tree 2>&1 | head -80
  echo "--- app output"; cat "$work"/app*.out "$work"/app*.err 2>/dev/null
}

# The app in a bundle of its own (no helper inside, so none is launched).
make_bundle
one_app() { [[ $(app_pids | wc -l) == 1 ]]; }

# The window over AT-SPI.
start_a11y_bus 30 "no accessibility bus"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
overlay_shows() { ui find --name Close --role "push button" --showing >/dev/null; }
overlay_gone() { ! ui find --name Close --role "push button" --showing >/dev/null; }
overlays_shown() { ui tree | grep -c "push button name='Close' description='' states=showing"; }

# The keyboard reads the session as alive (its own rule on the heartbeat's age), with a heartbeat
# written. How old the heartbeat is when this shell gets to read it says more about a busy machine
# than about the app.
heartbeat_fresh() {
  status >"$work/fresh.json"
  python3 - "$work/fresh.json" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
sys.exit(not (s["sessionAlive"] and s["sessionHeartbeat"] is not None))
PY
}

# The case's own sound server: an output, and a microphone "mic" fed by "mic_sink" unless the case
# asks for none.
start_server() {
  sound_server
  export PULSE_SERVER="unix:$server/native"
  pactl set-default-source out.monitor
  [[ ${1:-} == without_microphone ]] || add_microphone
}
add_microphone() {
  pactl load-module module-null-sink sink_name=mic_sink rate=48000 channels=1 >/dev/null
  pactl load-module module-remap-source master=mic_sink.monitor source_name=mic >/dev/null
  pactl set-default-source mic
}

# The app's standard defaults with keepKeyboardWarm set as asked.
settings() { user_settings "$1" off; }

# xdg-open runs the app itself when none runs (and waits for it), so it runs in the background.
opened=0
open_url() {
  opened=$((opened + 1))
  xdg-open "$1" >"$work/app$opened.out" 2>"$work/app$opened.err" &
  pids+=($!)
}

# The app's window: the top-level window of its process that openbox manages.
window_id() { xdotool search --onlyvisible --pid "$(app_pids | head -1)" 2>/dev/null | head -1; }
has_window() { [[ -n $(window_id) ]]; }
window_active() { [[ $(xdotool getactivewindow 2>/dev/null) == "$(window_id)" ]]; }
window_minimised() { xprop -id "$1" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_HIDDEN; }

case "$case_name" in
open_cold_and_running)
  start_server
  settings off
  register_scheme
  # Cold: no app runs; xdg-open starts it with the URL.
  open_url velmora://activate
  wait_for 30 overlay_shows || fail "the overlay did not show at a cold start"
  wait_for 30 logged "APP: ✅ Session ACTIVE" || fail "the session did not become active"
  one_app || fail "not one app: $(app_pids)"
  field_is sessionActive True || fail "sessionActive is not true"
  wait_for 30 heartbeat_fresh || fail "no fresh heartbeat"
  # The window's first active phase makes the shown overlay anew: for a moment there may be none, or
  # the old one beside the new. One is what it settles on.
  one_overlay() { [[ $(overlays_shown) == 1 ]]; }
  wait_for 30 one_overlay || fail "$(overlays_shown) overlays show"
  pid=$(app_pids)
  # Running, and minimised: xdg-open hands the URL over; the window comes back in front with a fresh
  # overlay, which activates the session again.
  wait_for 30 has_window || fail "no window"
  win=$(window_id)
  xdotool windowminimize "$win"
  wait_for 30 window_minimised "$win" || fail "the window did not minimise"
  activations=$(times_logged "APP: 🟢 activateSession() called")
  open_url velmora://activate
  wait_for 30 logged_times "APP: 🟢 activateSession() called" $((activations + 1)) || fail "the running app got no URL"
  wait_for 30 window_active || fail "the window was not raised: active $(xdotool getactivewindow)"
  not_minimised() { ! window_minimised "$win"; }
  wait_for 30 not_minimised || fail "the window is still minimised"
  wait_for 30 overlay_shows || fail "no overlay after the hand-over"
  [[ $(app_pids) == "$pid" ]] || fail "not the same one app: $(app_pids)"
  wait_for 30 one_overlay || fail "$(overlays_shown) overlays show"
  field_is sessionActive True || fail "sessionActive is not true"
  wait_for 30 heartbeat_fresh || fail "no fresh heartbeat"
  # A URL that is not ours leaves the overlay and the session as they are.
  activations=$(times_logged "APP: 🟢 activateSession() called")
  "$app" velmora://ACTIVATE || fail "the hand-over of velmora://ACTIVATE failed"
  sleep 1  # watched for a second: nothing activates
  [[ $(times_logged "APP: 🟢 activateSession() called") == "$activations" ]] || fail "velmora://ACTIVATE activated"
  echo "ok: cold start and hand-over by xdg-open, one app ($pid), one overlay, heartbeat $(field sessionHeartbeat)"
  ;;

close)
  start_server
  settings off
  start_app velmora://dictate
  wait_for 30 overlay_shows || fail "the overlay did not show"
  wait_for 30 logged "APP: ✅ Session ACTIVE" || fail "the session did not become active"
  wait_for 30 heartbeat_fresh || fail "no fresh heartbeat"
  ui press --name Close --role "push button" --showing || fail "could not press Close"
  wait_for 30 field_is sessionActive False || fail "sessionActive is still true"
  wait_for 30 field_is sessionHeartbeat null || fail "the heartbeat was left behind"
  wait_for 30 overlay_gone || fail "the overlay still shows"
  wait_for 30 ui find --name Home --role "page tab" --showing >/dev/null || fail "the tabs do not show"
  sleep 6  # watched past a heartbeat interval: nothing writes one any more, nothing deactivates again
  field_is sessionHeartbeat null || fail "a heartbeat was written after the close"
  [[ $(times_logged "APP: Deactivating session") == 1 ]] || fail "not one deactivation: $(times_logged "APP: Deactivating session")"
  echo "ok: Close deactivated the session and took the overlay away"
  ;;

log_panel)
  start_server
  settings off
  start_app velmora://activate
  wait_for 30 overlay_shows || fail "the overlay did not show"
  wait_for 30 logged "APP: ✅ Session ACTIVE" || fail "the session did not become active"
  # The window's first active phase makes the overlay anew (and activates once more): a press on the
  # overlay it replaces, or a toast that overlay shows, would be lost with it.
  wait_for 30 logged_times "APP: 🟢 activateSession() called" 2 || fail "the first focus did not refresh the overlay"
  wait_for 30 ui find --name Copy --role "push button" --showing >/dev/null || fail "no log panel"
  # Copy: the log goes to the clipboard and the toast shows for a moment (1.5 s), watched from before
  # the press.
  watch_shown "$work/toast" "✓ Copied to clipboard"
  ui press --name Copy --role "push button" --showing || fail "could not press Copy"
  wait_for 30 shown_in "$work/toast" || fail "no toast"
  copied() { timeout 30 "$CLIP_TOOL" clipboard-get | grep -qF "APP: ✅ Session ACTIVE"; }
  wait_for 30 copied || fail "the clipboard holds: $(timeout 30 "$CLIP_TOOL" clipboard-get | head -3)"
  toast_gone() { ! ui find --name "✓ Copied to clipboard" --showing >/dev/null; }
  wait_for 30 toast_gone || fail "the toast stayed"
  # Clear: the stored log is empty and the panel goes, until the next line.
  ui press --name Clear --role "push button" --showing || fail "could not press Clear"
  log_empty() { [[ -z $("$KEYBOARD" log) ]]; }
  wait_for 30 log_empty || fail "the stored log was not emptied"
  panel_gone() { ! ui find --name Copy --role "push button" --showing >/dev/null; }
  wait_for 30 panel_gone || fail "the panel stayed after Clear"
  "$KEYBOARD" post com.vostrand.VelmoraiOS.stopDictation
  wait_for 30 ui find --name Copy --role "push button" --showing >/dev/null || fail "the panel did not come back"
  wait_for 30 logged "APP: 📥 Darwin: stopDictation" || fail "not the new line"
  echo "ok: Copy put the log on the clipboard with its toast; Clear emptied it until the next line"
  ;;

retry_without_source)
  start_server without_microphone
  settings off
  start_app velmora://activate
  wait_for 30 overlay_shows || fail "the overlay did not show"
  wait_for 30 ui find --name "Retry" --role "push button" --showing >/dev/null \
    || fail "no Retry without a capture source"
  ui find --name "Activation Failed" --showing >/dev/null || fail "no error card"
  ui find --name "Open Settings" --role "push button" --showing >/dev/null || fail "no Open Settings"
  # The activation's refusal, or the foreground rebuild's that may follow it.
  error=$(ui text --name-contains "Retry." --role label --showing) || fail "no error text"
  field_is sessionActive False || fail "sessionActive set without a microphone"
  # The microphone comes back: Retry activates.
  add_microphone
  ui press --name "Retry" --role "push button" --showing || fail "could not press Retry"
  wait_for 30 logged "APP: ✅ Session ACTIVE" || fail "Retry did not activate"
  wait_for 30 field_is sessionActive True || fail "sessionActive is not true after Retry"
  wait_for 30 heartbeat_fresh || fail "no fresh heartbeat after Retry"
  wait_for 30 bash -c "! /usr/bin/python3 '$ATSPI_UI' find VelmoraiOS --name Retry --showing >/dev/null" \
    || fail "the error card stayed"
  overlay_shows || fail "the overlay went away"
  echo "ok: \"$error\", then Retry with the microphone back"
  ;;

minimise_during_dictation)
  start_server
  settings on
  start_app velmora://activate
  wait_for 30 overlay_shows || fail "the overlay did not show"
  wait_for 30 logged "APP: ✅ Session ACTIVE" || fail "the session did not become active"
  wait_for 30 has_window || fail "no window"
  win=$(window_id)
  wait_for 30 window_active || fail "the window never had the focus"
  # The first active phase: the warm-up was started (and skipped, the session being active).
  wait_for 30 logged "APP: 🔥 Warmup skipped — session already active" || fail "no warm-up at the first active phase"
  # Whatever the first foreground started is over before the dictation.
  wait_for 30 bash -c "'$KEYBOARD' log | grep -qE 'pipeline looks healthy|rebuildAudioPipelineFromScratch: COMPLETE'" \
    || fail "the first foreground did not settle"
  watch_answers recordingStarted recordingFailed transcriptReady

  sentence="Please send me the quarterly report by Friday afternoon."
  speech "$sentence" "$work/mic.wav"
  wait_for $speech_limit recogniser_loaded || fail "the speech recogniser never loaded"
  "$KEYBOARD" post com.vostrand.VelmoraiOS.startDictation
  wait_for 30 has_answer recordingStarted 1 || fail "no recordingStarted"
  paplay --device=mic_sink "$work/mic.wav" &
  pids+=($!)
  wait_for 30 logged "🗣️ first partial result" || fail "no partial transcript"
  # The user leaves the app in the middle of the sentence: what was heard so far is saved.
  xdotool windowminimize "$win"
  wait_for 30 logged "APP: Was recording when backgrounded — cleaning up, swapping to idle tap" \
    || fail "the background did not hand the recording over"
  logged "APP: App entering background — session stays active" || fail "no background line"
  wait_for $speech_limit has_answer transcriptReady 1 || fail "no transcriptReady"
  wait_for 30 logged "APP: Saved in-progress transcript on background" || fail "not saved on background"
  said=$(field latestTranscript)
  [[ -n "$said" && "$said" != null ]] || fail "no latestTranscript"
  wait_for 30 field_is isRecording False || fail "isRecording left set"
  has_answer recordingFailed 1 && fail "recordingFailed posted"

  # Back in front: the foreground line, then a healthy refresh or a rebuild that completes.
  foregrounds=$(times_logged "APP: 🌅 handleForeground called")
  rebuilds=$(times_logged "rebuildAudioPipelineFromScratch: COMPLETE")
  xdotool windowactivate "$win"
  wait_for 30 logged_times "APP: 🌅 handleForeground called (inMem.sessionActive=true def.sessionActive=true)" \
    $((foregrounds + 1)) || fail "no foreground line after the restore"
  after() { "$KEYBOARD" log | awk -v n=$((foregrounds + 1)) '/🌅 handleForeground called/ {seen++} seen >= n'; }
  recovered() {
    after | grep -qF "→ pipeline looks healthy" || [[ $(times_logged "rebuildAudioPipelineFromScratch: COMPLETE") -gt $rebuilds ]]
  }
  wait_for 30 recovered || fail "neither a healthy refresh nor a completed rebuild: $(after)"
  way=$(after | grep -oE "pipeline looks healthy|→ rebuildAudioPipelineFromScratch" | head -1)
  # The keep-alive streams are back: one capture and one playback stream of the app.
  keep_alive() { [[ $(streams_of_app source-outputs) == 1 && $(streams_of_app sink-inputs) == 1 ]]; }
  wait_for 30 keep_alive || fail "keep-alive streams: $(streams_of_app source-outputs) capture, $(streams_of_app sink-inputs) playback"
  field_is sessionActive True || fail "the session did not stay active"
  echo "ok: minimised mid-dictation → \"$said\" saved; restored → $way"
  ;;

*) echo "unknown case $case_name"; exit 2 ;;
esac
