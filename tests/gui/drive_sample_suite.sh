#!/usr/bin/env bash
# Runs the sample suite's graphical installer on the X server of xvfb-run and
# presses Return on each page as a user would, waiting for each page's window
# title first: on the licence page it ticks the accept box (Alt+A), on the
# options page it picks the full edition (Alt+F) and types WORKDIR/target into the
# folder field. Usage: drive_sample_suite.sh INSTALLER WORKDIR [ARGS...]
# Prints the installer's exit status last, as "status=N".
set -u
installer=$1 work=$2
shift 2
"$installer" "$@" > "$work/gui.out" 2> "$work/gui.err" &
pid=$!
press() {
  # the page with this window title, its input, then Return on its default
  # button
  local id
  id=$(timeout 60 xdotool search --sync --onlyvisible --name "^$1\$" | head -1)
  if [ -z "$id" ]; then
    echo "no window titled '$1'" >&2
    return 1
  fi
  xdotool windowfocus --sync "$id"
  case "$1" in
    *" - Licence")
      xdotool key --clearmodifiers alt+a ;;
    *" - Options")
      # the full edition (Alt+F), then the folder field after it
      xdotool key --clearmodifiers alt+f
      sleep 0.2
      xdotool key --clearmodifiers Tab ctrl+a
      xdotool type --delay 20 "$work/target" ;;
  esac
  sleep 0.2
  xdotool key --clearmodifiers Return
  echo "pressed Return on '$1'"
}
ok=0
for title in "Sample Suite - Welcome" "Sample Suite - Licence" "Sample Suite - Options" "Sample Suite - Extras" "Sample Suite - Finish"; do
  press "$title" || { ok=1; break; }
  sleep 0.3
done
if [ $ok -ne 0 ]; then
  kill "$pid" 2>/dev/null
fi
wait "$pid"
echo "status=$?"
