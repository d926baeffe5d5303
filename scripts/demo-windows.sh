#!/usr/bin/env bash
# The main job with the Windows build under Wine: corUPD.exe on the embedded default store,
# with demo program files, in demo-windows/ (or $CORUPD_DEMO_DIR). Run through
# scripts/demo.sh --windows [--walk].
#   --walk   drive the road of one release and save screenshots (and one of the whole screen
#            after start) in demo-windows/screenshots/
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/install-deps-hardening.sh" windows
build="${CORUPD_WINDOWS_BUILD_DIR:-$top/build-windows}"
if [ ! -f "$build/app/corUPD.exe" ]; then
  echo "demo: first Windows build into $build (and of its Qt, once: 20 to 40 minutes)"
fi
"$top/scripts/build-windows.sh"

demo="${CORUPD_DEMO_DIR:-$top/demo-windows}"
rm -rf "$demo"
mkdir -p "$demo/tool/ZIPFiles" "$demo/tool/Temp" "$demo/store"

# The tool lives beside the suite's program files, with the DLLs and plug-ins it loads.
cp "$build/app/corUPD.exe" "$build"/app/*.dll "$demo/tool/"
cp -r "$build/app/platforms" "$build/app/styles" "$build/app/sqldrivers" "$demo/tool/"

source "$top/scripts/wine-env.sh"
# The prefix outlives the demo folder: making one takes half a minute.
corupd_wine_env "$build/wineprefix-demo"
corupd_wine_prefix
# Windows paths for the Windows programs: the tool keeps the store's path in the configuration.
wtool="$(winepath -w "$demo/tool")"
wine "$build/tools/corupd-demo-programs.exe" "$wtool"
# The workstation configuration goes where the tool reads it on Windows: below drive C of the
# prefix, in "C:\Program Files (x86)\Common Files\Microsoft Shared\MSHelp16".
wine "$build/tools/corupd-mkstore.exe" --store "$(winepath -w "$demo/store")" --drive-c 'C:\' --replace
"$top/scripts/sign-demo-programs.sh" "$demo/tool" "$demo/signing" \
  "$WINEPREFIX/drive_c/Program Files (x86)/Common Files/Microsoft Shared/MSHelp16/MSHelp16.cnf" \
  "$(winepath -w "$demo/signing/ca-bundle.pem")"
# A Wine session started without a display would keep the windows of the next one off screen.
wineserver -w

screen="1440x900x24"
if [ "${1:-}" = "--walk" ]; then
  mkdir -p "$demo/screenshots"
  # First the whole screen a few seconds after the tool starts, as a user sees it (the window
  # with its frame and where it lies), taken from outside Wine; then the walk, whose pictures
  # are of the window itself.
  xvfb-run -a -s "-screen 0 ${screen}" bash -c '
    set -e
    wine "$2/tool/corUPD.exe" &
    for _ in $(seq 60); do
      xwininfo -root -tree | grep -q "Program Upload Utility" && break
      sleep 1
    done
    sleep 3 # start-up fills the lists once the window shows
    import -window root "$2/screenshots/00-screen-after-start.png"
    wineserver -k || true
    wait || true
    wine "$1/tools/corupd-walk.exe" "$3\corUPD.exe" "$(winepath -w "$2/screenshots")"
    wineserver -w' _ "$build" "$demo" "$wtool"
  echo "demo: screenshots in $demo/screenshots"
else
  echo "demo: starting $demo/tool/corUPD.exe under Wine (drive C: $WINEPREFIX/drive_c)"
  if [ -n "${DISPLAY:-}" ]; then
    wine "$demo/tool/corUPD.exe"
  else
    echo "demo: there is no display here, so the tool runs on a virtual screen (Xvfb) that"
    echo "demo: nobody can see; it keeps running until you stop it with Ctrl+C."
    echo "demo: to watch it work instead, run: scripts/demo.sh --windows --walk"
    xvfb-run -a -s "-screen 0 ${screen}" wine "$demo/tool/corUPD.exe"
  fi
fi
