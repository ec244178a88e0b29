#!/usr/bin/env bash
# scripts/run.sh's check for a graphical session, one row per environment.
# Without DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM it says why and fails
# before it installs or builds anything; with any one of them it goes past the
# check. The script runs with a PATH that holds nothing, so any step past the
# check fails with "command not found", which shows that it got there.
run_script=$1

# name | the one display variable set (none for the first row) | expected
rows=(
  "no display variable||stops"
  "DISPLAY|DISPLAY=:0|passes"
  "WAYLAND_DISPLAY|WAYLAND_DISPLAY=wayland-0|passes"
  "QT_QPA_PLATFORM|QT_QPA_PLATFORM=offscreen|passes"
)

failed=0
for row in "${rows[@]}"; do
  IFS='|' read -r name variable expected <<<"$row"
  output=$(env -i HOME="${HOME:-/tmp}" PATH=/nonexistent ${variable:+"$variable"} /bin/bash "$run_script" 2>&1)
  status=$?
  problem=
  if [[ $status -eq 0 ]]; then
    problem="exited with 0"
  elif [[ $expected == stops ]]; then
    [[ $output == *"needs a graphical desktop session"*"xvfb-run"* ]] || problem="no explanation"
    [[ $output != *"command not found"* ]] || problem="went past the check"
  else
    [[ $output != *"needs a graphical desktop session"* ]] || problem="stopped at the check"
    [[ $output == *"command not found"* ]] || problem="did not go past the check"
  fi
  if [[ -n $problem ]]; then
    echo "FAIL $name: $problem"
    echo "$output"
    failed=1
  else
    echo "PASS $name"
  fi
done
exit $failed
