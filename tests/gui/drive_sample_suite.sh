#!/usr/bin/env bash
# Runs the sample suite's graphical installer on the X server DISPLAY names
# (tests/support/virtual_display.sh starts one for the tests and the demo)
# and goes through its wizard with the keyboard, as a user would, waiting
# for each page's window title first and pressing Return on its default
# button.
#   install (the default): Welcome; Licence, where it ticks the accept box
#   (Alt+A); Options, where it picks the full edition (Alt+F) and types
#   WORKDIR/target into the folder field; Extras; Selection; Summary;
#   Installation, which moves on by itself; Finish.
#   modify or repair (DRIVE_MODE=modify or repair; the installer is given
#   --RASK_MODE=modify or repair): the pages of an install, each left as it
#   starts (the edition and folder of what is installed); a repair's
#   Options page, which has no edition, gets WORKDIR/target typed into its
#   folder field (its first field, which has the focus) when
#   DRIVE_TYPE_FOLDER=1; so does a modify's, below its edition (clicked
#   first: the edition has the focus).
#   uninstall (DRIVE_MODE=uninstall; the installer is given
#   --RASK_MODE=uninstall): Welcome; Folder, where it types WORKDIR/target;
#   Selection; Summary; Removal; Finish.
# With DRIVE_SELECT="KEY ..." it presses those keys on the Selection page
# before Return (xdotool key names; "click:X,Y" clicks there in the window):
# "click:400,300 D space" clicks the tree's empty space below its rows, so
# that the tree has the focus, then unticks the first row whose name starts
# with D; "await:TITLE" waits for the page of that title (after alt+b, Back,
# or Return), "shot:NAME" saves a picture of the window as it is.
# With DRIVE_FOLDER=PATH it types PATH into the folder fields instead; the
# suite being installed elsewhere, the Options or Folder page then comes
# back once with the suite's folder and a line that says so, and is taken
# as it is ("came back to 'TITLE'").
# With DRIVE_COEX=1 an install expects the page of the conflicting
# software after the Licence page, taken as it starts; with
# DRIVE_COEX=decline the software is kept there (Alt+K), with
# DRIVE_COEX=cancel Cancel is answered Yes there; either ends the run
# (DRIVE_PAGES names the pages then).
# With DRIVE_CANCEL=PAGE (a page's name) Cancel is answered Yes on that
# page, which ends the run (DRIVE_PAGES names the pages then).
# With DRIVE_PAGES="Welcome;Finish" it expects those pages (';' between
# them) in place of the mode's own.
# With DRIVE_SHOTS=FOLDER it saves a picture of every page it meets there
# (NN-page.png, with ImageMagick's import).
# With DRIVE_STOP="STARTED GATE" it stops the run on the Installation or
# Removal page once the file STARTED exists: Escape (Cancel), Yes to the
# quit question, then it creates the file GATE (what the work in progress
# waits for), and the run goes on to the Finish page.
# Usage: drive_sample_suite.sh INSTALLER WORKDIR [ARGS...]
# Prints a line for every page it saw, with the window's place on the
# screen ("window of 'TITLE': X Y WIDTH HEIGHT"), and the installer's exit
# status last, as "status=N".
set -u
installer=$1 work=$2
shift 2
mode=${DRIVE_MODE:-install}
shots=${DRIVE_SHOTS:-}
select_keys=${DRIVE_SELECT:-}
folder=${DRIVE_FOLDER:-$work/target}
suite="Sample Suite"
case $mode in
install | modify | repair) pages=(Welcome Licence Options Extras Selection Summary Installation Finish) ;;
uninstall) pages=(Welcome Folder Selection Summary Removal Finish) ;;
*)
  echo "drive_sample_suite.sh: DRIVE_MODE is install, modify, repair or uninstall, not '$mode'" >&2
  exit 2
  ;;
esac
if [ "$mode" = install ] && [ -n "${DRIVE_COEX:-}" ]; then
  pages=(Welcome Licence "Conflicting software" Options Extras Selection Summary Installation Finish)
fi
cancel_on=${DRIVE_CANCEL:-}
[ "${DRIVE_COEX:-}" = cancel ] && cancel_on="Conflicting software"
# a run that ends early: the pages it shows, separated by ';'
if [ -n "${DRIVE_PAGES:-}" ]; then
  IFS=';' read -ra pages <<< "$DRIVE_PAGES"
fi

"$installer" "$@" > "$work/gui.out" 2> "$work/gui.err" &
pid=$!
shot=0

# A picture of the wizard window as it is now.
picture() {
  [ -n "$shots" ] || return 0
  shot=$((shot + 1))
  import -window "$window" "$shots/$(printf '%02d' "$shot")-$1.png" 2>/dev/null ||
    echo "no picture of the page '$1'" >&2
}

# Waits up to 60 seconds until the wizard window has the title of the page,
# or, for a page that moves on by itself (looked for more often), the title
# of the page after it.
window=
await() {
  local want="$suite - $1" also=${2:+"$suite - $2"} name i pause=0.05 rounds=1200
  [ -n "$also" ] && pause=0.01 rounds=6000
  for ((i = 0; i < rounds; i++)); do
    if [ -z "$window" ]; then
      window=$(xdotool search --onlyvisible --name "^$want\$" 2>/dev/null | head -1)
    fi
    if [ -n "$window" ]; then
      name=$(xdotool getwindowname "$window" 2>/dev/null) || return 1
      [ "$name" = "$want" ] && return 0
      [ -n "$also" ] && [ "$name" = "$also" ] && return 3
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep $pause
  done
  return 1
}

# Once the file $1 exists (up to 60 seconds): Escape on the wizard, Yes to
# the quit question (asked again until it is seen).
stop() {
  local i q
  for ((i = 0; i < 1200; i++)); do
    [ -e "$1" ] && break
    sleep 0.05
  done
  for ((i = 0; i < 60; i++)); do
    xdotool windowfocus --sync "$window"
    xdotool key --clearmodifiers Escape
    sleep 1
    q=$(xdotool search --onlyvisible --name '^Quit$' | head -1)
    [ -n "$q" ] && break
  done
  for ((i = 0; i < 60; i++)); do
    [ -n "$q" ] || break
    xdotool windowfocus --sync "$q"
    xdotool key --clearmodifiers alt+y
    sleep 0.5
    q=$(xdotool search --onlyvisible --name '^Quit$' | head -1)
  done
}

ok=0
for ((n = 0; n < ${#pages[@]}; n++)); do
  page=${pages[$n]}
  case $page in
  Installation | Removal)
    # the page runs the loop on its worker and moves on to the next page
    # when it is done, which can be sooner than a look can catch it
    await "$page" "${pages[$((n + 1))]}"
    case $? in
    0)
      if [ -n "${DRIVE_STOP:-}" ]; then
        stop "${DRIVE_STOP% *}"
        # the page as it waits for the work in progress
        picture "$page"
        touch "${DRIVE_STOP#* }"
        echo "stopped the run on '$suite - $page'"
        continue
      fi
      picture "$page"
      if [ -n "$shots" ] && [ "$(xdotool getwindowname "$window" 2>/dev/null)" != "$suite - $page" ]; then
        # the picture shows the page after it
        rm -f "$shots/$(printf '%02d' "$shot")-$page.png"
        shot=$((shot - 1))
        echo "saw '$suite - $page', which moved on while its picture was taken"
      else
        echo "saw '$suite - $page'"
      fi
      ;;
    3) echo "'$suite - $page' moved on before it was seen" ;;
    *)
      echo "no window titled '$suite - $page'" >&2
      ok=1
      break
      ;;
    esac
    continue
    ;;
  esac
  if ! await "$page"; then
    echo "no window titled '$suite - $page'" >&2
    ok=1
    break
  fi
  xdotool windowfocus --sync "$window"
  # where the window is, to tell whether it is on the screen
  xdotool getwindowgeometry --shell "$window" 2>/dev/null |
    awk -F= -v t="$suite - $page" '{ v[$1] = $2 } END { printf "window of '"'"'%s'"'"': %s %s %s %s\n", t, v["X"], v["Y"], v["WIDTH"], v["HEIGHT"] }'
  # Cancel (Escape) answered Yes
  if [ "$page" = "$cancel_on" ]; then
    picture "$page"
    stop /
    echo "cancelled on '$suite - $page'"
    continue
  fi
  case $page in
  Licence)
    xdotool key --clearmodifiers alt+a ;;
  "Conflicting software")
    # keeps the software (Alt+K): the run ends on the finish page
    [ "${DRIVE_COEX:-}" = decline ] && xdotool key --clearmodifiers alt+k ;;
  Options)
    # the full edition (Alt+F), then the folder field after it
    if [ "$mode" = install ]; then
      xdotool key --clearmodifiers alt+f
      sleep 0.2
      xdotool key --clearmodifiers Tab ctrl+a
      xdotool type --delay 20 "$folder"
    elif [ "$mode" != install ] && [ "${DRIVE_TYPE_FOLDER:-}" = 1 ]; then
      # a repair's page has no edition: its field has the focus
      if [ "$mode" != repair ]; then
        xdotool mousemove --window "$window" 400 222 click 1
        sleep 0.2
      fi
      xdotool key --clearmodifiers ctrl+a
      xdotool type --delay 20 "$folder"
    fi ;;
  Selection)
    # each key is let settle, as a tick rebuilds the tree
    for key in $select_keys; do
      case $key in
      click:*)
        xy=${key#click:}
        xdotool mousemove --window "$window" "${xy%,*}" "${xy#*,}" click 1 ;;
      await:*)
        # Back or Next was pressed: the page of that title, up to 60 seconds
        want="$suite - ${key#await:}"
        for ((i = 0; i < 1200; i++)); do
          [ "$(xdotool getwindowname "$window" 2>/dev/null)" = "$want" ] && break
          sleep 0.05
        done
        echo "went to '$(xdotool getwindowname "$window" 2>/dev/null)'" ;;
      shot:*) picture "${key#shot:}" ;;
      *) xdotool key --clearmodifiers "$key" ;;
      esac
      sleep 0.3
    done ;;
  Folder)
    # the folder field has the focus
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 20 "$folder" ;;
  esac
  sleep 0.3
  picture "$page"
  xdotool key --clearmodifiers Return
  echo "pressed Return on '$suite - $page'"
  if [ -n "${DRIVE_FOLDER:-}" ] && { [ "$page" = Options ] || [ "$page" = Folder ]; }; then
    # the page comes back with the folder where the suite is
    sleep 1.5
    if [ "$(xdotool getwindowname "$window" 2>/dev/null)" = "$suite - $page" ]; then
      picture "$page-again"
      xdotool key --clearmodifiers Return
      echo "came back to '$suite - $page'"
    fi
  fi
done
if [ $ok -ne 0 ]; then
  picture stuck
  kill "$pid" 2>/dev/null
fi
wait "$pid"
echo "status=$?"
