# What a Windows build adds to the project: GoogleTest built with the same compiler, version
# resources and the window subsystem for the programs, and the DLLs every program needs beside
# it. Included by the top CMakeLists.txt when the target is Windows (MinGW-w64 against the Qt
# of scripts/build-qt-windows.sh).

# zlib inside the programs: Windows has no zlib1.dll (Wine brings one of its own, so the tests
# under Wine would not notice a missing one).
set(ZLIB_USE_STATIC_LIBS ON)

# No GoogleTest package exists for MinGW: build Debian's sources (package googletest) here and
# let find_package(GTest) in tests/ take the targets through an empty package file.
if(CORUPD_BUILD_TESTS)
  set(GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Not the project's code: its own warnings (MinGW GCC 12 finds some in it) are not ours to
  # mend, and the project's warning options are not for it.
  foreach(target gtest gtest_main)
    set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS -w)
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/gtest-package/GTestConfig.cmake
       "# GTest::gtest and GTest::gtest_main are built by this project (cmake/Windows.cmake).\n")
  set(GTest_DIR ${CMAKE_BINARY_DIR}/gtest-package CACHE PATH "" FORCE)
endif()

# A VERSIONINFO resource for a program: the tool reads its own version from its file, and
# lists every COR*.EXE beside it with theirs, so each program we ship carries one.
function(corupd_windows_version_info target file description)
  set(CORUPD_RC_FILE ${file})
  set(CORUPD_RC_DESCRIPTION ${description})
  get_filename_component(CORUPD_RC_NAME ${file} NAME_WE)
  set(rc ${CMAKE_BINARY_DIR}/versioninfo/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/versioninfo.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

# A program that crashes under Wine has Wine's debugger print its backtrace and then ends with
# status 0, which CTest would count as passed, with the cases after the crash never run: its
# words fail the test instead.
set(CORUPD_WINE_CRASH "Unhandled exception: |wine: Unhandled ")

# Settings of the test programs on Windows; called at the end of tests/CMakeLists.txt, where
# the tests are defined (a test's properties can be set only in its own folder).
function(corupd_windows_test_properties)
  # These write the workstation configuration below the system's drive C (under Wine, the
  # test run's own prefix): one at a time.
  foreach(t cli data e2e)
    if(TEST ${t})
      set_tests_properties(${t} PROPERTIES RESOURCE_LOCK corupd_drive_c)
    endif()
  endforeach()
  # Qt's offscreen platform on Windows reads fonts only from one folder (it has no font
  # service to ask): under Wine, the host's DejaVu faces, which the Linux tests draw with too.
  # Wine keeps the host's QT_* variables from Windows programs; WINEQT_* reach them as QT_*.
  if(CMAKE_HOST_UNIX)
    foreach(t platform zip pe app data files cloud ui e2e cli)
      if(TEST ${t})
        set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT
                     "WINEQT_QPA_PLATFORM=offscreen"
                     "WINEQT_QPA_FONTDIR=Z:/usr/share/fonts/truetype/dejavu")
        set_tests_properties(${t} PROPERTIES FAIL_REGULAR_EXPRESSION "${CORUPD_WINE_CRASH}")
      endif()
    endforeach()
  endif()
endfunction()

# Runs once every target of the project exists.
function(corupd_windows_programs)
  if(CORUPD_BUILD_TESTS)
    include(${CMAKE_SOURCE_DIR}/tests/windows/WindowsTests.cmake)
  endif()
  set_target_properties(corUPD PROPERTIES WIN32_EXECUTABLE ON)
  corupd_windows_version_info(corUPD corUPD.exe "CORVANE : Program Version Control")
  corupd_windows_version_info(corupd-cli corupd-cli.exe "corUPD command line for release pipelines")
  # The tools and tests too: the tool asks the running program for its own version, and a test
  # program runs the tool's code in its own process.
  foreach(t corupd-mkstore corupd-demo-programs corupd-make-pe-fixtures corupd-walk
            test_platform test_zip test_pe test_app test_data test_files test_cloud test_ui test_e2e
            test_cli test_windows)
    if(TARGET ${t})
      corupd_windows_version_info(${t} ${t}.exe "corUPD build and test program")
    endif()
  endforeach()

  # The Qt, SQLite and MinGW DLLs and Qt's plug-ins beside every folder that holds programs,
  # so each runs as it is, under Wine or on Windows, without a PATH.
  get_filename_component(qt_prefix "${QT6_INSTALL_PREFIX}" ABSOLUTE)
  if(NOT qt_prefix)
    get_filename_component(qt_prefix "${Qt6_DIR}/../../.." ABSOLUTE)
  endif()
  set(dlls)
  foreach(name Qt6Core Qt6Gui Qt6Widgets Qt6Sql Qt6Test sqlite3 libstdc++-6 libgcc_s_seh-1
               libwinpthread-1)
    list(APPEND dlls ${qt_prefix}/bin/${name}.dll)
  endforeach()
  set(plugins platforms/qwindows.dll platforms/qoffscreen.dll platforms/qminimal.dll
              styles/qwindowsvistastyle.dll sqldrivers/qsqlite.dll sqldrivers/qsqlodbc.dll)
  set(commands)
  foreach(dir app cli tools tests tests/windows)
    set(out ${CMAKE_BINARY_DIR}/${dir})
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E make_directory ${out}/platforms
                                 ${out}/styles ${out}/sqldrivers
                         COMMAND ${CMAKE_COMMAND} -E copy_if_different ${dlls} ${out})
    foreach(p ${plugins})
      get_filename_component(sub ${p} DIRECTORY)
      list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_if_different
                                   ${qt_prefix}/plugins/${p} ${out}/${sub})
    endforeach()
  endforeach()
  add_custom_target(corupd_windows_runtime ALL ${commands}
                    COMMENT "Qt, SQLite and MinGW DLLs beside the programs" VERBATIM)
  set(CORUPD_WINDOWS_RUNTIME_DLLS ${dlls} CACHE INTERNAL "")
  set(CORUPD_WINDOWS_QT_PREFIX ${qt_prefix} CACHE INTERNAL "")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL corupd_windows_programs)
