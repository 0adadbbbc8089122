# marlock_add_test(NAME SOURCES... LIBS lib...)
# Builds one GoogleTest executable and registers its tests with CTest.
find_package(GTest REQUIRED)
include(GoogleTest)
function(marlock_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} marlock_testsupport GTest::gtest GTest::gtest_main)
  # The tests run the built programs: building a test builds them too.
  add_dependencies(${name} marlock marlock-cmd)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()
