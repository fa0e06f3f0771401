#!/usr/bin/env bash
# Builds the sample suite's packages from sample-packages.rpmbuild into the folder given.
# rpmbuild runs with HOME in a temporary folder, so the user's own rpm
# settings and database are never read or touched.
set -euo pipefail
out=${1:?usage: build.sh OUTPUT_FOLDER}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
cat > "$home/.rpmmacros" <<MACROS
%_dbpath $home/db
%_topdir $home/top
%_tmppath $home/tmp
%_rpmdir $out
%_build_name_fmt %%{NAME}-%%{VERSION}-%%{RELEASE}.%%{ARCH}.rpm
%debug_package %{nil}
%__os_install_post %{nil}
%_build_id_links none
MACROS
mkdir -p "$home/top" "$home/tmp" "$home/db"
HOME=$home rpmbuild -bb --quiet "$here/sample-packages.rpmbuild" </dev/null
