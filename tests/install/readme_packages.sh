#!/usr/bin/env bash
# Checks that the README's list of the packages the scripts install names every
# package scripts/deps.sh may install.
#   readme_packages.sh SOURCE_DIR
set -euo pipefail
src=$1
packages=$(grep -o 'need+=([^)]*)' "$src/scripts/deps.sh" | sed 's/^need+=(//; s/)$//' | tr ' ' '\n' | sort -u)
[ "$(wc -l <<<"$packages")" -gt 10 ] || { echo "FAIL: too few packages read from deps.sh: $packages"; exit 1; }
# The list is the paragraph that introduces the quick start.
paragraph=$(sed -n '/^On a fresh Debian machine/,/^$/p' "$src/README.md")
status=0
for package in $packages; do
  grep -qF "\`$package\`" <<<"$paragraph" || { echo "README does not list $package"; status=1; }
done
exit $status
