#!/usr/bin/env bash
# Installs what is missing, builds and starts Vorlaine. Without arguments it runs on a simulated
# offline master board; pass --real to talk to the boards on USB, or any --simulate=... option.
#   scripts/run.sh --line-server ARGS...   builds and starts the line's server and its page instead
# Only what is started gets built: the tests and benchmarks are scripts/test.sh's.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja > /dev/null

args=("$@")
if [ ${#args[@]} -gt 0 ] && [ "${args[0]}" = "--line-server" ]; then
  cmake --build build -j "$(nproc)" --target vorlaine-line
  exec build/line/server/vorlaine-line "${args[@]:1}"
fi
cmake --build build -j "$(nproc)" --target vorlaine
if [ ${#args[@]} -eq 0 ]; then
  args=(--simulate=master,estop)
elif [ "${args[0]}" = "--real" ]; then
  args=("${args[@]:1}")
fi
exec build/app/vorlaine "${args[@]}"
