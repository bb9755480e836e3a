#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds the game and its data, then plays or tests.
#   scripts/dv.sh play [game options]   build everything and start the game
#   scripts/dv.sh test                  build everything and run every test
#   scripts/dv.sh asan                  the tests again under ASan and UBSan
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-play}
[ $# -gt 0 ] && shift

packages=(cmake ninja-build g++ pkg-config
  libode-dev libsdl2-dev libpng-dev zlib1g-dev
  libgl-dev libegl-dev libgl1-mesa-dri libegl-mesa0 libglx-mesa0
  libgtest-dev libgmock-dev libbenchmark-dev
  libfreetype-dev fonts-dejavu-core)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

jobs=$(nproc)
build() { # folder, extra cmake arguments
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# Tests need no display or sound card: SDL renders offscreen with Mesa and plays to its dummy driver.
run_tests() { # build folder
  (cd "$1" && ctest --output-on-failure -j "$jobs" --timeout 300)
}

case "$mode" in
  play)
    build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    exec build/game/dirtvane --track rabbithill "$@"
    ;;
  test)
    build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    run_tests build
    ;;
  asan)
    build build-asan -DCMAKE_BUILD_TYPE=Debug -DDV_SANITIZE=ON -DDV_BENCH=OFF
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan
    ;;
  *)
    echo "usage: $0 play|test|asan" >&2
    exit 2
    ;;
esac
