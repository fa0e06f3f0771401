#!/usr/bin/env bash
# Runs the sample suite's graphical installer on the X server of xvfb-run and
# presses Return on each page as a user would, waiting for each page's window
# title first. Usage: drive_sample_suite.sh INSTALLER WORKDIR [ARGS...]
# Prints the installer's exit status last, as "status=N".
set -u
installer=$1 work=$2
shift 2
"$installer" "$@" > "$work/gui.out" 2> "$work/gui.err" &
pid=$!
press() {
  # the page with this window title, then Return on its default button
  local id
  id=$(timeout 60 xdotool search --sync --onlyvisible --name "^$1\$" | head -1)
  if [ -z "$id" ]; then
    echo "no window titled '$1'" >&2
    return 1
  fi
  xdotool windowfocus --sync "$id" key --clearmodifiers Return
  echo "pressed Return on '$1'"
}
ok=0
for title in "Sample Suite - Welcome" "Sample Suite - Options" "Sample Suite - Extras" "Sample Suite - Finish"; do
  press "$title" || { ok=1; break; }
  sleep 0.3
done
if [ $ok -ne 0 ]; then
  kill "$pid" 2>/dev/null
fi
wait "$pid"
echo "status=$?"
