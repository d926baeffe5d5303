# Shell functions for running the Windows build under Wine (sourced by test-windows.sh and
# demo.sh): a private prefix, no Mono or Gecko prompts, a US English Windows whatever the
# machine's locale.

# corupd_wine_env PREFIX: the environment every Wine run of ours uses.
corupd_wine_env() {
  export WINEPREFIX="$1"
  export WINEDEBUG="${WINEDEBUG:--all}"
  # No Mono, Gecko or desktop menu entries: none of our programs needs them.
  export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
  # The tests' ANSI texts are Windows-1252: the code page of a US English Windows.
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
}

# corupd_wine_prefix: creates the prefix once (about half a minute), then waits for it.
corupd_wine_prefix() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine: creating the Wine prefix $WINEPREFIX"
    wineboot --init >/dev/null 2>&1 || true
    wineserver -w
  fi
  # Wine's own faces (Tahoma, MS Sans Serif, ...), which the window is laid out for and every
  # Windows has: Debian's fonts-wine puts them where this Wine does not look for them.
  local fonts="$WINEPREFIX/drive_c/windows/Fonts"
  if [ -d /usr/share/wine/fonts ] && [ ! -f "$fonts/tahoma.ttf" ]; then
    mkdir -p "$fonts"
    cp /usr/share/wine/fonts/*.ttf "$fonts/"
  fi
}
