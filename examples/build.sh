#!/usr/bin/env bash
# Builds an example installer from the packages here and a build folder of
# rask, laid out as on real media:
#   suite: OUT/my_installer, OUT/license.txt (the agreement, read from
#          beside the installer) and OUT/packages/ (the suite's RPM files,
#          built with rpmbuild from suite/rpm/sample-packages.rpmbuild)
#   tour:  OUT/bin/my_installer and OUT/sample_extras.layer (the layer
#          package, looked for in the folder above the installer's)
# Each package is staged in a temporary folder: the package's own files,
# the shell functions of shell/ and the C plug-in of the build (the tour
# also takes the suite's module documents welcome.xml, options.xml and
# finish.xml). The packaging mode, run in the stage, writes "header" from
# bom.list; the installer is the program with that store appended.
#
# Usage: bash examples/build.sh suite|tour BUILD_FOLDER OUT_FOLDER [PROGRAM]
# PROGRAM is the program the store is appended to (default
# BUILD_FOLDER/installer_cli; BUILD_FOLDER/installer_gui gives the
# graphical installer).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage="usage: build.sh suite|tour BUILD_FOLDER OUT_FOLDER [PROGRAM]"
kind=${1:?$usage}
build=$(cd "${2:?$usage}" && pwd)
out=${3:?$usage}
cli=$build/installer_cli
program=${4:-$cli}
for tool in "$cli" "$program"; do
  if [ ! -f "$tool" ] || [ ! -x "$tool" ]; then
    echo "build.sh: $tool is not a program (build the project first, and give PROGRAM as a path)" >&2
    exit 2
  fi
done
mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# The packaging mode in FOLDER, whose BOM paths are relative to it.
pack() {
  (cd "$1" && "$cli" --__create__ bom.list --tmp_dir "$1" --log_file "$1/pack.log" </dev/null)
}

case $kind in
suite)
  cp -r "$here/suite" "$stage/package"
  bash "$here/suite/rpm/build.sh" "$out/packages"
  cp "$here/suite/license.txt" "$out/"
  installer=$out/my_installer
  ;;
tour)
  cp -r "$here/tour" "$stage/package"
  cp "$here/suite/welcome.xml" "$here/suite/options.xml" "$here/suite/finish.xml" "$stage/package/"
  pack "$stage/package/extras"
  cp "$stage/package/extras/header" "$out/sample_extras.layer"
  mkdir -p "$out/bin"
  installer=$out/bin/my_installer
  ;;
*)
  echo "$usage" >&2
  exit 2
  ;;
esac
cp "$here/shell/sample_functions.sh" "$build/examples/plugin/libsample_plugin.so" "$stage/package/"
pack "$stage/package"
# written beside and renamed, so a failed build leaves no half installer
cat "$program" "$stage/package/header" > "$stage/installer"
chmod 755 "$stage/installer"
mv -f "$stage/installer" "$installer"
