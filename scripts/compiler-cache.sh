# Sourced by the build scripts: compiles go through ccache, whose cache lives outside the clone
# (like Qt for Windows), so a fresh clone in any folder finds what an earlier one compiled.
#   corupd_cmake_cache_args   the CMake arguments that put ccache in front of the compilers
# Paths below the clone are hashed relative to it (base_dir) and the build folder's own path is
# left out of the hash (hash_dir false), so the clone's folder makes no difference. The cache
# is capped at 2 GiB ($CORUPD_CCACHE_SIZE) and moves with $CORUPD_CCACHE_DIR.
# CORUPD_CCACHE=0 builds without it. The compiler is known by its contents, not by its file's
# time, so that a second Debian with the same compiler (the bare one CI follows the README on)
# shares the cache.
# The arguments also carry the project's warning policy: CORUPD_WERROR=1 (as CI sets it) makes
# every warning in the project's own code an error.
corupd_compiler_cache() {
  local top="$1" werror=OFF
  if [ "${CORUPD_WERROR:-0}" = "1" ]; then werror=ON; fi
  if [ "${CORUPD_CCACHE:-1}" = "0" ] || ! command -v ccache >/dev/null 2>&1; then
    corupd_cmake_cache_args=(-DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER=
                             -DCORUPD_WARNINGS_AS_ERRORS=$werror)
    return
  fi
  export CCACHE_DIR="${CORUPD_CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/corupd/ccache}"
  export CCACHE_BASEDIR="$top"
  export CCACHE_NOHASHDIR=1
  export CCACHE_COMPILERCHECK=content
  export CCACHE_MAXSIZE="${CORUPD_CCACHE_SIZE:-2G}"
  mkdir -p "$CCACHE_DIR"
  # Kept in the cache's own configuration too, so ccache -s and a cleanup anywhere agree.
  ccache --max-size "$CCACHE_MAXSIZE" >/dev/null
  corupd_cmake_cache_args=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
                           -DCORUPD_WARNINGS_AS_ERRORS=$werror)
}
