#!/usr/bin/env bash
# Checks that every program and DLL in the given folders (plug-in sub-folders included) finds
# each DLL it imports beside it or in Windows itself. Wine brings DLLs of its own that Windows
# lacks (zlib1.dll among them), so a test run under Wine cannot tell.
#   scripts/check-windows-dlls.sh FOLDER...
set -euo pipefail
# DLLs every Windows 10 has (the ones our programs and Qt's import).
system='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comdlg32|comctl32|ws2_32|winmm|imm32|version|uxtheme|dwmapi|shlwapi|userenv|netapi32|mpr|odbc32|d3d11|d3d9|d3d12|dxgi|d2d1|dwrite|setupapi|wtsapi32|authz|shcore|msvcrt|crypt32|bcrypt|wintrust|secur32|winspool\.drv|rpcrt4|ntdll|api-ms-win-[a-z0-9-]*)\.dll$'
missing=""
for folder in "$@"; do
  beside="$(find "$folder" -maxdepth 1 -iname '*.dll' -printf '%f\n' | tr 'A-Z' 'a-z')"
  while IFS= read -r f; do
    for dep in $(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z'); do
      if ! grep -qxF "$dep" <<<"$beside" && ! grep -qE "$system" <<<"$dep"; then
        missing="$missing ${f#"$folder"/}:$dep"
      fi
    done
  done < <(find "$folder" -maxdepth 2 \( -iname '*.exe' -o -iname '*.dll' \))
done
if [ -n "$missing" ]; then
  echo "check-windows-dlls: imported but neither beside the program nor part of Windows:$missing" >&2
  exit 1
fi
echo "check-windows-dlls: every import is found ($*)"
