#!/usr/bin/env bash
# The main job: builds the programs, packages the sample suite of examples/suite
# with the packaging mode, and runs the installer that results.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRASK_TESTS=OFF

cli="$root/build/release/installer_cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cli" --__version__ --log_disable

echo "== packaging the sample suite (examples/suite/bom.list)"
# Delivery names and BOM paths are relative to the suite folder.
(cd "$root/examples/suite" && "$cli" --__create__ bom.list --tmp_dir "$work" --log_file "$work/pack.log")
cat "$cli" "$work/header" > "$work/my_installer"
chmod +x "$work/my_installer"
echo "built my_installer: $(wc -c < "$work/my_installer") bytes, store of $(wc -c < "$work/header") bytes"

echo "== my_installer --help"
cd "$work"
./my_installer --help
echo "log: $(wc -l < install.log) lines written to install.log"
