#!/bin/sh
# Runs the native digest printer and the Windows one (under Wine) and requires
# equal printouts: the DLL's transforms give the native library's bits.
#   compare_digest.sh <native wavefft_digest> <wavefft_digest.exe>
set -eu
native=$("$1")
windows=$(wine "$2" </dev/null | tr -d '\r')
if [ "$native" = "$windows" ]; then
  echo "equal digests: $(echo "$native" | tail -n 1)"
  exit 0
fi
echo "the DLL's transform digests differ from the native library's:"
printf '%s\n' "$native" >native.digest
printf '%s\n' "$windows" >windows.digest
diff native.digest windows.digest || true
exit 1
