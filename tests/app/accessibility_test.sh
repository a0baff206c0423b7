#!/bin/bash
# Runs the window under Xvfb with its accessibility bridge on, on a session bus of its own, and
# walks its tree over AT-SPI (accessibility_walk.py). Skipped (77) where Xvfb, the AT-SPI bus or
# pyatspi is missing.
#   accessibility_test.sh <lumenor-rescue> <lumenor-sample-ipod> <tests/app folder>
set -u
app=$1 sample=$2 here=$3
for tool in Xvfb dbus-run-session /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "SKIP: python3-pyatspi is not installed"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$sample" "$work/ipod" --tracks 400 --serial 8K1234Y5N >/dev/null || exit 1
# One track whose file is gone: the list marks it missing.
rm -f "$(find "$work/ipod/iPod_Control/Music" -type f | sort | head -n 1)"
mkdir -p "$work/rescued" "$work/config/Lumenor"
printf '[General]\ndestination=%s\n' "$work/rescued" >"$work/config/Lumenor/Lumenor Rescue.conf"

cat >"$work/session.sh" <<SESSION
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=\$!
for i in \$(seq 1 300); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":\$(head -n 1 "$work/display")"
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 XDG_CONFIG_HOME="$work/config"
export XDG_RUNTIME_DIR="$work"
# The accessibility bus is started by this session's bus with this display: it is started
# here, and waited for until it gives its address, before the window or the walk look for it.
dbus-update-activation-environment DISPLAY XDG_RUNTIME_DIR >/dev/null 2>&1
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/bus.log" 2>&1 &
for i in \$(seq 1 600); do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
        >/dev/null 2>&1 && break
    sleep 0.2
done
"$app" "$work/ipod" >"$work/app.log" 2>&1 &
window=\$!
/usr/bin/python3 "$here/accessibility_walk.py"
status=\$?
kill \$window 2>/dev/null
wait \$window 2>/dev/null
kill \$xvfb 2>/dev/null
[ \$status -eq 0 ] || cat "$work/app.log"
exit \$status
SESSION
dbus-run-session -- bash "$work/session.sh" 2>&1 | grep -v -e "Failed to set fd limit" -e "Activating service" -e "Successfully activated" -e "SpiRegistry daemon"
exit "${PIPESTATUS[0]}"
