#!/usr/bin/env bash
# The main job: builds the programs, builds the sample suite's installer
# with examples/build.sh as the README says (the program, its package store
# and the suite's packages beside it), installs the suite for real into a
# temporary folder through the non-RPM route (its database folder in the
# same temporary folder), shows what was installed, then uninstalls it,
# given only an answer file and a temporary folder, and shows that it is
# gone. Then the same suite's graphical installer: on a desktop (DISPLAY
# set and reachable) its wizard opens for the user; without one it runs on
# a virtual X server of its own (Xvfb) and is driven with the keyboard through a
# whole install and uninstall, and a picture of every page is saved in a
# folder the script names (RASK_DEMO_SHOTS, else BUILD/demo-screenshots).
# The machine's own rpm database and system folders are never touched. Any
# failed step ends the script with a non-zero status.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [ -z "${RASK_DEMO_BUILD:-}" ]; then
  bash scripts/setup.sh
  bash scripts/build.sh build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRASK_TESTS=OFF -DRASK_BENCH=OFF
  build="$root/build/demo"
else
  # an existing build folder (the tests run the demo on their own build)
  build=$RASK_DEMO_BUILD
fi

cli="$build/installer_cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "demo: $*" >&2
  exit 1
}

# What the full edition puts into $target, and what an uninstall takes away
# again (from the folder and from the non-RPM database $db).
check_installed() {
  [ -x "$target/bin/sample-hello" ] || fail "bin/sample-hello was not installed"
  [ -f "$target/doc/README" ] || fail "doc/README was not installed"
  [ -x "$target/bin/sample-extra" ] || fail "bin/sample-extra was not installed"
  grep -qs ':sample-extras:' "$db"/*.db || fail "the non-RPM database does not list sample-extras"
  [ -f "$target/uninstall/uninstall.ini" ] || fail "uninstall/uninstall.ini was not written"
  [ -f "$target/uninstall/markers/5a3e-sample-suite" ] || fail "the marker was not written"
}
check_removed() {
  for f in bin/sample-hello bin/sample-extra doc/README installed-by-scriptlet.txt; do
    [ ! -e "$target/$f" ] || fail "$f is still installed"
  done
  if grep -qs 'sample-' "$db"/*.db; then
    fail "the non-RPM database still lists the suite's packages"
  fi
}

"$cli" --__version__ --log_disable
echo "   (the engine's version line: the package id of this engine build and when it was built; every installer made from it prints the same line with --__version__)"

echo "== building the sample suite's installer: bash examples/build.sh suite BUILD media"
# The installer, its agreement and the suite's RPM files (built with
# rpmbuild from examples/suite/rpm/sample-packages.rpmbuild) in a packages
# folder beside it, as on the suite's media.
bash "$root/examples/build.sh" suite "$build" "$work/media" >"$work/build.out" 2>&1 ||
  { cat "$work/build.out" >&2; fail "examples/build.sh suite failed"; }
(cd "$work/media" && find . -type f | sort | sed 's/^/     /')
echo "built media/my_installer: $(wc -c < "$work/media/my_installer") bytes"

echo "== my_installer --help"
cd "$work"
./media/my_installer --help </dev/null
echo "log: $(wc -l < install.log) lines written to install.log"

target="$work/target"
db="$work/nonrpm-db"
mkdir "$target" "$db"
mkdir -m 700 "$work/tmp"
# Runs the installer silently from an answer file in the given mode. Every
# run is given the demo's own non-RPM database folder (the default would be
# the machine's /opt/korva for root, or ~/korva: records of the user's own
# that the demo never reads); the install is given the route too, which
# later runs find in the records, as they find the packages.
run() {
  local mode=$1
  shift
  cat > "$work/answers-$mode.cfg" <<ANSWERS
EDITION_CHOICE=2
RASK_INSTALL_DIR=$target
EULA_ACCEPTED=yes
RASK_MODE=$mode
ANSWERS
  echo "== my_installer --silent answers-$mode.cfg --TEMP_FOLDER ... $*"
  cat "$work/answers-$mode.cfg"
  local status=0
  # the run's own temporary folder, made here; the run removes it at its end
  mkdir -m 700 "$work/tmp/$mode"
  ./media/my_installer --silent "$work/answers-$mode.cfg" --TEMP_FOLDER "$work/tmp/$mode" \
    --log_file "$work/$mode.log" "$@" </dev/null || status=$?
  echo "exit status: $status"
  if [ "$status" -ne 0 ]; then
    echo "--- $mode.log (last lines)" >&2
    tail -n 30 "$work/$mode.log" >&2
    fail "the $mode run ended with status $status"
  fi
}

run install --INSTALL_MODE=NONRPM --NONRPM_DB_DIR="$db"
echo "== what was installed into $target"
(cd "$target" && find . ! -type d | sort)
echo "   (the .scripts files are kept by the non-RPM route: each package's scriptlets, POSTIN run after unpacking and POSTUN at its removal with RPM_INSTALL_PREFIX set to the install folder, and its one-line SUMMARY)"
check_installed
echo "-- running the installed program: $("$target/bin/sample-extra")"
echo "-- the scriptlet wrote: $(cat "$target/installed-by-scriptlet.txt")"
echo "-- the non-RPM database ($db):"
echo "   (one line per unpacked package, <:name:package file:install folder:file list:>, where the file list beside the database names every file the package put down)"
for f in "$db"/*.db; do
  [ -e "$f" ] || fail "the non-RPM database is empty"
  echo "   $(basename "$f"):"
  sed 's/^/     /' "$f"
done
echo "-- $target/uninstall/uninstall.ini:"
sed 's/^/     /' "$target/uninstall/uninstall.ini"
echo "   (the install records that a modify, repair or uninstall reads: the route, whether root installed, and the non-RPM database folder)"
marker=$(ls "$target/uninstall/markers")
echo "-- the marker: uninstall/markers/$marker"

run uninstall --NONRPM_DB_DIR="$db"
echo "== after the uninstall"
left=$(cd "$target" && find . ! -type d | sort)
check_removed
# the marker stays (no run of the installer removes it); uninstall.ini went
# with the last component
echo "files left in $target (the suite's marker, kept by design):"
echo "${left:-none}" | sed 's/^/     /'
echo "the non-RPM database no longer lists the suite's packages"
echo "the sample suite was installed and uninstalled again"

echo
echo "== the graphical installer: bash examples/build.sh suite BUILD media-gui/bin BUILD/installer_gui"
# The same package appended to installer_gui, and the tour's layer package in
# the folder above the installer's, which adds a page after the options.
gui=$work/media-gui
bash "$root/examples/build.sh" tour "$build" "$gui" >"$work/build-gui.out" 2>&1 &&
  bash "$root/examples/build.sh" suite "$build" "$gui/bin" "$build/installer_gui" >>"$work/build-gui.out" 2>&1 ||
  { cat "$work/build-gui.out" >&2; fail "examples/build.sh for the graphical installer failed"; }
(cd "$gui" && find . -type f | sort | sed 's/^/     /')
rm -rf "$target" "$db"
mkdir "$target" "$db"

desktop=no
if [ -n "${DISPLAY:-}" ] && xdotool getdisplaygeometry >/dev/null 2>&1; then
  desktop=yes
fi
pictures=${RASK_DEMO_SHOTS:-$build/demo-screenshots}

# Runs the graphical installer in the given mode (install or uninstall) with
# a temporary folder of its own and the further options given: on the
# desktop for the user, else driven on a virtual X server, saving a picture
# of every page into $pictures/MODE.
gui_run() {
  local mode=$1
  shift
  mkdir -m 700 "$work/tmp/gui-$mode"
  local installer=$gui/bin/my_installer
  local options=(--TEMP_FOLDER "$work/tmp/gui-$mode" --log_file "$work/gui-$mode.log"
    --SPLASHSCREEN_PATH="$root/examples/suite/splash.png" "$@")
  local status=0
  if [ "$desktop" = yes ]; then
    "$installer" "${options[@]}" </dev/null || status=$?
  else
    mkdir -p "$pictures/$mode"
    rm -f "$pictures/$mode"/*.png
    DRIVE_MODE=$mode DRIVE_SHOTS=$pictures/$mode bash "$root/tests/support/virtual_display.sh" \
      bash "$root/tests/gui/drive_sample_suite.sh" "$installer" "$work" "${options[@]}" \
      </dev/null >"$work/drive-$mode.out" 2>&1 || status=$?
    sed 's/^/     /' "$work/drive-$mode.out"
    grep -qx 'status=0' "$work/drive-$mode.out" || status=1
  fi
  echo "exit status: $status"
  if [ "$status" -ne 0 ]; then
    echo "--- gui-$mode.log (last lines)" >&2
    tail -n 30 "$work/gui-$mode.log" >&2
    fail "the graphical $mode run ended with status $status"
  fi
}

if [ "$desktop" = yes ]; then
  echo "== the wizard opens on your desktop ($DISPLAY): tick the licence, choose an edition and type"
  echo "   $target"
  echo "   as the install folder; the pages after it show the products, a summary and the installation"
  gui_run install --NONRPM_DB_DIR="$db"
  if [ -f "$target/uninstall/uninstall.ini" ]; then
    echo "-- installed into $target:"
    (cd "$target" && find . ! -type d | sort | sed 's/^/     /')
    echo "== the uninstall wizard (my_installer --RASK_MODE=uninstall) opens: type the same folder"
    echo "   $target"
    gui_run uninstall --RASK_MODE=uninstall --NONRPM_DB_DIR="$db"
  fi
  echo "the graphical installer ran on your desktop"
  exit 0
fi

mkdir -p "$pictures"
pictures=$(cd "$pictures" && pwd)
echo "== no desktop here: the wizard runs on a virtual X server (Xvfb) and is driven with the"
echo "   keyboard (xdotool); a picture of every page it shows goes to $pictures"
echo "== install: Welcome, Licence (Alt+A ticks the box), Options (Alt+F: the full edition; the folder"
echo "   typed), Extras (the layer's page), Selection, Summary, Installation (the install loop runs on the"
echo "   page's worker thread), Finish"
gui_run install --NONRPM_DB_DIR="$db"
check_installed
echo "-- installed into $target through the wizard:"
(cd "$target" && find . ! -type d | sort | sed 's/^/     /')
echo "-- the non-RPM database:"
sed 's/^/     /' "$db"/*.db
echo "-- uninstall/uninstall.ini:"
sed 's/^/     /' "$target/uninstall/uninstall.ini"
echo "== uninstall (my_installer --RASK_MODE=uninstall, told only the demo's database): Welcome, Folder (the"
echo "   folder typed), Selection, Summary, Removal (the uninstall loop on the page's worker thread), Finish"
gui_run uninstall --RASK_MODE=uninstall --NONRPM_DB_DIR="$db"
check_removed
echo "the graphical installer installed and uninstalled the sample suite; pictures of its pages:"
(cd "$pictures" && find install uninstall -name '*.png' | sort | sed "s|^|     $pictures/|")
