#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need,
# but only those that are missing, and says what it does.
set -euo pipefail

packages=(
  cmake make g++ pkg-config dpkg-dev
  clang
  libgtest-dev libgmock-dev libbenchmark-dev
  libncurses-dev libvterm-dev
  lrzsz tmux socat telnet util-linux man-db
  glusterfs-server glusterfs-client iproute2
  valgrind
)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# The sanitizer and fuzzer runtime of the clang that is installed (or that
# the clang package brings): libclang-rt-14-dev on Debian 12, -19- on 13.
runtime() {
  local major=""
  if command -v clang >/dev/null 2>&1; then
    major=$(clang -dumpversion 2>/dev/null | cut -d. -f1)
  else
    major=$(apt-cache depends clang 2>/dev/null | sed -n 's/.*Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n1)
  fi
  if [ -n "$major" ]; then
    echo "libclang-rt-$major-dev"
  else
    echo "libclang-rt-dev"
  fi
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
rt=$(runtime)
installed "$rt" || missing+=("$rt")

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing missing Debian packages: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo=(sudo)
  else
    echo "setup: not root and no sudo; please install: ${missing[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
# A clang installed just now may want another runtime than the one guessed.
rt=$(runtime)
installed "$rt" || "${sudo[@]}" apt-get install -y -qq --no-install-recommends "$rt"
echo "setup: done"
