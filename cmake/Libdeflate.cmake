# libdeflate: whole-buffer Deflate, for packing in blocks and unpacking entries at once.
# Debian's libdeflate-dev on Linux; for Windows, scripts/build-libdeflate-windows.sh builds a
# static library from Debian's source and passes its folders in LIBDEFLATE_INCLUDE_DIR and
# LIBDEFLATE_LIBRARY, so the programs need no DLL for it.
find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h REQUIRED)
find_library(LIBDEFLATE_LIBRARY NAMES deflate REQUIRED)
add_library(corupd_libdeflate INTERFACE)
target_include_directories(corupd_libdeflate SYSTEM INTERFACE ${LIBDEFLATE_INCLUDE_DIR})
target_link_libraries(corupd_libdeflate INTERFACE ${LIBDEFLATE_LIBRARY})
