# GoogleTest and the way the suites are run.
#
# Natively: Debian's GoogleTest. Cross-built: GoogleTest built from the
# sources that Debian's googletest package ships, with the same compiler.
# For Windows every test program runs under Wine (wine-run beside this file)
# in a Wine prefix of the build tree's own, whose Wine server the fixture
# "wine" starts before the suites and stops after them. For another Linux
# architecture the toolchain file names that architecture's emulator
# (qemu-user), which needs no fixture, or none where the kernel runs the
# programs itself.
if(CMAKE_CROSSCOMPILING)
  set(VENNICK_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, for a cross build")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Its list names the targets GTest::gtest and GTest::gtest_main too.
  add_subdirectory(${VENNICK_GTEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

set(VENNICK_TEST_PROPERTIES TIMEOUT 120)
if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME wine.start COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --start)
  add_test(NAME wine.stop COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --stop)
  # Making the prefix on a fresh machine takes a while.
  set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
  set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine)
  list(APPEND VENNICK_TEST_PROPERTIES FIXTURES_REQUIRED wine)
endif()

# Registers every case of a GoogleTest program as a test of its own, labelled
# with the program's name (ctest -L package_tests runs one suite).
function(vennick_discover_tests target)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 300 PROPERTIES ${VENNICK_TEST_PROPERTIES} LABELS ${target})
endfunction()
