#!/usr/bin/env bash
# The main job: builds the programs and runs the installer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRASK_TESTS=OFF

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$root/build/release/installer_cli" --__version__
echo "log: $(wc -l < install.log) lines written to install.log"
