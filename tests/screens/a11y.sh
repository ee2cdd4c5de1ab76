#!/usr/bin/env bash
# The real window as a screen-reader user, a keyboard user and the desktop meet it, inside
# scripts/desktop-session. Read and driven over AT-SPI (as Orca reads it) and with X key events.
#   a11y.sh CASE     (APP_BUNDLE, DESKTOP_TOOL, PIXEL_TOOL, ATSPI_UI, ARTIFACTS from the environment)
#
#   reader          the texts a sighted user reads are in the tree: History's empty state, the Settings
#                   "Version" row, each FAQ answer while it is open (and gone once closed; its question
#                   a toggle reading open meanwhile), every step of the keyboard set-up
#   back_keys       Escape, Alt+Left and Escape again bring the Settings list back from the FAQ, the
#                   keyboard set-up and the debug log, the focus back on the row that opened each
#   keyboard_scroll with keys alone: the keyboard set-up's last card, the FAQ's last answer (its
#                   question opened by Return, then reading as open) and the Settings list's last row
#                   come wholly into view; Escape puts the focus back on the opening row
#   overlay_keys    the overlay opens with the focus on Close; Return and KP_Enter press Copy; the
#                   overlay's log reads in the tree; Return on Close closes it and the focus returns to
#                   the tabs
#   overlay_small   the overlay in a 360×560 window: Tab reaches every control, each wholly on screen
#                   when focused, and End brings "Swipe right at the bottom" into view
#   overlay_covers  with the activation overlay shown, nothing of Home reports SHOWING
#   engine_picker   the Engine picker opens and "Cloud API" is chosen through AT-SPI actions alone
#   keyboard_walk   from start, Tab to "Launch Helper" and Return launches the helper; Tab on to the
#                   Settings tab and into "Frequently Asked Questions", Return opens it, Escape returns
#   live_theme      a settings portal on the session bus switches color-scheme; the window's background
#                   follows without a restart, and back
#   desktop_entry   the entry scripts/desktop-entry installs passes desktop-file-validate, its icons are
#                   in the user's hicolor theme, and the window carries _NET_WM_ICON and the entry's
#                   StartupWMClass as its WM_CLASS
set -u
case_name=$1
: "${APP_BUNDLE:?}" "${DESKTOP_TOOL:?}" "${PIXEL_TOOL:?}" "${ATSPI_UI:?}" "${ARTIFACTS:?}"
[[ -n "${DISPLAY:-}" && -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]] || { echo "needs scripts/desktop-session"; exit 1; }
mkdir -p "$ARTIFACTS"
source "$(dirname "$0")/../support/app-desktop.sh"
repo=$(cd "$(dirname "$0")/../.." && pwd)

fail_details() {
  "$DESKTOP_TOOL" screenshot "$ARTIFACTS/a11y-$case_name.png" 2>/dev/null && echo "screenshot: $ARTIFACTS/a11y-$case_name.png"
  echo "--- window"; ui tree 2>/dev/null | grep -v "^ *$" | head -150
  echo "--- app output"; tail -30 "$work/app.err" 2>/dev/null
}

press() { ui press "$@" >/dev/null || fail "could not press: $*"; }
showing() { ui find "$@" --showing >/dev/null; }
# The accessible that has the keyboard focus, as "ROLE|NAME".
focused() {
  atspi_py '
for node in nodes():
    states = ui.states(node)
    if "focused" in states and "focusable" in states:
        print("%s|%s" % (node.get_role_name(), node.get_name() or ""))
        break'
}
# tab_to ROLE NAME: presses Tab until that accessible has the focus (at most 60 times); ROLE "*" is
# any role.
tab_to() {
  local i now
  for i in $(seq 60); do
    now=$(focused)
    [[ $now == "$1|$2" || ( $1 == "*" && ${now#*|} == "$2" ) ]] && return 0
    xdotool key Tab
    sleep 0.05
  done
  fail "Tab never reached $1 '$2' (focus on '$(focused)')"
}

# in_window ROLE NAME [HEIGHT]: the accessible lies wholly inside the window, above the tab bar when
# that shows (the tabs' area ends there); with HEIGHT, its first HEIGHT pixels (a text that scrolls in a
# box of its own reports its whole height).
in_window() {
  atspi_py '
import sys
def extents(node):
    return node.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
target = frame = bar = None
for node in nodes():
    role, name = node.get_role_name(), node.get_name() or ""
    if role == "frame" and frame is None:
        frame = extents(node)
    elif role == "page tab" and "showing" in ui.states(node) and bar is None:
        bar = extents(node)
    elif role == sys.argv[1] and name == sys.argv[2] and "showing" in ui.states(node) and target is None:
        target = extents(node)
if target is None or frame is None:
    sys.exit(1)
bottom = bar.y if bar is not None else frame.y + frame.height
height = min(target.height, int(sys.argv[3])) if len(sys.argv) > 3 else target.height
sys.exit(0 if target.y >= frame.y and target.y + height <= bottom and target.height > 0 else 1)' "$@"
}
# scroll_until KEY ROLE NAME: presses KEY (at most 30 times) until that accessible is wholly in view.
scroll_until() {
  local i
  for i in $(seq 30); do
    in_window "$2" "$3" && return 0
    xdotool key "$1"
    sleep 0.1
  done
  wait_for 5 in_window "$2" "$3"
}

window_id() { xdotool search --onlyvisible --pid "$app_pid" --name '^Velmora$' 2>/dev/null | head -1; }
# The window up, active, read over AT-SPI.
start_window() {
  start_a11y_bus 10 "no accessibility bus"
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 start_app "$@"
  ui wait --role "page tab" --name Settings --timeout 30 >/dev/null || fail "the window did not come up"
  has_window() { [[ -n $(window_id) ]]; }
  wait_for 20 has_window || fail "no window of the app"
  window=$(window_id)
  [[ -n "$window" ]] || fail "no window of the app"
  xdotool windowactivate --sync "$window" 2>/dev/null
}
# Opens a tab the way a keyboard user does: focus it, Space.
open_tab() {
  ui focus --role "page tab" --name "$1" || fail "could not focus the $1 tab"
  xdotool key space
}
open_settings() {
  open_tab Settings
  ui wait --role heading --name Settings --showing --timeout 10 >/dev/null || fail "the Settings tab did not show"
}
settings_list_shows() { showing --role heading --name Settings; }
# The page that was pushed over the list hides it once the push's transition is over.
settings_list_hidden() { ! settings_list_shows; }
# refreshed: the overlay shown at the start has been made anew by the window's first active phase,
# which activates the session a second time.
refreshed() { [[ $(grep -c "activateSession() called" "$work/app.out") -ge 2 ]]; }

case "$case_name" in
reader)
  make_bundle
  start_window
  open_tab History
  ui wait --role label --name "Your transcripts will appear here after you record them." --showing --timeout 10 \
    >/dev/null || fail "History's empty-state message is not readable"
  showing --role heading --name "No History" || fail "no empty-state title"

  open_settings
  ui find --role label --name Version --description 1.0.0 >/dev/null || fail "no Version row reading 1.0.0"

  # The FAQ: each answer reads while it is open, and not once it is closed.
  press --role "push button" --name "Frequently Asked Questions"
  ui wait --role heading --name FAQ --showing --timeout 10 >/dev/null || fail "the FAQ did not open"
  while IFS='|' read -r question answer; do
    ui find --name-contains "$answer" >/dev/null && fail "a closed answer reads: $answer"
    # A question is an expander: expandable always, expanded while its answer is open.
    ui find --role "push button" --name "$question" --state expandable >/dev/null || fail "'$question' is not expandable"
    ui find --name "$question" --state expanded >/dev/null && fail "'$question' reads open while closed"
    press --name "$question"
    ui wait --role label --name-contains "$answer" --showing --timeout 10 >/dev/null || fail "the answer to '$question' is not readable"
    ui wait --name "$question" --state expanded --timeout 10 >/dev/null || fail "'$question' does not read open"
    press --name "$question"
    ui gone --name-contains "$answer" --timeout 10 || fail "the answer to '$question' still reads once closed"
    ui gone --name "$question" --state expanded --timeout 10 || fail "'$question' still reads open once closed"
  done <<'FAQ'
Why is there a small mic icon in the bottom-right corner of the keyboard?|That's iOS's built-in dictation button
How do I start dictation with Velmora?|Switch to the Velmora keyboard (tap the globe icon
Can I insert photos from the keyboard?|Apple doesn't allow custom keyboards to insert images directly.
FAQ
  press --role "push button" --name Settings
  wait_for 10 settings_list_shows || fail "the back button did not return to Settings"

  # The keyboard set-up: its title, and every step's title and body.
  press --role "push button" --name "Keyboard Setup"
  ui wait --role heading --name "Set Up Your Keyboard" --timeout 10 >/dev/null || fail "no set-up heading"
  # The page slides in over the list: its subtitle shows once the slide is over.
  ui wait --role label --name "Follow these steps to enable the Velmora keyboard on your iPhone." --showing \
    --timeout 10 >/dev/null || fail "no set-up subtitle"
  step=0
  while IFS='|' read -r title body; do
    step=$((step + 1))
    ui find --role heading --name "Step $step: $title" >/dev/null || fail "step $step's title is not readable"
    ui find --role label --name-contains "$body" >/dev/null || fail "step $step's body is not readable"
  done <<'STEPS'
Open Settings App|Open the Settings app on your iPhone (the gear icon on your home screen)
Go to General|Scroll down and tap General
Open Keyboard Settings|Tap Keyboard, then tap Keyboards at the top
Add New Keyboard|and find "Velmora" in the third-party keyboards list
Allow Full Access|Go back to Keyboards, tap Velmora, then toggle Allow Full Access on.
STEPS
  [[ $step == 5 ]] || fail "read $step steps"
  for text in "iOS does not allow apps to open the system keyboard settings directly." \
      "Password and other secure fields will always show the system keyboard." \
      "Velmora does not log your keystrokes" "Tap \"Insert Latest\" to paste your transcript"; do
    ui find --role label --name-contains "$text" >/dev/null || fail "not readable: $text"
  done
  for heading in "Why can't we open it for you?" "What to expect" "Your Privacy Matters" "How to Use"; do
    ui find --role heading --name "$heading" >/dev/null || fail "no heading $heading"
  done
  echo "PASS: reader"
  ;;
back_keys)
  make_bundle
  start_window
  open_settings
  # Escape from the FAQ, Alt+Left from the keyboard set-up, Escape from the debug log.
  while IFS='|' read -r row heading key; do
    press --role "push button" --name "$row"
    ui wait --role heading --name "$heading" --showing --timeout 10 >/dev/null || fail "$row did not open"
    wait_for 10 settings_list_hidden || fail "the list still shows over $heading"
    # The pushed screen has the focus: its back button.
    back_focused() { [[ $(focused) == "push button|Settings" ]]; }
    wait_for 10 back_focused || fail "$heading opened with the focus on '$(focused)'"
    xdotool key "$key"
    wait_for 10 settings_list_shows || fail "$key did not return from $heading"
    ui gone --role heading --name "$heading" --showing --timeout 10 || fail "$heading still shows after $key"
    row_focused() { [[ $(focused) == "push button|$row" ]]; }
    wait_for 10 row_focused || fail "after $key the focus is on '$(focused)', not on $row"
  done <<'SCREENS'
Frequently Asked Questions|FAQ|Escape
Keyboard Setup|Keyboard Setup|alt+Left
View Debug Log|Debug Log|Escape
SCREENS
  echo "PASS: back_keys"
  ;;
keyboard_scroll)
  make_bundle
  start_window
  open_settings
  # The list's last rows, under the tab bar at first.
  in_window label Heartbeat && fail "the Heartbeat row is in view before any scrolling"
  tab_to "push button" "Keyboard Setup"
  scroll_until End label Heartbeat || fail "End did not bring the Heartbeat row into view"
  for row in "Session Active" "App Alive"; do in_window label "$row" || fail "$row is not in view at the end"; done
  xdotool key ctrl+Home
  wait_for 10 in_window "combo box" Engine || fail "Ctrl+Home did not go back to the top"

  # The keyboard set-up holds no control below its bar: Page Down alone reaches its last card.
  xdotool key Return
  ui wait --role heading --name "Set Up Your Keyboard" --showing --timeout 10 >/dev/null || fail "Return did not open the set-up"
  in_window heading "How to Use" && fail "the last card is in view before any scrolling"
  last_step='Tap "Insert Latest" to paste your transcript'
  scroll_until Next label "$last_step" || fail "Page Down did not bring the last card's last step into view"
  in_window heading "How to Use" || fail "the last card's heading is not in view"
  "$DESKTOP_TOOL" screenshot "$ARTIFACTS/a11y-keyboard-setup-end.png" || true
  xdotool key Escape
  wait_for 10 settings_list_shows || fail "Escape did not return from the set-up"
  row_focused() { [[ $(focused) == "push button|$1" ]]; }
  wait_for 10 row_focused "Keyboard Setup" || fail "the focus is on '$(focused)' after Escape"

  # The FAQ's last answer, opened and brought into view from the keyboard.
  last="Can't send a photo in Messages?"
  tab_to "push button" "Frequently Asked Questions"
  xdotool key Return
  ui wait --role heading --name FAQ --showing --timeout 10 >/dev/null || fail "Return did not open the FAQ"
  tab_to "*" "$last"
  ui find --name "$last" --state expanded >/dev/null && fail "the question reads open while closed"
  xdotool key Return
  ui wait --name "$last" --state expanded --timeout 10 >/dev/null || fail "the question does not read open"
  answer_label() {
    atspi_py '
for node in nodes():
    if node.get_role_name() == "label" and "Check for iOS updates" in (node.get_name() or ""):
        print(node.get_name()); break'
  }
  answer=$(answer_label)
  [[ -n "$answer" ]] || fail "the last answer is not in the tree"
  scroll_until End label "$answer" || fail "End did not bring the last answer wholly into view"
  "$DESKTOP_TOOL" screenshot "$ARTIFACTS/a11y-faq-end.png" || true
  xdotool key Escape
  wait_for 10 row_focused "Frequently Asked Questions" || fail "the focus is on '$(focused)' after Escape"
  echo "PASS: keyboard_scroll"
  ;;
overlay_keys)
  make_bundle
  start_window velmora://activate
  ui wait --role "push button" --name Close --showing --timeout 20 >/dev/null || fail "the overlay did not show"
  # The window's first active phase makes the overlay anew (and activates once more): a key pressed on
  # the overlay it replaces, or a toast that overlay shows, would be lost with it.
  wait_for 30 refreshed || fail "the first focus did not refresh the overlay"
  close_focused() { [[ $(focused) == "push button|Close" ]]; }
  wait_for 10 close_focused || fail "the overlay opened with the focus on '$(focused)'"
  ui wait --role "push button" --name Copy --showing --timeout 30 >/dev/null || fail "no log panel"
  # The log reads in the tree: a label named after its panel, the lines in its text.
  log_reads() { ui text --role label --name "Debug Log" --showing | grep -q "APP:"; }
  wait_for 10 log_reads || fail "the overlay's log does not read: $(ui text --role label --name "Debug Log")"
  no_toast() { ! ui find --name "✓ Copied to clipboard" --showing >/dev/null; }
  for key in Return KP_Enter; do
    tab_to "push button" Copy
    # The toast lasts 1.5 s: watched from before the key by one process that looks every 20 ms.
    rm -f "$work/toast"
    watch_shown "$work/toast" "✓ Copied to clipboard"
    xdotool key "$key"
    wait_for 30 shown_in "$work/toast" || fail "$key on Copy showed no toast"
    wait_for 30 no_toast || fail "the toast stayed"
  done
  tab_to "push button" Close
  xdotool key Return
  ui wait --role "push button" --name "Launch Helper" --showing --timeout 10 >/dev/null || fail "Return on Close did not close the overlay"
  # The focus is back in the window's tabs, on the Home tab's button.
  tabs_focused() { [[ $(focused) == "page tab|Home" ]]; }
  wait_for 10 tabs_focused || fail "after the overlay closed the focus is on '$(focused)'"
  echo "PASS: overlay_keys"
  ;;
overlay_small)
  make_bundle
  start_window velmora://activate
  ui wait --role "push button" --name Close --showing --timeout 20 >/dev/null || fail "the overlay did not show"
  # The overlay the first active phase makes anew is the one walked.
  wait_for 30 refreshed || fail "the first focus did not refresh the overlay"
  ui wait --role "push button" --name Copy --showing --timeout 30 >/dev/null || fail "no log panel"
  xdotool windowsize --sync "$window" 360 560 2>/dev/null || xdotool windowsize "$window" 360 560
  small() {
    local WIDTH HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(WIDTH|HEIGHT)=')"
    [[ $WIDTH == 360 && $HEIGHT == 560 ]]
  }
  wait_for 10 small || fail "the window is not 360×560: $(xdotool getwindowgeometry "$window")"
  # Tab round the overlay: every control is met, each wholly in view while it has the focus.
  met=""
  for i in $(seq 12); do
    now=$(focused)
    [[ -n "$now" ]] || fail "nothing has the focus after $i Tabs"
    role=${now%%|*} name=${now#*|}
    # The log shows through its box, at least its smallest height (60 px).
    shown_height=()
    [[ $name == "Debug Log" ]] && shown_height=(60)
    wait_for 5 in_window "$role" "$name" "${shown_height[@]}" || fail "'$name' has the focus but is not wholly in view"
    met+="$name;"
    xdotool key Tab
    sleep 0.1
  done
  for name in Close Copy Clear "Debug Log"; do
    [[ $met == *"$name;"* ]] || fail "Tab never reached $name (met: $met)"
  done
  "$DESKTOP_TOOL" screenshot "$ARTIFACTS/a11y-overlay-small.png" || true
  tab_to "push button" Close
  scroll_until End label "Swipe right at the bottom" || fail "End did not bring the instructions into view"
  echo "PASS: overlay_small (met: $met)"
  ;;
overlay_covers)
  make_bundle
  start_window velmora://activate
  ui wait --role "push button" --name Close --showing --timeout 20 >/dev/null || fail "the overlay did not show"
  # Whatever the overlay covers reports no SHOWING state, whatever its role.
  covered=$(atspi_py '
def under_overlay(node):
    while node is not None:
        if node.get_role_name() == "panel" and node.get_name() == "Dictation activation":
            return True
        node = node.get_parent()
    return False
for node in nodes():
    if node.get_role_name() in ("application", "frame", "window") or under_overlay(node):
        continue
    if "showing" in ui.states(node):
        print(ui.describe(node))')
  [[ -z "$covered" ]] || fail "under the overlay these report SHOWING: $covered"
  # Closing the overlay shows Home again.
  press --role "push button" --name Close
  ui wait --role "push button" --name "Launch Helper" --showing --timeout 10 >/dev/null || fail "Home did not come back"
  echo "PASS: overlay_covers"
  ;;
engine_picker)
  make_bundle
  start_window
  open_settings
  ui find --role "combo box" --name Engine --description "Apple Speech" >/dev/null || fail "the picker does not read Apple Speech"
  ui find --role "list item" --name "Cloud API" --showing >/dev/null && fail "the menu shows before it is opened"
  press --role "combo box" --name Engine
  ui wait --role "list item" --name "Cloud API" --showing --timeout 10 >/dev/null || fail "the picker's menu did not open"
  ui find --role dialog --name Engine --showing >/dev/null || fail "the menu's frame is not named: $(ui tree | grep -i dialog)"
  press --role "list item" --name "Cloud API"
  ui gone --role "list item" --name "Cloud API" --showing --timeout 10 || fail "the menu stayed open"
  wait_for 10 ui find --role "combo box" --name Engine --description "Cloud API" >/dev/null || fail "Cloud API was not chosen"
  # The choice is stored in the app's settings.
  engine_stored() {
    python3 - "$app_defaults" "$1" <<'PY'
import json, sqlite3, sys
row = sqlite3.connect(sys.argv[1]).execute("SELECT value FROM defaults WHERE key='userSettings'").fetchone()
sys.exit(not (row and json.loads(row[0])["transcriptionEngine"] == sys.argv[2]))
PY
  }
  wait_for 10 engine_stored "Cloud API" || fail "the settings do not hold Cloud API"
  echo "PASS: engine_picker"
  ;;
keyboard_walk)
  # The bundle with its helper: the app launches it at start; once it is gone Home offers to launch it.
  make_bundle "$APP_BUNDLE"
  helper_on_bus() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:com.vostrand.VelmoraMacHelper 2>/dev/null | grep -q 'boolean true'
  }
  start_window
  wait_for 30 helper_on_bus || fail "the app did not launch its helper"
  pkill -f "$bundle/Contents/Library/LoginItems/" 2>/dev/null
  helper_gone() { ! helper_on_bus; }
  wait_for 20 helper_gone || fail "the helper did not quit"
  ui wait --role "push button" --name "Launch Helper" --showing --timeout 20 >/dev/null || fail "Home does not offer Launch Helper"
  xdotool windowactivate --sync "$window" 2>/dev/null

  tab_to "push button" "Launch Helper"
  xdotool key Return
  wait_for 30 helper_on_bus || fail "Return on Launch Helper did not launch the helper"
  echo "ok: Tab reached Launch Helper and Return launched the helper"

  tab_to "page tab" Settings
  xdotool key Return
  ui wait --role heading --name Settings --showing --timeout 10 >/dev/null || fail "Return did not open the Settings tab"
  tab_to "push button" "Frequently Asked Questions"
  # The focus brings the row into view (the list may still be scrolling when the focus arrives).
  ui wait --role "push button" --name "Frequently Asked Questions" --showing --timeout 10 >/dev/null \
    || fail "the focused row is not on screen"
  "$DESKTOP_TOOL" screenshot "$ARTIFACTS/a11y-focus-ring.png" || true
  xdotool key Return
  ui wait --role heading --name FAQ --showing --timeout 10 >/dev/null || fail "Return did not open the FAQ"
  xdotool key Escape
  wait_for 10 settings_list_shows || fail "Escape did not return to Settings"
  echo "PASS: keyboard_walk"
  ;;
live_theme)
  make_bundle
  /usr/bin/python3 "$repo/tests/support/settings-portal.py" 2 >"$work/portal.out" 2>"$work/portal.err" &
  pids+=($!)
  wait_for 10 grep -q "^ready" "$work/portal.out" || fail "the stand-in portal did not start: $(cat "$work/portal.err")"
  start_window
  # The background of Home, at its left margin.
  background() {
    local x y
    eval "$(xdotool getwindowgeometry --shell "$window")"
    "$DESKTOP_TOOL" screenshot "$work/shot.png" || return 1
    "$PIXEL_TOOL" pixel "$work/shot.png" $((X + 4)) $((Y + 300))
  }
  is_background() { [[ $(background) == "$1" ]]; }
  set_scheme() {
    dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
      org.freedesktop.portal.Settings.Test.SetColorScheme "uint32:$1" >/dev/null || fail "could not set the scheme"
  }
  wait_for 10 is_background "255 255 255" || fail "light at start: the background is $(background)"
  set_scheme 1
  wait_for 10 is_background "0 0 0" || fail "the background did not turn dark: $(background)"
  "$DESKTOP_TOOL" screenshot "$ARTIFACTS/a11y-live-dark.png" || true
  set_scheme 2
  wait_for 10 is_background "255 255 255" || fail "the background did not turn light again: $(background)"
  kill -0 "$app_pid" || fail "the app ended"
  echo "PASS: live_theme"
  ;;
desktop_entry)
  make_bundle "$APP_BUNDLE"
  entry=$("$repo/scripts/desktop-entry" "$bundle") || fail "scripts/desktop-entry failed"
  [[ $entry == "$XDG_DATA_HOME/applications/velmora.desktop" ]] || fail "the entry went to $entry"
  desktop-file-validate "$entry" || fail "desktop-file-validate: $(desktop-file-validate "$entry" 2>&1)"
  grep -qx "Icon=velmora" "$entry" || fail "no Icon=velmora"
  class=$(sed -n 's/^StartupWMClass=//p' "$entry")
  [[ $class == VelmoraiOS ]] || fail "StartupWMClass is '$class'"
  for size in 16 22 24 32 48 64 128 256; do
    [[ -s "$XDG_DATA_HOME/icons/hicolor/${size}x${size}/apps/velmora.png" ]] || fail "no ${size}x$size icon"
  done
  # The entry's Exec names the bundle's program.
  grep -qF "Exec=\"$bundle/Contents/MacOS/VelmoraiOS\" %u" "$entry" || fail "Exec: $(grep ^Exec "$entry")"

  start_window
  # As numbers: width, height, then the pixels, icon after icon. Every size the bundle carries.
  xprop -len 4000000 -id "$window" -f _NET_WM_ICON 32c _NET_WM_ICON >"$work/icon.txt"
  grep -q "^_NET_WM_ICON(CARDINAL) = [0-9]" "$work/icon.txt" || fail "no _NET_WM_ICON: $(head -c 200 "$work/icon.txt")"
  sizes=$(python3 -c '
import sys
values = [int(v) for v in sys.stdin.read().split("=", 1)[1].replace(",", " ").split() if v.strip().isdigit()]
sizes, i = [], 0
while i + 1 < len(values):
    w, h = values[i], values[i + 1]
    sizes.append(w)
    i += 2 + w * h
print(" ".join(str(s) for s in sorted(sizes)))' <"$work/icon.txt")
  [[ $sizes == "16 22 24 32 48 64 128 256" ]] || fail "_NET_WM_ICON sizes: $sizes"
  wm_class=$(xprop -id "$window" WM_CLASS)
  [[ $wm_class == *", \"$class\"" ]] || fail "WM_CLASS is $wm_class, the entry says $class"
  echo "PASS: desktop_entry ($wm_class; icons $sizes)"
  ;;
*) echo "unknown case $case_name"; exit 2 ;;
esac
