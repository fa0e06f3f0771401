#!/usr/bin/env bash
# Runs a command on a virtual X server of its own and ends the server with it:
#   virtual_display.sh [-s 'SERVER OPTIONS'] COMMAND [ARGS...]
# The server (Xvfb, one 1024x768 screen at 24 bits) picks a free display
# itself and reports its number once it accepts connections, so runs at once
# never meet on one display. It does not reset when its last client leaves:
# a client that connects while it resets is dropped, and the programs under
# test connect while short-lived tools come and go. Only the command holds
# the key to it (XAUTHORITY). Keys do not repeat: on a loaded machine the
# release of a key the tests press can come late enough for the server to
# repeat it, and a second Return skips a page. The script's status is the
# command's.
set -u
options=()
if [ "${1:-}" = -s ]; then
  read -ra options <<<"$2"
  shift 2
fi
if [ $# -eq 0 ]; then
  echo "virtual_display.sh: no command to run" >&2
  exit 2
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/virtual-display.XXXXXX") || exit 1
server=
finish() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$work"
}
trap finish EXIT

# One key for any display of this machine (family "wild", no display
# number): the server's number is known only once it runs.
{
  printf '\377\377\000\000\000\000\000\022MIT-MAGIC-COOKIE-1\000\020'
  head -c 16 /dev/urandom
} >"$work/authority"

mkfifo "$work/display"
Xvfb -displayfd 3 -nolisten tcp -noreset -r -auth "$work/authority" -screen 0 1024x768x24 "${options[@]}" \
  3>"$work/display" </dev/null 2>"$work/server.log" &
server=$!
number=
read -r -t 60 number <"$work/display"
case $number in
'' | *[!0-9]*)
  echo "virtual_display.sh: the virtual X server did not start: $(tail -n 5 "$work/server.log" | tr '\n' ' ')" >&2
  exit 1
  ;;
esac

DISPLAY=:$number XAUTHORITY=$work/authority "$@"
