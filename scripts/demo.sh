#!/usr/bin/env bash
# The main job: builds the programs, packages the sample suite of
# examples/suite with the packaging mode, installs it for real into a
# temporary folder through the non-RPM route (its database folder in the
# same temporary folder), shows what was installed, then uninstalls it and
# shows that it is gone. The machine's own rpm database and system folders
# are never touched. Any failed step ends the script with a non-zero status.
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

"$cli" --__version__ --log_disable

echo "== building the suite's packages with rpmbuild (examples/suite/rpm/sample-packages.rpmbuild)"
bash "$root/examples/suite/rpm/build.sh" "$work/rpms"
ls -1 "$work/rpms"

echo "== packaging the sample suite (examples/suite/bom.list)"
# Delivery names and BOM paths are relative to the suite folder; the wizard's
# shell functions and the built C plug-in join it in a staging copy.
cp -r "$root/examples/suite" "$work/stage"
cp "$root/examples/shell/sample_functions.sh" "$build/examples/plugin/libsample_plugin.so" "$work/stage/"
(cd "$work/stage" && "$cli" --__create__ bom.list --tmp_dir "$work" --log_file "$work/pack.log")
mkdir "$work/bin"
cat "$cli" "$work/header" > "$work/bin/my_installer"
chmod +x "$work/bin/my_installer"
# The agreement text lies beside the installer; the layer package in the
# folder above it.
cp "$work/stage/license.txt" "$work/bin/"
echo "built bin/my_installer: $(wc -c < "$work/bin/my_installer") bytes, store of $(wc -c < "$work/header") bytes"
mkdir "$work/layer"
(cd "$work/stage/extras" && "$cli" --__create__ bom.list --tmp_dir "$work/layer" --log_file "$work/pack-layer.log")
cp "$work/layer/header" "$work/sample_extras.layer"
echo "built the layer package sample_extras.layer"

echo "== my_installer --help"
cd "$work"
./bin/my_installer --help </dev/null
echo "log: $(wc -l < install.log) lines written to install.log"

target="$work/target"
db="$work/nonrpm-db"
mkdir "$target" "$db"
mkdir -m 700 "$work/tmp"
# Runs the installer silently from an answer file in the given mode.
run() {
  local mode=$1
  cat > "$work/answers-$mode.cfg" <<ANSWERS
EDITION_CHOICE=2
RASK_INSTALL_DIR=$target
EULA_ACCEPTED=yes
RASK_MODE=$mode
ANSWERS
  echo "== my_installer --silent answers-$mode.cfg (non-RPM route)"
  cat "$work/answers-$mode.cfg"
  local status=0
  # the run's own temporary folder, made here; the run removes it at its end
  mkdir -m 700 "$work/tmp/$mode"
  ./bin/my_installer --silent "$work/answers-$mode.cfg" --TEMP_FOLDER "$work/tmp/$mode" \
    --log_file "$work/$mode.log" --INSTALL_MODE=NONRPM --NONRPM_DB_DIR="$db" \
    --SAMPLE_RPM_DIR="$work/rpms" </dev/null || status=$?
  echo "exit status: $status"
  if [ "$status" -ne 0 ]; then
    echo "--- $mode.log (last lines)" >&2
    tail -n 30 "$work/$mode.log" >&2
    fail "the $mode run ended with status $status"
  fi
}

run install
echo "== what was installed into $target"
(cd "$target" && find . ! -type d | sort)
[ -x "$target/bin/sample-hello" ] || fail "bin/sample-hello was not installed"
[ -f "$target/doc/README" ] || fail "doc/README was not installed"
[ -x "$target/bin/sample-extra" ] || fail "bin/sample-extra was not installed"
echo "-- running the installed program: $("$target/bin/sample-extra")"
echo "-- the scriptlet wrote: $(cat "$target/installed-by-scriptlet.txt")"
echo "-- the non-RPM database ($db):"
for f in "$db"/*.db; do
  [ -e "$f" ] || fail "the non-RPM database is empty"
  echo "   $(basename "$f"):"
  sed 's/^/     /' "$f"
done
echo "-- $target/uninstall/uninstall.ini:"
sed 's/^/     /' "$target/uninstall/uninstall.ini"
marker=$(ls "$target/uninstall/markers")
echo "-- the marker: uninstall/markers/$marker"

run uninstall
echo "== after the uninstall"
left=$(cd "$target" && find . ! -type d | sort)
for f in bin/sample-hello bin/sample-extra doc/README installed-by-scriptlet.txt; do
  [ ! -e "$target/$f" ] || fail "$f is still installed"
done
if grep -qs 'sample-' "$db"/*.db; then
  fail "the non-RPM database still lists the suite's packages"
fi
# the marker and uninstall.ini stay: no run of the installer removes its marker
echo "files left in $target (the install records, kept by design):"
echo "${left:-none}" | sed 's/^/     /'
echo "the non-RPM database no longer lists the suite's packages"
echo "the sample suite was installed and uninstalled again"
