#!/usr/bin/env bash
# What a person meets around the programs: the window without a display, the manual pages as
# man renders them, the desktop entry, and every option of the command line in its manual.
# usage: packaging_test.sh <lumenor-rescue> <lumenor-rescue-cli> <source folder>
set -uo pipefail
window=$1 cli=$2 source=$3
failures=0 passes=0
check() {  # check <what> <command…>: the command must succeed
    local what=$1
    shift
    if "$@"; then
        passes=$((passes + 1))
    else
        echo "FAILED: $what" >&2
        failures=$((failures + 1))
    fi
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
sentence="No display found: lumenor-rescue needs a graphical session; lumenor-rescue-cli works without one."

# No display at all, and a display that is named but cannot be reached: one plain sentence, exit 1.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$window" >"$scratch/out" 2>"$scratch/err"
check "no display: exit status 1 (was $?)" test $? -eq 1
check "no display: the plain sentence alone" test "$(cat "$scratch/err")" = "$sentence"
env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:4999 XDG_RUNTIME_DIR="$scratch" "$window" \
    >"$scratch/out" 2>"$scratch/err"
status=$?
check "unreachable display: exit status 1 (was $status)" test $status -eq 1
check "unreachable display: ends with the plain sentence" test "$(tail -n 1 "$scratch/err")" = "$sentence"
check "no display: --version still answers" env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$window" --version

# SIGTERM, as a desktop's logout sends it, ends the window cleanly with its settings saved. The
# signal is sent once the program has taken it over (SigCgt), so it cannot come too early.
config="$scratch/config"
mkdir -p "$config"
XDG_CONFIG_HOME="$config" QT_QPA_PLATFORM=offscreen "$window" >"$scratch/out" 2>"$scratch/err" &
pid=$!
for _ in $(seq 1 2400); do
    caught=$(awk '/^SigCgt:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    [ -n "$caught" ] && [ $((16#$caught & 0x4000)) -ne 0 ] && break
    sleep 0.025
done
kill -TERM "$pid"
wait "$pid"
status=$?
check "SIGTERM: the window ends with status 0 (was $status)" test $status -eq 0
check "SIGTERM: the settings are saved" grep -q '^geometry=' "$config/Lumenor/Lumenor Rescue.conf"

# The manual pages render without a warning, and have the sections people look for.
for page in lumenor-rescue lumenor-rescue-cli; do
    file="$source/packaging/$page.1.in"
    warnings=$(cd "$scratch" && groff -ww -z -man -Tutf8 "$file" 2>&1)
    check "$page(1) renders without warnings: $warnings" test -z "$warnings"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES "SEE ALSO"; do
        check "$page(1) has $section" grep -qx ".SH \"*$section\"*" "$file"
    done
done
check "lumenor-rescue-cli(1) has COMMANDS" grep -qx '.SH COMMANDS' "$source/packaging/lumenor-rescue-cli.1.in"

# Every option the command line's --help names is in its manual page.
for option in $("$cli" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    check "lumenor-rescue-cli(1) describes $option" grep -qF -- "$(sed 's/-/\\-/g' <<<"$option")" \
        "$source/packaging/lumenor-rescue-cli.1.in"
done

# The desktop entry: valid, matched to the window, and offered for folders.
entry="$source/packaging/org.lumenor.Rescue.desktop"
check "the desktop entry validates" desktop-file-validate "$entry"
check "StartupWMClass names the window's class" grep -qx 'StartupWMClass=lumenor-rescue' "$entry"
check "the desktop entry opens folders" grep -qx 'MimeType=inode/directory;' "$entry"

echo "$passes passed, $failures failed"
test "$failures" -eq 0
