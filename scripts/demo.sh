#!/usr/bin/env bash
# The main job: the tool on the embedded default store, with demo program files.
#   scripts/demo.sh          start the tool (under xvfb-run when there is no display)
#   scripts/demo.sh --walk   drive the road of one release and save screenshots
#   scripts/demo.sh --windows [--walk]
#                            the same with the Windows build (scripts/build-windows.sh) under
#                            Wine, in demo-windows/ (the walk's screenshots in its screenshots/)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/install-deps.sh"
if [ "${1:-}" = "--windows" ]; then
  shift
  exec "$top/scripts/demo-windows.sh" "$@"
fi
build="${CORUPD_BUILD_DIR:-$top/build}"
if [ ! -x "$build/app/corUPD" ]; then
  echo "demo: first build into $build; on two cores this takes about seven to ten minutes"
fi
"$top/scripts/build.sh"

demo="${CORUPD_DEMO_DIR:-$top/demo}"
rm -rf "$demo"
mkdir -p "$demo/tool/ZIPFiles" "$demo/tool/Temp" "$demo/store" "$demo/drive_c"

# The tool lives beside the suite's program files: copy it there with demo programs.
cp "$build/app/corUPD" "$demo/tool/corUPD"
"$build/tools/corupd-demo-programs" "$demo/tool"
"$build/tools/corupd-mkstore" --store "$demo/store" --drive-c "$demo/drive_c"
config="$(find "$demo/drive_c" -name MSHelp16.cnf)"
"$top/scripts/sign-demo-programs.sh" "$demo/tool" "$demo/signing" "$config" \
  "$demo/signing/ca-bundle.pem"

export CORVANE_DRIVE_C="$demo/drive_c"
export XDG_CONFIG_HOME="$demo/config"

run() {
  if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1440x900x24" "$@"; fi
}

if [ "${1:-}" = "--walk" ]; then
  mkdir -p "$demo/screenshots"
  run "$build/tools/corupd-walk" "$demo/tool/corUPD" "$demo/screenshots"
  echo "demo: screenshots in $demo/screenshots"
else
  echo "demo: starting $demo/tool/corUPD (drive C: $CORVANE_DRIVE_C)"
  if [ -z "${DISPLAY:-}" ]; then
    # Without these lines a newcomer on a server sees nothing at all until killing it.
    echo "demo: there is no display here, so the tool runs on a virtual screen (Xvfb) that"
    echo "demo: nobody can see; it keeps running until you stop it with Ctrl+C."
    echo "demo: to watch it work instead, run: scripts/demo.sh --walk"
    echo "demo: that drives one release (pack, upload, refresh, test download) and saves"
    echo "demo: screenshots in $demo/screenshots/"
  fi
  run "$demo/tool/corUPD"
fi
