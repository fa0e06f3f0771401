#!/usr/bin/env bash
# The main job: builds the programs, packages the sample suite of examples/suite
# with the packaging mode, and runs the installer that results.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
bash scripts/build.sh build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRASK_TESTS=OFF -DRASK_BENCH=OFF

cli="$root/build/demo/installer_cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cli" --__version__ --log_disable

echo "== packaging the sample suite (examples/suite/bom.list)"
# Delivery names and BOM paths are relative to the suite folder; the wizard's
# shell functions and the built C plug-in join it in a staging copy.
cp -r "$root/examples/suite" "$work/stage"
cp "$root/examples/shell/sample_functions.sh" "$root/build/demo/examples/plugin/libsample_plugin.so" "$work/stage/"
(cd "$work/stage" && "$cli" --__create__ bom.list --tmp_dir "$work" --log_file "$work/pack.log")
mkdir "$work/bin"
cat "$cli" "$work/header" > "$work/bin/my_installer"
chmod +x "$work/bin/my_installer"
echo "built bin/my_installer: $(wc -c < "$work/bin/my_installer") bytes, store of $(wc -c < "$work/header") bytes"
# The layer package lies in the folder above the installer's own.
mkdir "$work/layer"
(cd "$work/stage/extras" && "$cli" --__create__ bom.list --tmp_dir "$work/layer" --log_file "$work/pack-layer.log")
cp "$work/layer/header" "$work/sample_extras.layer"
echo "built the layer package sample_extras.layer"

echo "== my_installer --help"
cd "$work"
./bin/my_installer --help
echo "log: $(wc -l < install.log) lines written to install.log"

echo "== my_installer --silent stage/answers.cfg"
cat "$work/stage/answers.cfg"
mkdir -m 700 "$work/tmp"
status=0
./bin/my_installer --silent "$work/stage/answers.cfg" --TEMP_FOLDER "$work/tmp/run" --log_file "$work/silent.log" ||
  status=$?
echo "exit status: $status"
for name in EDITION RASK_INSTALL_DIR SAMPLE_WORD_COUNT EXTRAS_STATUS SAMPLE_PLUGIN_GREETING SAMPLE_PLUGIN_COUNT; do
  value=$({ grep -o "env_set: key \"$name\" with value \"[^\"]*\"" "$work/silent.log" || true; } | tail -n 1 |
    sed 's/.*with value //')
  echo "  $name = ${value:-(not set)}"
done
exit "$status"
