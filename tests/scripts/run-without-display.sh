#!/usr/bin/env bash
# scripts/run.sh without a graphical session: it says why and fails before it
# installs or builds anything. It runs with an empty PATH, so any step past the
# check would fail with "command not found".
run_script=$1
output=$(env -i HOME="${HOME:-/tmp}" PATH=/nonexistent /bin/bash "$run_script" 2>&1)
status=$?
echo "$output"
[[ $status -ne 0 ]] || { echo "exited with 0"; exit 1; }
[[ $output == *"needs a graphical desktop session"*"xvfb-run"* ]] || { echo "no explanation"; exit 1; }
[[ $output != *"command not found"* ]] || { echo "went past the check"; exit 1; }
