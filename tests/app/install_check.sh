#!/bin/sh
# Installs the build into a throwaway prefix and checks that a desktop would
# list the program: the executable, a valid desktop entry and its icon.
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
entry="$prefix/share/applications/com.corvanthel.Corvanthel.desktop"
test -x "$prefix/bin/corvanthel" || { echo "no executable in bin"; exit 1; }
test -f "$entry" || { echo "no desktop entry"; exit 1; }
desktop-file-validate "$entry"
icon=$(sed -n 's/^Icon=//p' "$entry")
test -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" || { echo "no icon named $icon"; exit 1; }
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
test -x "$prefix/bin/$exec_name" || { echo "Exec names $exec_name, which is not installed"; exit 1; }
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/$icon.svg"
echo "installed and valid"
