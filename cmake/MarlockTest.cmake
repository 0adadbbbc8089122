# marlock_test_area(LIBS lib...)
# Called from tests/<area>/CMakeLists.txt. Builds every *_test.cpp of the
# folder into one GoogleTest executable, <area>_tests, and registers its tests
# with CTest. The area links only the libraries it names (its own, and the
# ones its fixtures build on), never the whole program, so a library that
# uses more than it declares fails to link here.
find_package(GTest REQUIRED)
include(GoogleTest)
function(marlock_test_area)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  get_filename_component(area ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  set(name ${area}_tests)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${T_LIBS} marlock_testsupport GTest::gtest GTest::gtest_main)
  # The tests run the built programs: building a test builds them too.
  add_dependencies(${name} marlock marlock-cmd)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()
