#!/bin/sh
# Set-up, build and runs on a Debian machine.
#   ./build.sh example   build (Release) and run the example basin in examples/, draw its hydrograph
#   ./build.sh test      build and run every test, then again with AddressSanitizer and UBSan
set -e
cd "$(dirname "$0")"
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

deps() {
  need=""
  command -v cmake >/dev/null 2>&1 || need="$need cmake"
  command -v g++ >/dev/null 2>&1 || need="$need g++"
  command -v make >/dev/null 2>&1 || need="$need make"
  [ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev"
  [ -f /usr/include/benchmark/benchmark.h ] || need="$need libbenchmark-dev"
  if [ -n "$need" ]; then
    sudo=""
    [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get update
    $sudo apt-get install -y $need
  fi
}

# gnuplot draws the example's hydrograph; without it the example runs and skips the picture.
plotter() {
  command -v gnuplot >/dev/null 2>&1 && return 0
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  { $sudo apt-get update && $sudo apt-get install -y gnuplot-nox; } ||
    echo "gnuplot-nox could not be installed: the example will skip its picture" >&2
}

release() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
  cmake --build build -j"$JOBS"
}

case "${1:-}" in
  example)
    deps
    plotter
    release
    (cd examples && ./run.sh ../build/quenorkef)
    ;;
  test)
    deps
    release
    ctest --test-dir build --output-on-failure -j"$JOBS"
    cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQK_SANITIZE=ON -DQK_BUILD_BENCH=OFF
    cmake --build build-sanitize -j"$JOBS"
    ctest --test-dir build-sanitize --output-on-failure -j"$JOBS"
    ;;
  *)
    echo "usage: ./build.sh example|test" >&2
    exit 2
    ;;
esac
