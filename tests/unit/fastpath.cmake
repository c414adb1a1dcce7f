# Differential tests of the fast paths (inkband_fastpath_tests): the span
# search, line intake, six-plane split and line compression at every vector
# width the processor offers, and whole random jobs, held byte for byte
# against the byte-at-a-time reference in tests/reference. Natively they
# link the static test core; in the Windows builds a static core of the same
# sources, run under Wine, so that the 32-bit paths are checked as well.
include(${PROJECT_SOURCE_DIR}/tests/reference/reference.cmake)

if(WIN32)
  inkband_add_module(inkband_fastpath_core VARIANT testseam)
  set(fastpath_core inkband_fastpath_core)
else()
  set(fastpath_core inkband_testcore)
endif()

# The shared test helpers are compiled in here rather than linked, so that
# they call the static core's exports in the Windows builds too.
add_executable(inkband_fastpath_tests
  unit/fastpath_span_test.cpp
  unit/fastpath_packbits_test.cpp
  unit/fastpath_split_test.cpp
  unit/fastpath_jobs_test.cpp
  support/test_support.cpp support/page_driver.cpp support/intake_model.cpp)
target_include_directories(inkband_fastpath_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(inkband_fastpath_tests PRIVATE ${fastpath_core} inkband_reference inkband_reader
  ${INKBAND_GTEST} inkband_warnings inkband_sanitizers inkband_test_code)

if(WIN32)
  target_link_options(inkband_fastpath_tests PRIVATE -static)
  # Skipped, not failed, when only other targets were built.
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/fastpath_wine.cmake [=[
if(NOT EXISTS "${exe}")
  message("inkband_fastpath_tests not built: skipped")
  return()
endif()
execute_process(COMMAND wine "${exe}" --gtest_brief=1 RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "inkband_fastpath_tests failed: ${status}")
endif()
]=])
  add_test(NAME fastpath_tests_wine COMMAND ${CMAKE_COMMAND} -Dexe=$<TARGET_FILE:inkband_fastpath_tests>
    -P ${CMAKE_CURRENT_BINARY_DIR}/fastpath_wine.cmake)
  set_tests_properties(fastpath_tests_wine PROPERTIES LABELS "wine" SKIP_REGULAR_EXPRESSION "not built: skipped"
    ENVIRONMENT "WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;WINEPREFIX=${INKBAND_WINEPREFIX}"
    TIMEOUT 900)
else()
  include(GoogleTest)
  gtest_discover_tests(inkband_fastpath_tests PROPERTIES LABELS "native")
endif()
