# Sourced by the scripts that need one of Debian's archives: the address of an archive as the
# system's own apt sources give it, so that the project never names a mirror (a machine may use
# another one, or a proxy).
#
# corupd_debian_codename: the system's release name (bookworm).
# corupd_debian_archive SUITE: the address that serves SUITE (bookworm, bookworm-updates,
#   bookworm-security) in the system's apt sources, one-line or deb822; empty when none does.
corupd_debian_codename() {
  (. /etc/os-release && echo "${VERSION_CODENAME:-}")
}

corupd_debian_archive() {
  local suite="$1" f
  {
    if [ -f /etc/apt/sources.list ]; then
      # deb [options] URI SUITE COMPONENTS...
      sed -e 's/#.*//' -e 's/\[[^]]*\]//' /etc/apt/sources.list |
        awk -v s="$suite" '$1 == "deb" && $3 == s { print $2 }'
    fi
    for f in /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$f" |
        awk -v s="$suite" '$1 == "deb" && $3 == s { print $2 }'
    done
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      # Stanzas are separated by empty lines; a disabled one says "Enabled: no".
      awk -v s="$suite" '
        function flush() {
          if (bin && on && has) print uri
          bin = 0; on = 1; has = 0; uri = ""
        }
        BEGIN { on = 1 }
        /^[[:space:]]*#/ { next }
        /^[[:space:]]*$/ { flush(); next }
        tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") bin = 1 }
        tolower($1) == "uris:" { uri = $2 }
        tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if ($i == s) has = 1 }
        tolower($1) == "enabled:" { on = tolower($2) != "no" }
        END { flush() }' "$f"
    done
  } | sed -n 1p # reads to the end: head would close the pipe early (SIGPIPE under pipefail)
}
