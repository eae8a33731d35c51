#!/usr/bin/env bash
# Builds the program and runs it on the example makefile.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target make
build/release/make -C examples/hello "$@"
