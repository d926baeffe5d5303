# Sourced by the scripts that build a Windows library from Debian's source packages.
#
# corupd_windows_library NAME VERSION SCRIPT READY: where the library built by SCRIPT from
# Debian's NAME source VERSION lives, beside the Windows Qt in ${CORUPD_QT_CACHE:-~/.cache/corupd}:
# sets key (NAME, VERSION, the MinGW compiler's version and a hash of SCRIPT), prefix (the
# folder) and work (an empty folder to build in). When READY (a command of the caller) says the
# folder is complete, also after waiting for another run that builds it, prints the folder and
# ends the calling script.
corupd_windows_library() {
  local name="$1" version="$2" script="$3" ready="$4" cache gcc_version
  cache="${CORUPD_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corupd}"
  gcc_version="$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)"
  key="${name}-${version}_mingw-${gcc_version}_$(sha256sum "$script" | cut -c1-12)"
  prefix="$cache/$key"
  if "$ready"; then echo "$prefix"; exit 0; fi
  mkdir -p "$cache"
  exec 9>"$cache/$key.lock"
  flock 9
  if "$ready"; then echo "$prefix"; exit 0; fi
  work="$cache/$key.work"
  rm -rf "$work"
}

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
