# shellcheck shell=bash
# Sourced by scripts/compare-objects and scripts/compare-builds, from the
# project root: the sources of the revisions they compare.

# The sources of a revision, or of the working tree (tracked files as they are
# now, and new files not ignored), into a folder.
unpack() {  # rev-or-empty dir
  mkdir -p "$2"
  if [ -n "$1" ]; then
    git archive --format=tar "$1" | tar -xf - -C "$2"
  else
    git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
      tar --null -T - -cf - | tar -xf - -C "$2"
  fi
}
