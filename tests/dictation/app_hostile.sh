#!/usr/bin/env bash
# The real app (and helper) beside hostile neighbours, inside scripts/desktop-session: a data home
# that fills up during a dictation, floods of activations on the session bus, FIFOs and huge files
# at the paths the app reads, and the modes of what the programs make at any umask.
#   app_hostile.sh CASE        (APP, KEYBOARD and BUNDLE_HELPER come from the environment)
# Figures are printed as "figure: …" lines; the waits are generous and fail only when the event
# never comes.
set -u
source "$(dirname "$0")/../support/app-desktop.sh"
case_name=$1

fail_details() {
  echo "--- debug log"; "$KEYBOARD" log 2>&1 | tail -40
  echo "--- app output"; tail -40 "$work/app.out" "$work/app.err" 2>/dev/null
}

make_bundle
suite_db="$XDG_DATA_HOME/Velmora/Group Containers/group.com.vostrand.VelmoraMac.shared/Library/Preferences/group.com.vostrand.VelmoraMac.shared.sqlite"
shared_folder="$XDG_DATA_HOME/Velmora/Group Containers/group.com.vostrand.VelmoraMac.shared/Library/Application Support/Velmora"
now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f\n", b - a}'; }

# The app's session on a sound server of the case's own, keepKeyboardWarm on, the answers watched.
session() {
  sound_server mic
  PULSE_SERVER="unix:$server/native" pactl set-default-source mic
  export PULSE_SERVER="unix:$server/native"
  user_settings on off
  start_app velmora://activate
  wait_for 30 test -f "$suite_db" || fail "the app made no shared suite"
  wait_for 30 logged "✅ Session ACTIVE" || fail "the session did not become active"
  wait_for 30 logged "APP: 🌅 handleForeground called" || fail "the window never became active"
  watch_answers recordingStarted recordingFailed transcriptReady
}
answers_total() { cat "$work/answers.txt" | grep -c "com.vostrand" ; }
# One dictation of TEXT; RUN_DURING runs while the microphone hears it. Waits for its answer.
dictate() {
  local text=$1 during=${2:-true} before_started before_done
  before_started=$(answered recordingStarted)
  before_done=$(( $(answered transcriptReady) + $(answered recordingFailed) ))
  speech "$text" "$work/mic.wav"
  kb_post startDictation
  wait_for 30 has_answer recordingStarted $((before_started + 1)) || fail "no recordingStarted"
  $during
  paplay --device=mic_sink "$work/mic.wav"
  kb_post stopDictation
  done_count() { [[ $(( $(answered transcriptReady) + $(answered recordingFailed) )) -gt $before_done ]]; }
  wait_for 40 done_count || fail "no answer to the dictation of \"$text\""
  sleep 0.5
}
# hold_full FILE: another program grows FILE until its file system is full and keeps it full, taking
# each page that comes free at once (the app hands back the room its write-ahead logs held; a
# filler that looked again only now and then would leave that room to the app's next write). Its
# pid in filler_pid. Returns once less than 8 KiB is left, and says how much.
hold_full() {
  /usr/bin/python3 -c '
import errno, os, sys
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
page = bytes(4096)
while True:
    try:
        os.write(fd, page)
    except OSError as e:
        if e.errno != errno.ENOSPC:
            raise
        os.sched_yield()
' "$1" &
  filler_pid=$!
  pids+=($filler_pid)
  local dir; dir=$(dirname "$1")
  wait_for 10 bash -c "(( \$(df -k --output=avail '$dir' | tail -1) < 8 ))" || fail "the disk did not fill up"
  echo "filled: $(df -k --output=avail "$dir" | tail -1) KiB left"
}
last_answer() { grep -v recordingStarted "$work/answers.txt" | grep -v '^watching' | tail -1 | sed 's/.*VelmoraiOS\.//'; }

case "$case_name" in
full_disk)
  # The data home (the shared suite's folder) on a small file system of its own.
  mkdir -p "$XDG_DATA_HOME"
  if ! mount -t tmpfs -o size=8m,mode=0700 tmpfs "$XDG_DATA_HOME" 2>"$work/mount.err"; then
    echo "SKIP: a tmpfs cannot be mounted here ($(cat "$work/mount.err")); run as root to test a full disk"
    exit 0
  fi
  before_cleanup() {
    [[ -n ${app_pid:-} ]] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
    umount -l "$XDG_DATA_HOME"
  }
  session
  dictate "Please send me the quarterly report by Friday."
  [[ $(last_answer) == transcriptReady ]] || fail "the first dictation was not saved: $(last_answer)"
  first=$(field latestTranscript)
  [[ -n $first && $first != null ]] || fail "no first transcript"

  # The disk fills up while the second dictation is under way, and stays full until space returns:
  # the room the app's write-ahead log hands back after a failed write is taken at once. The log is
  # emptied first, so that the next write needs new space (a log that already holds the space would
  # take it).
  fill() {
    /usr/bin/python3 -c "import sqlite3,sys; sqlite3.connect(sys.argv[1]).execute('PRAGMA wal_checkpoint(TRUNCATE)')" "$suite_db"
    hold_full "$XDG_DATA_HOME/filler"
  }
  dictate "The meeting moves to Thursday at ten." fill
  [[ $(last_answer) == recordingFailed ]] || fail "a dictation that could not be saved was answered $(last_answer)"
  [[ $(answered transcriptReady) == 1 ]] || fail "transcriptReady answered on a full disk"
  [[ $(field latestTranscript) == "$first" ]] || fail "latestTranscript changed: $(field latestTranscript)"
  grep -qF "❌ Transcript not saved to the shared suite (database or disk is full)" "$work/app.out" \
    || fail "the reason was not logged on standard output"
  second=$(stored_texts | sed -n 1p)
  [[ -n $second && $second != "$first" ]] || fail "the unsaved transcript is not in the history: $second"

  # Space returns: the next dictation is saved and answered, and the reason reaches the debug log.
  kill "$filler_pid"; wait "$filler_pid" 2>/dev/null
  rm -f "$XDG_DATA_HOME/filler"
  dictate "Call the plumber about the kitchen sink."
  [[ $(last_answer) == transcriptReady ]] || fail "after space returned the dictation was answered $(last_answer)"
  third=$(field latestTranscript)
  [[ $third != "$first" && $third != null ]] || fail "latestTranscript did not move on: $third"
  [[ $(stored_texts | sed -n 1p) == "$third" && $(stored_texts | sed -n 2p) == "$second" ]] \
    || fail "the history is not third, second: $(stored_texts | head -3 | tr '\n' '|')"
  wait_for 10 logged "Earlier: ❌ Transcript not saved to the shared suite (database or disk is full)" \
    || fail "the reason never reached the debug log"
  echo "figure: full disk: tried 3 dictations, failed 0 (answers: $(grep -v watching "$work/answers.txt" | sed 's/.*VelmoraiOS\.//' | tr '\n' ' '))"
  echo "ok: \"$first\" saved; the full disk answered recordingFailed; then \"$third\" saved"
  ;;

flood)
  session
  pid=$app_pid
  # A start is answered either way; both count as an answer here.
  has_start_answer() { [[ $(( $(answered recordingStarted) + $(answered recordingFailed) )) -ge $1 ]]; }
  idle_rss=$(awk '/VmRSS/ {print int($2 / 1024)}' "/proc/$pid/status")
  # 3,000 Opens without waiting for their replies, then one Open carrying 2,000 URLs.
  /usr/bin/python3 - >"$work/flood.out" 2>&1 <<'PY' &
import time
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
loop = GLib.MainLoop()
state = {"left": 0, "errors": 0, "slowest": 0.0}
def call(urls):
    started = time.monotonic()
    def done(conn, result, _):
        try:
            conn.call_finish(result)
        except GLib.Error:
            state["errors"] += 1
        state["slowest"] = max(state["slowest"], time.monotonic() - started)
        state["left"] -= 1
        if state["left"] == 0:
            loop.quit()
    state["left"] += 1
    bus.call("com.vostrand.VelmoraiOS", "/com/vostrand/VelmoraiOS", "org.freedesktop.Application", "Open",
             GLib.Variant("(asa{sv})", (urls, {})), None, Gio.DBusCallFlags.NONE, 120000, None, done, None)
began = time.monotonic()
for _ in range(3000):
    call(["velmora://activate"])
call(["velmora://activate"] * 2000)
loop.run()
print(f"replies 3001, errors {state['errors']}, slowest {state['slowest']:.2f} s, all in {time.monotonic() - began:.2f} s", flush=True)
PY
  flood_pid=$!
  pids+=($flood_pid)
  # While it runs (and two seconds after): keyboard starts, each cancelled once answered, and the
  # app's resident memory.
  tried=0 slow=0 worst=0 peak=0 after=0
  while :; do
    if ! kill -0 "$flood_pid" 2>/dev/null; then after=$((after + 1)); (( after > 8 )) && break; fi
    tried=$((tried + 1))
    posted=$(now)
    kb_post startDictation
    wait_for 60 has_start_answer $tried || fail "start $tried was never answered"
    at=$(grep -E "recordingStarted|recordingFailed" "$work/answers.txt" | sed -n "${tried}p" | cut -d' ' -f1)
    took=$(elapsed "$posted" "$at")
    worst=$(awk -v a="$worst" -v b="$took" 'BEGIN {print (b > a ? b : a)}')
    awk -v t="$took" 'BEGIN {exit !(t > 2.0)}' && slow=$((slow + 1))
    rss=$(awk '/VmRSS/ {print int($2 / 1024)}' "/proc/$pid/status")
    (( rss > peak )) && peak=$rss
    kb_post cancelDictation
    sleep 0.25
    (( tried > 1000 )) && fail "the flood never ended: $(cat "$work/flood.out")"
  done
  wait "$flood_pid" 2>/dev/null
  grep -q "^replies" "$work/flood.out" || fail "the flood did not finish: $(cat "$work/flood.out")"
  posted=$(now)
  kill -TERM "$pid"
  wait_for 30 bash -c "! kill -0 $pid 2>/dev/null" || fail "the app did not end on SIGTERM"
  ended=$(elapsed "$posted" "$(now)")
  echo "figure: flood: $(cat "$work/flood.out")"
  echo "figure: flood: keyboard starts tried $tried, answered after more than 2 s $slow, slowest $worst s," \
    "answered recordingFailed $(answered recordingFailed)"
  echo "figure: flood: resident memory $idle_rss MB before, peak $peak MB; SIGTERM ended the app in $ended s"
  (( peak < 1500 )) || fail "the app grew to $peak MB"
  echo "ok: every keyboard start answered during the flood"
  ;;

odd_files)
  # Each read path holds a FIFO, then a 50 MB file; the window must show and the main thread rest.
  # The first start, with nothing odd, shows what a start costs on this machine.
  main_ticks() { awk '{print $14 + $15}' "/proc/$app_pid/task/$app_pid/stat"; }
  tried=0 failed=0
  for path in none prefs.json helper-status.json helper.log; do
    for kind in fifo big; do
      [[ $path == none && $kind == big ]] && continue
      [[ $path != none ]] && tried=$((tried + 1))
      rm -rf "$HOME"/.local/share/Velmora "$HOME"/.config/Velmora
      mkdir -p "$shared_folder"
      if [[ $path == none ]]; then kind=nothing
      elif [[ $kind == fifo ]]; then mkfifo "$shared_folder/$path"
      else head -c 50000000 /dev/urandom >"$shared_folder/$path"; fi
      started=$(now)
      start_app
      if ! { wait_for 30 test -f "$suite_db" && wait_for 30 logged "APP: 🌅 handleForeground called"; }; then
        echo "figure: odd files: $kind at $path: no window within 30 s"
        failed=$((failed + 1))
        kill -9 "$app_pid"; wait "$app_pid" 2>/dev/null
        continue
      fi
      shown=$(elapsed "$started" "$(now)")
      # Main-thread CPU over three seconds, in clock ticks (100 a second).
      t0=$(main_ticks); sleep 3; t1=$(main_ticks)
      busy=$(( (t1 - t0) / 3 ))
      echo "figure: odd files: $kind at $path: window after $shown s, main thread ${busy}% busy"
      (( busy > 30 )) && failed=$((failed + 1))
      kill -TERM "$app_pid"
      wait_for 30 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "the app did not end with a $kind at $path"
      wait "$app_pid" 2>/dev/null
    done
  done
  echo "figure: odd files: tried $tried, failed $failed"
  [[ $failed == 0 ]] || fail "$failed of $tried odd files held the app up"
  echo "ok: FIFOs and 50 MB files at prefs.json, helper-status.json and helper.log"
  ;;

file_modes)
  # The app and its helper at each umask; every file and folder they make under their folders.
  [[ -n ${BUNDLE_HELPER:-} && -d $BUNDLE_HELPER ]] || fail "no helper bundle"
  mkdir -p "$bundle/Contents/Library/LoginItems"
  cp -r "$BUNDLE_HELPER" "$bundle/Contents/Library/LoginItems/Velmora.app"
  export XDG_CACHE_HOME="$HOME/.cache"
  tried=0 failed=0
  for mask in 000 022; do
    rm -rf "$HOME"/.local/share/Velmora "$HOME"/.config/Velmora "$HOME"/Documents "$HOME"/.cache
    (umask $mask; start_app velmora://activate; echo "$app_pid" >"$work/pid")
    app_pid=$(cat "$work/pid")
    pids+=($app_pid)
    helper_log="$shared_folder/helper.log"
    wait_for 30 test -s "$shared_folder/helper-status.json" || fail "the helper wrote no status at umask $mask"
    wait_for 30 logged "✅ Session ACTIVE" || fail "no session at umask $mask"
    wait_for 30 test -d "$HOME/Documents/huggingface/models" || fail "the helper made no model folder at umask $mask"
    sleep 1
    while IFS= read -r entry; do
      tried=$((tried + 1))
      mode=${entry%% *} name=${entry#* }
      want=600; [[ -d $name ]] && want=700
      if [[ $mode != "$want" ]]; then
        failed=$((failed + 1)); echo "umask $mask: $mode $name"
      fi
    done < <(find "$HOME/.local/share/Velmora" "$HOME/.config/Velmora" "$HOME/Documents/huggingface" \
               -printf '%m %p\n' 2>/dev/null | grep -v '\.tmp-')
    # Qt Quick's compiled QML: whatever the modes inside, the programs' cache folders are theirs alone.
    for cache in "$HOME/.cache/VelmoraiOS" "$HOME/.cache/VelmoraMacHelper"; do
      tried=$((tried + 1))
      [[ $(stat -c %a "$cache" 2>/dev/null) == 700 ]] || { failed=$((failed + 1)); echo "umask $mask: $(stat -c %a "$cache" 2>&1) $cache"; }
    done
    pkill -TERM -f "^$bundle/" ; wait_for 20 bash -c "! pgrep -f '^$bundle/' >/dev/null"
  done
  echo "figure: file modes: tried $tried, failed $failed"
  [[ $failed == 0 ]] || fail "$failed files or folders are open to others"
  echo "ok: every file 0600 and folder 0700 at umask 000 and 022"
  ;;

unopenable_defaults)
  # The app's own defaults file cannot be had: a folder at its path, a plain file in place of its
  # folder, its folder on a read-only mount. Each start shows the window, says why settings will not
  # be kept (standard error and the debug log), and the service answers a dictation.
  prefs="$XDG_CONFIG_HOME/Velmora/Preferences"
  sound_server mic
  PULSE_SERVER="unix:$server/native" pactl set-default-source mic
  export PULSE_SERVER="unix:$server/native"
  mounted=""
  before_cleanup() { [[ -n $mounted ]] && umount -l "$mounted"; true; }
  tried=0 failed=0
  for variant in folder_at_file file_at_folder readonly_folder; do
    rm -rf "$XDG_CONFIG_HOME/Velmora" "$XDG_DATA_HOME/Velmora"
    case $variant in
    folder_at_file) mkdir -p "$app_defaults"; why="is a folder" ;;
    file_at_folder) mkdir -p "$(dirname "$prefs")"; echo "not a folder" >"$prefs"; why="is a file, not a folder" ;;
    readonly_folder)
      mkdir -p "$prefs"
      if ! mount -t tmpfs -o ro,size=64k tmpfs "$prefs" 2>"$work/mount.err"; then
        echo "skipped: $variant (a tmpfs cannot be mounted here: $(cat "$work/mount.err"))"
        continue
      fi
      mounted=$prefs why="is not writable" ;;
    esac
    tried=$((tried + 1))
    start_app velmora://activate
    if ! { wait_for 30 logged "✅ Session ACTIVE" && wait_for 30 logged "APP: 🌅 handleForeground called"; }; then
      echo "$variant: no window or session (exit $(kill -0 "$app_pid" 2>/dev/null && echo running || { wait "$app_pid"; echo $?; }))"
      tail -5 "$work/app.err"
      kill -9 "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null
      [[ -n $mounted ]] && { umount -l "$mounted"; mounted=""; }
      failed=$((failed + 1)); continue
    fi
    grep -qF "Settings will not be kept" "$work/app.err" && grep -F "Settings will not be kept" "$work/app.err" | grep -qF "$why" \
      || { echo "$variant: standard error does not say why: $(grep -F 'Settings' "$work/app.err")"; failed=$((failed + 1)); }
    wait_for 10 logged "Settings and history will not be kept" \
      || { echo "$variant: the debug log does not say so"; failed=$((failed + 1)); }
    watch_answers recordingStarted recordingFailed transcriptReady
    watcher=${pids[-1]}
    wait_for 120 recogniser_loaded || fail "$variant: the recogniser never loaded"
    dictate "Please water the plants on Sunday."
    if [[ $(last_answer) != transcriptReady ]]; then
      echo "$variant: the dictation was answered $(last_answer)"; failed=$((failed + 1))
    fi
    kill -0 "$app_pid" 2>/dev/null || { echo "$variant: the app ended"; failed=$((failed + 1)); }
    echo "$variant: $(grep -F 'Settings will not be kept' "$work/app.err")"
    kill -TERM "$app_pid"
    wait_for 30 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "the app did not end on SIGTERM ($variant)"
    wait "$app_pid" 2>/dev/null
    kill "$watcher" 2>/dev/null
    [[ -n $mounted ]] && { umount -l "$mounted"; mounted=""; }
  done
  echo "figure: unopenable defaults: tried $tried, failed $failed"
  [[ $failed == 0 ]] || fail "$failed of $tried variants failed"
  echo "ok: the app ran on its standard defaults in memory and answered a dictation each time"
  ;;

full_disk_history)
  # The app's own defaults (the history) and the shared suite on one small file system that fills up.
  # A dictation then is answered recordingFailed; its transcript reaches the history once space
  # returns, without another dictation; and one still unstored at SIGTERM comes back at the next start.
  disk="$XDG_CONFIG_HOME"
  mkdir -p "$disk"
  if ! mount -t tmpfs -o size=8m,mode=0700 tmpfs "$disk" 2>"$work/mount.err"; then
    echo "SKIP: a tmpfs cannot be mounted here ($(cat "$work/mount.err")); run as root to test a full disk"
    exit 0
  fi
  export XDG_DATA_HOME="$disk/share" XDG_RUNTIME_DIR="$work/runtime"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  suite_db="$XDG_DATA_HOME/Velmora/Group Containers/group.com.vostrand.VelmoraMac.shared/Library/Preferences/group.com.vostrand.VelmoraMac.shared.sqlite"
  before_cleanup() {
    [[ -n ${app_pid:-} ]] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
    umount -l "$disk"
  }
  # The disk stays full while another program takes every block that comes free (the app hands
  # back the room its write-ahead logs held), until free_space.
  fill() {
    for db in "$suite_db" "$app_defaults"; do
      /usr/bin/python3 -c "import sqlite3,sys; sqlite3.connect(sys.argv[1]).execute('PRAGMA wal_checkpoint(TRUNCATE)')" "$db"
    done
    hold_full "$disk/filler"
  }
  free_space() {
    kill "$filler_pid"; wait "$filler_pid" 2>/dev/null
    rm -f "$disk/filler"
  }
  history_has() { stored_texts | grep -qF -- "$1"; }
  session
  watcher=${pids[-1]}
  wait_for 120 recogniser_loaded || fail "the recogniser never loaded"
  tried=0 failed=0
  dictate "Please send me the quarterly report by Friday."
  tried=$((tried + 1)); [[ $(last_answer) == transcriptReady ]] || { failed=$((failed + 1)); echo "first: $(last_answer)"; }
  dictate "The meeting moves to Thursday at ten." fill
  tried=$((tried + 1))
  [[ $(last_answer) == recordingFailed ]] || fail "a dictation on a full disk was answered $(last_answer)"
  grep -qF "❌ Transcript not stored in the history (database or disk is full)" "$work/app.out" \
    || fail "the history's failure was not logged"
  second=$(grep -F "LLM cleaned: '" "$work/app.out" | tail -1 | sed "s/.*LLM cleaned: '//; s/'\$//")
  [[ -n $second ]] || fail "no second transcript"
  [[ $(stored_texts | grep -cF -- "$second") == 0 ]] || fail "the history was stored on a full disk"
  # Space returns: the service's own retry stores it, with no dictation in between.
  freed=$(now)
  free_space
  if wait_for 25 history_has "$second"; then
    echo "figure: full disk history: stored $(elapsed "$freed" "$(now)") s after space returned"
  else
    failed=$((failed + 1)); echo "the transcript did not reach the history within 25 s of space returning"
  fi

  # Full again; the app is ended before space returns.
  dictate "Call the plumber about the kitchen sink." fill
  tried=$((tried + 1))
  [[ $(last_answer) == recordingFailed ]] || fail "the third dictation was answered $(last_answer)"
  third=$(grep -F "LLM cleaned: '" "$work/app.out" | tail -1 | sed "s/.*LLM cleaned: '//; s/'\$//")
  kill -TERM "$app_pid"
  wait_for 30 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "the app did not end on SIGTERM"
  wait "$app_pid" 2>/dev/null
  kill "$watcher" 2>/dev/null
  grep -F "Transcript history" "$work/app.out" "$work/app.err" | tail -3
  recovery=$(find "$XDG_RUNTIME_DIR/Velmora" "$disk/Velmora/Preferences" -name 'transcriptHistory-recovered-*.json' 2>/dev/null | head -1)
  [[ -n $recovery ]] || fail "no recovery file was written at SIGTERM"
  [[ $(stat -c %a "$recovery") == 600 ]] || fail "the recovery file is $(stat -c %a "$recovery")"
  grep -qF -- "$third" "$recovery" || fail "the recovery file does not hold the transcript"
  # The next start, with space back: the transcript is in the history and the file is gone.
  free_space
  mv "$work/app.out" "$work/app-first.out"
  start_app
  wait_for 30 logged "♻️ Recovered 1 transcript(s)" || fail "the next start did not say it recovered the transcript"
  wait_for 10 history_has "$third" || fail "the recovered transcript is not in the stored history"
  [[ ! -e $recovery ]] || fail "the recovery file stayed after the merge"
  [[ $(stored_texts | head -3 | tr '\n' '|') == "$third|$second|"* ]] || fail "history order: $(stored_texts | head -3 | tr '\n' '|')"
  echo "figure: full disk history: tried $tried dictations, failed $failed (answers $(grep -v watching "$work/answers.txt" | sed 's/.*VelmoraiOS\.//' | tr '\n' ' '))"
  [[ $failed == 0 ]] || fail "$failed of $tried steps failed"
  echo "ok: both transcripts dictated on a full disk reached the history"
  ;;

small_data_folder)
  # The data folder (the shared suite) on 1 MiB: dictations are saved while the write-ahead log stays
  # small. Then another program fills the disk and keeps it full: a dictation fails. The user frees
  # 344 KiB, and every later dictation is saved. The log's size after each dictation.
  mkdir -p "$XDG_DATA_HOME"
  if ! mount -t tmpfs -o size=1m,mode=0700 tmpfs "$XDG_DATA_HOME" 2>"$work/mount.err"; then
    echo "SKIP: a tmpfs cannot be mounted here ($(cat "$work/mount.err")); run as root to test a small disk"
    exit 0
  fi
  before_cleanup() {
    [[ -n ${app_pid:-} ]] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
    umount -l "$XDG_DATA_HOME"
  }
  wal_size() { stat -c %s "$suite_db-wal" 2>/dev/null || echo 0; }
  keep_full() {
    hold_full "$XDG_DATA_HOME/filler"
  }
  session
  wait_for 120 recogniser_loaded || fail "the recogniser never loaded"
  sentences=("Please water the plants on Sunday." "The meeting moves to Thursday at ten."
             "Call the plumber about the kitchen sink." "Buy milk and bread on the way home."
             "The train leaves at half past six." "Remember to book the dentist."
             "Please send me the quarterly report by Friday.")
  tried=0 failed=0 largest=0 sizes=""
  for i in "${!sentences[@]}"; do
    if (( i == 3 )); then during=keep_full; else during=true; fi
    dictate "${sentences[$i]}" $during
    size=$(wal_size); sizes+="$size "; (( size > largest )) && largest=$size
    if (( i == 3 )); then
      [[ $(last_answer) == recordingFailed ]] || fail "a dictation on a full disk was answered $(last_answer)"
      # The user frees 344 KiB.
      kill "$filler_pid"; wait "$filler_pid" 2>/dev/null
      truncate -s "-$((344 * 1024))" "$XDG_DATA_HOME/filler"
      echo "freed: $(df -k --output=avail "$XDG_DATA_HOME" | tail -1) KiB left"
      continue
    fi
    tried=$((tried + 1))
    [[ $(last_answer) == transcriptReady ]] || { failed=$((failed + 1)); echo "dictation $((i + 1)): $(last_answer)"; }
  done
  echo "figure: 1 MiB data folder: write-ahead log after each dictation (bytes): $sizes; largest $largest"
  echo "figure: 1 MiB data folder: tried $tried dictations with room (3 before the disk filled, 3 after 344 KiB were freed), failed $failed"
  [[ $failed == 0 ]] || fail "$failed of $tried dictations failed with room"
  echo "ok: the dictations with room were saved, the one on a full disk answered recordingFailed"
  ;;

wal_size)
  # Twenty dictations on a normal disk: the write-ahead logs' sizes after each (a measurement; the
  # case fails only when a log passes 1 MiB).
  session
  wait_for 120 recogniser_loaded || fail "the recogniser never loaded"
  largest_suite=0 largest_app=0 sizes=""
  for i in $(seq 20); do
    dictate "Note number $i: buy milk and bread on the way home."
    s=$(stat -c %s "$suite_db-wal" 2>/dev/null || echo 0) a=$(stat -c %s "$app_defaults-wal" 2>/dev/null || echo 0)
    sizes+="$s/$a "
    (( s > largest_suite )) && largest_suite=$s
    (( a > largest_app )) && largest_app=$a
  done
  echo "figure: write-ahead logs after each of 20 dictations (shared suite/app defaults, bytes): $sizes"
  echo "figure: write-ahead log largest: shared suite $largest_suite B, app defaults $largest_app B; answers: $(grep -v watching "$work/answers.txt" | sed 's/.*VelmoraiOS\.//' | sort | uniq -c | tr '\n' ' ')"
  (( largest_suite < 1048576 && largest_app < 1048576 )) || fail "a write-ahead log passed 1 MiB"
  echo "ok: both logs stayed under 1 MiB"
  ;;

readonly_container)
  # The group container on a read-only file system: the reason is said plainly before the abort.
  container="$XDG_DATA_HOME/Velmora/Group Containers/group.com.vostrand.VelmoraMac.shared"
  mkdir -p "$container"
  if ! mount -t tmpfs -o ro,size=1m tmpfs "$container" 2>"$work/mount.err"; then
    echo "SKIP: a tmpfs cannot be mounted here ($(cat "$work/mount.err"))"
    exit 0
  fi
  before_cleanup() { umount -l "$container"; }
  start_app
  wait_for 30 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "the app did not stop"
  grep -qF "The folder $container is not writable" "$work/app.err" || fail "the folder was not named"
  [[ $(tail -1 "$work/app.err") == *"App Group 'group.com.vostrand.VelmoraMac.shared' not configured"* ]] \
    || fail "the abort text is not the last line: $(tail -1 "$work/app.err")"
  echo "ok: $(grep -F 'is not writable' "$work/app.err")"
  ;;

*) echo "unknown case $case_name"; exit 2 ;;
esac
