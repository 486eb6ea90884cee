#!/usr/bin/env bash
# wine-run.sh PREFIX PROGRAM [ARGUMENT...]: runs a Windows console program
# under Wine with its three streams and exit status passed through, and
# nothing of Wine's own on them. PREFIX, a Wine prefix, is created on first
# use; no display is needed.
set -u
prefix=$1
shift
export WINEPREFIX=$prefix
export WINEDEBUG=-all              # no diagnostics, no "wine32 is missing" hint
export WINEDLLOVERRIDES='mscoree,mshtml='  # never offer to install Mono or Gecko
unset DISPLAY WAYLAND_DISPLAY
log=$prefix.log

# Wine puts its own files on a standard descriptor left closed (the working
# directory on 0, its server's socket on 1), and the program's answer would
# then go down that socket. On Windows a missing stream is a missing handle,
# which reads nothing and loses what is written; so does the null device.
{ : <&0; } 2>/dev/null || exec 0</dev/null
{ : >&1; } 2>/dev/null || exec 1>/dev/null
{ : >&2; } 2>/dev/null || exec 2>/dev/null

# The prefix is created once, under a lock, as tests run in parallel. The
# server is started here, and Wine's own services with it, with their output
# in the log: started by the program's run, they would keep its standard
# error and hold it open long after it has ended. Nothing started here may
# keep the lock's descriptor, or the lock would outlive this script.
(
  flock 9
  if [ ! -e "$prefix/.initialised" ]; then
    wineboot -i </dev/null >>"$log" 2>&1 9>&- && wineserver -w 9>&- &&
      touch "$prefix/.initialised"
  fi
  # Status 0 for a new server, 2 when one is running already.
  if wineserver -p30 </dev/null >>"$log" 2>&1 9>&-; then
    wine cmd /c exit </dev/null >>"$log" 2>&1 9>&-
  fi
) 9>"$prefix.lock"

exec wine "$@"
