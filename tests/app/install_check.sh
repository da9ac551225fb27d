#!/bin/sh
# Installs the build into a throwaway prefix and checks that a desktop would
# list the program: the executable, a valid desktop entry and its icon; and
# that the program finds its own libraries from the prefix alone, wherever the
# prefix is moved, never from the build folder.
set -eu
build=$1
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
cmake --install "$build" --prefix "$staging/installed" >/dev/null
prefix=$staging/moved
mv "$staging/installed" "$prefix"
libraries=$(ldd "$prefix/bin/corvanthel")
if echo "$libraries" | grep -q 'not found'; then
    echo "the installed program misses libraries:"; echo "$libraries" | grep 'not found'; exit 1
fi
for lib in libcorvanthel_core.so libcorvanthel_ui.so; do
    echo "$libraries" | grep -q "$lib => $prefix/" || { echo "$lib is not taken from the prefix:"; echo "$libraries"; exit 1; }
done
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
