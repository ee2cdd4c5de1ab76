#!/usr/bin/env bash
# The History tab of the real app inside scripts/desktop-session, read and driven over AT-SPI as a
# screen-reader user would. Each case runs the app with a home of its own.
#   history_session.sh CASE     (APP, KEYBOARD and CLIPBOARD_TOOL come from the environment)
#
#   live_dictation   a dictation made through velmora-keyboard shows at the top of the open tab, and
#                    is the first card in the tree
#   copy_and_delete  "Copy" fills the clipboard; the Delete key, the context menu and the card's own
#                    "Delete" action (a screen reader's) each delete exactly their transcript from the
#                    stored history
set -u
source "$(dirname "$0")/../support/app-desktop.sh"
case_name=$1

fail_details() {
  echo "--- window"; ui tree 2>/dev/null | grep -F "showing" | head -60
  echo "--- stored history"; stored_texts
  echo "--- app output"; cat "$work/app.out" "$work/app.err" 2>/dev/null | tail -40
}

# The app in a bundle of its own, so that it launches no helper.
make_bundle

# history_py CODE [ARG...]: atspi_py with the transcript cards at hand as well.
history_py() {
  atspi_py '
def cards():
    """The transcript cards on screen, top first: (y, name, node)."""
    found = []
    for node in nodes():
        try:
            if node.get_role_name() != "list item" or "showing" not in ui.states(node):
                continue
            extents = node.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
            found.append((extents.y, extents, node.get_name() or "", node))
        except Exception:
            pass
    found.sort(key=lambda c: c[0])
    return found

def card(name):
    for c in cards():
        if c[2] == name:
            return c
    sys.exit("no card named %r" % name)
'"$1" "${@:2}"
}

# The names of the cards on screen, top first, one a line.
card_names() { history_py 'print("\n".join(c[2] for c in cards()))'; }
top_card_is() { [[ "$(card_names | head -1)" == "$1" ]]; }
# The names of the cards in the order a screen reader (and the Tab key) meets them: the tree's order.
tree_card_names() {
  atspi_py '
for node in nodes():
    if node.get_role_name() == "list item" and "showing" in ui.states(node):
        print(node.get_name() or "")'
}
cards_are() { [[ "$(card_names)" == "$1" ]]; }
# Presses the "Copy" button inside the card with this text.
press_copy_in() {
  history_py '
_, _, _, node = card(sys.argv[1])
for child, _ in ui.walk(node):
    if child.get_role_name() == "push button" and child.get_name() == "Copy":
        sys.exit(0 if child.get_action_iface().do_action(0) else 1)
sys.exit("no Copy button in the card")' "$1"
}
# Gives the card with this text the keyboard focus.
focus_card() {
  history_py '
_, _, _, node = card(sys.argv[1])
sys.exit(0 if node.get_component_iface().grab_focus() else 1)' "$1"
}
# The screen point in the middle of the card with this text: "X Y".
card_centre() {
  history_py '
_, e, _, _ = card(sys.argv[1])
print(e.x + e.width // 2, e.y + e.height // 2)' "$1"
}
# Presses the showing menu item with this name (its "Press" action, which need not come first).
press_menu_item() {
  history_py '
for node in nodes():
    if node.get_role_name() == "menu item" and node.get_name() == sys.argv[1] and "showing" in ui.states(node):
        action = node.get_action_iface()
        names = [action.get_action_name(i) for i in range(action.get_n_actions())]
        print("menu item actions:", names, file=sys.stderr)
        sys.exit(0 if "Press" in names and action.do_action(names.index("Press")) else 1)
sys.exit("no menu item %r" % sys.argv[1])' "$1"
}
# Runs the card's own action of this name, as a screen reader lists the card's actions.
card_action() {
  history_py '
_, _, _, node = card(sys.argv[1])
action = node.get_action_iface()
names = [action.get_action_name(i) for i in range(action.get_n_actions())] if action else []
print("card actions:", names, file=sys.stderr)
sys.exit(0 if sys.argv[2] in names and action.do_action(names.index(sys.argv[2])) else 1)' "$1" "$2"
}
card_focused() {
  history_py '
_, _, _, node = card(sys.argv[1])
sys.exit(0 if "focused" in ui.states(node) else 1)' "$1"
}

# The stored history's ids, newest first, on one line.
stored_ids() {
  python3 - "$app_defaults" <<'PY'
import json, sqlite3, sys
row = sqlite3.connect(sys.argv[1]).execute("SELECT value FROM defaults WHERE key='transcriptHistory'").fetchone()
print(" ".join(item["id"] for item in (json.loads(row[0]) if row else [])))
PY
}
stored_are() { [[ "$(stored_texts)" == "$1" ]]; }

# The app's standard defaults: settings (no hosted cleanup, so the transcript is what was heard,
# cleaned on the machine) and a history of the given texts, newest first, a minute apart.
seed() {
  user_settings on off
  python3 - "$app_defaults" "$@" <<'PY'
import json, sqlite3, sys, time, uuid
path, texts = sys.argv[1], sys.argv[2:]
db = sqlite3.connect(path)
now = time.time() - 978307200
styles = ["Professional", None, "Shorten", "Friendly"]
items = []
for i, text in enumerate(texts):
    item = {"id": str(uuid.uuid4()).upper(), "text": text, "createdAt": round(now - 3600 * (i + 1))}
    if styles[i % len(styles)]:
        item["rewriteMode"] = styles[i % len(styles)]
    items.append(item)
db.execute("INSERT OR REPLACE INTO defaults VALUES ('transcriptHistory', 7, ?)", (json.dumps(items).encode(),))
db.commit()
PY
}

open_history() {
  [[ -x /usr/libexec/at-spi-bus-launcher ]] || fail "at-spi2-core missing"
  a11y_bus_up || start_a11y_bus 30 "no AT-SPI bus"
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 start_app "$@"
  ui wait --role "page tab" --name History --timeout 30 >/dev/null || fail "the window did not come up"
  window=$(xdotool search --sync --limit 1 --pid "$app_pid" --name '^Velmora$' 2>/dev/null | head -1)
  [[ -n "$window" ]] || fail "no window of the app"
  xdotool windowactivate --sync "$window" 2>/dev/null
  # The tabs offer no press action over AT-SPI: focus one and press Space, as a keyboard user does.
  ui focus --role "page tab" --name History || fail "could not focus the History tab"
  xdotool key space
  ui wait --role heading --name History --showing --timeout 30 >/dev/null || fail "the History tab does not show"
}

case "$case_name" in
live_dictation)
  # The app's own sound server with a microphone fed by a sink, as the dictation cases use.
  sound_server mic
  export PULSE_SERVER="unix:$server/native"
  pactl set-default-source mic

  seed "An older transcript" "The oldest transcript"
  open_history
  wait_for 30 cards_are $'An older transcript\nThe oldest transcript' || fail "the stored cards do not show: $(card_names)"
  # The session comes with the activation overlay, which the running app lays over the History tab;
  # what it covers is hidden from a screen reader too.
  "$app" velmora://activate || fail "the hand-over of velmora://activate failed"
  wait_for 30 logged "✅ Session ACTIVE" || fail "the session did not become active"
  ui wait --name Close --role "push button" --showing --timeout 30 >/dev/null || fail "the overlay did not show"
  ui gone --role heading --name History --showing --timeout 30 || fail "the History tab still shows under the overlay"

  watch_answers recordingStarted transcriptReady

  sentence="Please send me the quarterly report by Friday afternoon."
  speech "$sentence" "$work/mic.wav"

  wait_for $speech_limit recogniser_loaded || fail "the speech recogniser never loaded"
  "$KEYBOARD" post com.vostrand.VelmoraiOS.startDictation
  wait_for 30 has_answer recordingStarted 1 || fail "no recordingStarted"
  paplay --device=mic_sink "$work/mic.wav"
  "$KEYBOARD" post com.vostrand.VelmoraiOS.stopDictation
  wait_for $speech_limit has_answer transcriptReady 1 || fail "no transcriptReady"
  said=$("$KEYBOARD" status --json | python3 -c "import json,sys; print(json.load(sys.stdin)['latestTranscript'] or '')")
  [[ -n "$said" ]] || fail "no transcript was saved"

  # Closing the overlay uncovers the tab that stayed open: the new transcript on top, above the older
  # ones, in the same process.
  ui press --name Close --role "push button" --showing || fail "could not close the overlay"
  wait_for 30 top_card_is "$said" || fail "the new transcript is not the top card: $(card_names)"
  expected=$(printf '%s\n%s\n%s' "$said" "An older transcript" "The oldest transcript")
  # The older cards make room for the new one: the list may still be moving when the top card shows.
  wait_for 30 cards_are "$expected" || fail "cards: $(card_names)"
  # Read in the order drawn: the transcript that came while the window was open is read first.
  tree_in_order() { [[ "$(tree_card_names)" == "$expected" ]]; }
  wait_for 30 tree_in_order || fail "the tree reads the cards as: $(tree_card_names)"
  stored_are "$expected" || fail "stored: $(stored_texts)"
  kill -0 "$app_pid" || fail "the app is gone"
  echo "ok: said \"$sentence\" → top card \"$said\" while the History tab showed"
  ;;

copy_and_delete)
  seed "First transcript, the newest" "Second — with ünïcode ✓ <b>not bold</b>" "Third transcript" \
    "Fourth transcript" "Fifth transcript, the oldest"
  ids_before=($(stored_ids))
  open_history
  wait_for 30 top_card_is "First transcript, the newest" || fail "the stored cards do not show: $(card_names)"

  # Copy: the whole text goes to the clipboard, and the toast says so for a while.
  # The toast lasts 2 s: watched from before the press.
  watch_shown "$work/toast" "Copied to clipboard"
  press_copy_in "Second — with ünïcode ✓ <b>not bold</b>" || fail "could not press Copy"
  wait_for 30 shown_in "$work/toast" || fail "no toast after Copy"
  clip() { [[ "$("$CLIPBOARD_TOOL" clipboard-get)" == "Second — with ünïcode ✓ <b>not bold</b>" ]]; }
  wait_for 30 clip || fail "the clipboard holds: $("$CLIPBOARD_TOOL" clipboard-get)"
  ui gone --name "Copied to clipboard" --showing --timeout 30 || fail "the toast stayed"

  # The Delete key on the focused card.
  focus_card "Third transcript" || fail "could not focus the card"
  wait_for 30 card_focused "Third transcript" || fail "the card did not take the focus"
  xdotool key Delete
  expected=$(printf '%s\n' "First transcript, the newest" "Second — with ünïcode ✓ <b>not bold</b>" \
    "Fourth transcript" "Fifth transcript, the oldest")
  wait_for 30 stored_are "${expected%$'\n'}" || fail "after Delete, stored: $(stored_texts)"

  # The context menu, by a right click on the card.
  read -r x y <<<"$(card_centre "Fourth transcript")"
  xdotool mousemove --sync "$x" "$y" click 3
  ui wait --role "menu item" --name Delete --showing --timeout 30 >/dev/null || fail "no context menu"
  press_menu_item Delete || fail "could not press Delete in the menu"
  expected=$(printf '%s\n' "First transcript, the newest" "Second — with ünïcode ✓ <b>not bold</b>" \
    "Fifth transcript, the oldest")
  wait_for 30 stored_are "${expected%$'\n'}" || fail "after the menu's Delete, stored: $(stored_texts)"
  wait_for 30 cards_are "${expected%$'\n'}" || fail "cards: $(card_names)"

  # The card's own Delete action, which a screen reader lists beside its press.
  card_action "Second — with ünïcode ✓ <b>not bold</b>" Delete || fail "the card has no Delete action"
  expected=$(printf '%s\n' "First transcript, the newest" "Fifth transcript, the oldest")
  wait_for 30 stored_are "${expected%$'\n'}" || fail "after the card's Delete action, stored: $(stored_texts)"
  wait_for 30 cards_are "${expected%$'\n'}" || fail "cards: $(card_names)"

  # Exactly those three went: the others keep their ids, in order.
  ids_after=($(stored_ids))
  [[ "${ids_after[*]}" == "${ids_before[0]} ${ids_before[4]}" ]] \
    || fail "ids before ${ids_before[*]}, after ${ids_after[*]}"
  echo "ok: Copy filled the clipboard; the Delete key, the menu and the card's Delete action each deleted their transcript only"
  ;;

*) echo "unknown case $case_name"; exit 2 ;;
esac
