#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, and only what is missing.
# As root it runs apt-get; otherwise it prints the command to run and fails.
set -euo pipefail

packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev googletest
  libbenchmark-dev g++-mingw-w64-i686 wine wine32:i386 fonts-wine ghostscript valgrind
  hyperfine xxd python3 libfast-float-dev)
packages+=(libtiff-dev libz-mingw-w64-dev dpkg-dev python3-pil)  # the TIFF companion, both builds
packages+=(libcli11-dev libpng-dev pkg-config)  # the command-line host: its command line, its PNG output, its static link
packages+=(gcc-multilib g++-multilib libtiff-dev:i386 libpng-dev:i386)  # the 32-bit tree
packages+=(xvfb lld llvm)  # the host kit: the viewer's tests on a virtual X server, import libraries and a host in Microsoft's formats
packages+=(g++-mingw-w64-x86-64 wine64)  # the x64 modules and their suites under 64-bit Wine
packages+=(imagemagick)  # make compare: PNG files written by ImageMagick's convert, beside Pillow's
packages+=(libswscale-dev nasm)  # the thumbnail's area filter (the release tree builds it from the same source)
packages+=(bubblewrap gir1.2-gnomedesktop-3.0 python3-gi bash-completion)  # the desktop's thumbnail factory, its sandbox and bash completion, in the tests
packages+=(evince)  # evince-thumbnailer, the desktop's usual EPS thumbnailer that thumbnail --fallback hands documents to, in the factory test

missing=()
need_i386=0
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
    case $p in *:i386) need_i386=1 ;; esac
  fi
done
if ! dpkg --print-foreign-architectures | grep -qx i386; then need_i386=1; fi

if [ ${#missing[@]} -eq 0 ] && [ $need_i386 -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run as root:" >&2
  echo "  dpkg --add-architecture i386 && apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
dpkg --add-architecture i386
apt-get update -q
apt-get install -y -q "${missing[@]}"
