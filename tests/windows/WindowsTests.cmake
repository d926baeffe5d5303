# Tests that hold our readers against the system's own functions and run the Windows branches of
# platform/, zip/ and pe/: part of the Windows build only (included by cmake/Windows.cmake), run
# under Wine by CTest like every other test program.
set(dir ${CMAKE_CURRENT_LIST_DIR})
add_executable(test_windows
  ${PROJECT_SOURCE_DIR}/tests/platform/test_ini.cpp
  ${dir}/PeAgainstSystemTest.cpp
  ${dir}/IniAgainstSystemTest.cpp
  ${dir}/ZipOnWindowsTest.cpp
  ${dir}/PlatformOnWindowsTest.cpp
  ${dir}/SystemTrustOnWindowsTest.cpp
  ${dir}/WindowsTestSupport.cpp)
set_target_properties(test_windows PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/windows)
target_include_directories(test_windows PRIVATE ${dir})
target_link_libraries(test_windows PRIVATE GTest::gtest_main corupd_platform corupd_zip corupd_pe corupd_pewriter version)
# Wine shows the Unix root as drive Z:.
target_compile_definitions(test_windows PRIVATE CORUPD_TEST_FIXTURES="Z:${PROJECT_SOURCE_DIR}/tests/fixtures")
add_test(NAME windows COMMAND test_windows)
set_tests_properties(windows PROPERTIES TIMEOUT 600)
if(CMAKE_HOST_UNIX)
  set_tests_properties(windows PROPERTIES FAIL_REGULAR_EXPRESSION "${CORUPD_WINE_CRASH}")
endif()
