#!/bin/sh
# Runs the native digest printer and each Windows one (under Wine) and requires
# equal printouts: every DLL's transforms give the native library's bits.
#   compare_digest.sh <native wavefft_digest> <wavefft_digest.exe>...
set -eu
native=$("$1")
shift
printf '%s\n' "$native" >native.digest
status=0
index=0
for exe in "$@"; do
  index=$((index + 1))
  # Each printer runs beside its own wavefft.dll, 32-bit or x64.
  wine "$exe" </dev/null | tr -d '\r' >"windows$index.digest"
  if cmp -s native.digest "windows$index.digest"; then
    echo "equal digests: $exe: $(tail -n 1 "windows$index.digest")"
  else
    echo "the transform digests of $exe differ from the native library's:"
    diff native.digest "windows$index.digest" || true
    status=1
  fi
done
exit $status
