#!/usr/bin/env bash
# Installs what building, testing and the demo need on Debian 12 (run as root).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libxml2-dev libxml2-utils zlib1g-dev qtbase5-dev xvfb
  clang libclang-rt-14-dev lld
  rpm cpio sudo wget gzip tar util-linux passwd python3 strace
  rpm2cpio xz-utils zstd liblzma-dev libzstd-dev libre2-dev libssl-dev
  gnupg gettext
  xauth xdotool fonts-dejavu-core qttranslations5-l10n
  imagemagick
)

# The 32-bit x86 build: its libraries beside the x86-64 ones, and the
# emulator that runs its programs and tests on this 64-bit machine.
i386_packages=(
  g++-multilib qemu-user-static
  libxml2-dev:i386 zlib1g-dev:i386 libgtest-dev:i386 libgmock-dev:i386 qtbase5-dev:i386
  liblzma-dev:i386 libzstd-dev:i386 libre2-dev:i386 libssl-dev:i386
)
packages+=("${i386_packages[@]}")

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: the i386 architecture is not enabled in dpkg (run as root to add it)" >&2
    exit 1
  fi
  dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The kernel runs i386 programs through the emulator once the format is
# registered; without it the 32-bit tests cannot run at all.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: $binfmt is not mounted (run as root to mount it)" >&2
    exit 1
  fi
  mount -t binfmt_misc binfmt_misc "$binfmt" || {
    echo "setup: cannot mount binfmt_misc at $binfmt: i386 programs cannot run here" >&2
    exit 1
  }
fi
if [ "$(cat "$binfmt/status")" != enabled ]; then
  echo "setup: binfmt_misc is disabled ($binfmt/status): i386 programs cannot run here" >&2
  exit 1
fi
if [ ! -e "$binfmt/qemu-i386" ]; then
  # Debian ships no rule for i386 on x86-64 hosts (it counts as native), so
  # the rule is the emulator's own one for 32-bit x86 ELF executables and
  # shared objects; "F" opens the emulator now, so it works in any root.
  emulator=/usr/bin/qemu-i386-static
  if [ ! -x "$emulator" ]; then
    echo "setup: $emulator is missing: cannot register the i386 format" >&2
    exit 1
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: the i386 format is not registered with binfmt_misc (run as root to register it)" >&2
    exit 1
  fi
  echo "setup: registering the i386 format with $emulator"
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  printf ':qemu-i386:M::%s:%s:%s:F' "$magic" "$mask" "$emulator" >"$binfmt/register" || {
    echo "setup: cannot register the i386 format with binfmt_misc" >&2
    exit 1
  }
fi
if ! grep -qx enabled "$binfmt/qemu-i386"; then
  echo "setup: the i386 format is registered but disabled ($binfmt/qemu-i386)" >&2
  exit 1
fi
