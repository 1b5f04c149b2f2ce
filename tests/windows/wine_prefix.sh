#!/bin/sh
# Fixture of the Windows tests: "start" prepares the Wine prefix (its first use
# takes a while) and keeps one wineserver, with Wine's background processes,
# running for all tests, detached from any test's output; "stop" ends it.
# WINEPREFIX comes from the test's environment.
case "$1" in
  start)
    wineserver -p </dev/null >/dev/null 2>&1
    wineboot -i </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k </dev/null >/dev/null 2>&1
    ;;
esac
exit 0
