#!/usr/bin/env bash
# Runs its arguments only on CPU time nothing else wants: SCHED_IDLE where the system allows it,
# else the lowest nice level.
if chrt --idle 0 true 2>/dev/null; then
  exec chrt --idle 0 nice -n 19 "$@"
fi
exec nice -n 19 "$@"
