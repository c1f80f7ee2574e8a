#!/usr/bin/env bash
# Prepares this machine for the cross build and the Wine test run. Idempotent: a second run only
# checks what is already there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/.deps"
mkdir -p "$deps"

packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix g++
  wine wine64 xvfb xauth x11-utils cmake ninja-build
  libboost1.74-dev nlohmann-json3-dev googletest
  curl nghttp2-client dpkg-dev imagemagick
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Private include folder: the cross compiler must see these headers and nothing else of /usr/include.
mkdir -p "$deps/include"
ln -sfn /usr/include/boost "$deps/include/boost"
ln -sfn /usr/include/nlohmann "$deps/include/nlohmann"

# nghttp2, cross-built from Debian's patched source as a static library.
ng="$deps/nghttp2"
if [ ! -f "$ng/install/lib/libnghttp2.a" ]; then
  echo "bootstrap: building nghttp2 for Windows"
  src_list=/etc/apt/sources.list.d/corvane-deb-src.sources
  if ! apt-cache showsrc nghttp2 >/dev/null 2>&1 || [ -z "$(apt-cache showsrc nghttp2 2>/dev/null)" ]; then
    if [ ! -f "$src_list" ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$src_list"
    fi
    apt-get update -q
  fi
  rm -rf "$ng"
  mkdir -p "$ng/fetch"
  (cd "$ng/fetch" && apt-get source --download-only nghttp2)
  dsc=$(ls "$ng"/fetch/nghttp2_*.dsc | head -n 1)
  dpkg-source -x "$dsc" "$ng/src"
  cmake -S "$ng/src" -B "$ng/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$ng/install" \
    -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF \
    -DHAVE_CLOCK_GETTIME=OFF -DENABLE_DOC=OFF -DBUILD_TESTING=OFF
  cmake --build "$ng/build"
  cmake --install "$ng/build"
  rm -rf "$ng/build" "$ng/fetch"
fi

# The test Wine prefix (64-bit only).
"$root/scripts/make-prefix.sh" "${CORVANE_WINEPREFIX:-$deps/wineprefix}"
