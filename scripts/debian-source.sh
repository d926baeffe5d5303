# Sourced by the scripts that build a Windows library from Debian's source packages.
# corupd_debian_source_apt WORK: a private apt state in WORK/apt with only Debian's source
# indexes, for the same archives as the system's binary packages (the system's apt sources stay
# as they are), updated; afterwards "${apt_opts[@]}" makes apt-get use it.
corupd_debian_source_apt() {
  local work="$1" f
  mkdir -p "$work/apt/lists/partial" "$work/apt/sources.list.d"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed 's/^Types:.*/Types: deb-src/' "$f" >"$work/apt/sources.list.d/$(basename "$f")"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$work/apt/sources.list"
  else
    : >"$work/apt/sources.list"
  fi
  apt_opts=(-o "Dir::State::Lists=$work/apt/lists" -o "Dir::Etc::SourceList=$work/apt/sources.list"
            -o "Dir::Etc::SourceParts=$work/apt/sources.list.d" -o "Dir::Cache::pkgcache="
            -o "Dir::Cache::srcpkgcache=" -o "APT::Sandbox::User=root" -o "Debug::NoLocking=1")
  apt-get "${apt_opts[@]}" -q update >&2
}
