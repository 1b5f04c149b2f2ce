#!/bin/sh
# Fixture of the Windows tests: "start" prepares the Wine prefix (its first use
# takes a while) and keeps one wineserver, with Wine's background processes,
# running for all tests, detached from any test's output; "stop" ends it.
# WINEPREFIX comes from the test's environment.
case "$1" in
  start)
    wineserver -p </dev/null >/dev/null 2>&1
    wineboot -i </dev/null >/dev/null 2>&1
    # Windows not handed to a window manager: there is none under Xvfb, and
    # Wine would wait two seconds for one each time a box closes.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k </dev/null >/dev/null 2>&1
    ;;
esac
exit 0
