# Sourced by the helper's desktop cases. tray_icon: the window id of the helper's icon in the
# session's tray (trayer), empty while it is not there.
tray_icon() {
  xwininfo -root -tree | grep -A4 '"panel": ("panel" "trayer")' | grep '"VelmoraMacHelper"' | awk '{print $1}' | head -1
}
