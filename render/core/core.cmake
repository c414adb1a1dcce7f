# The integer core of the render library: print modes and the option
# policy, separation, halftone, the job writer.
#
# The per-pixel files are optimised in every configuration: a sanitizer
# build would otherwise take seconds for one A4 page and the test suite
# would crawl.

set(INKBAND_RENDER_CORE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(INKBAND_RENDER_CORE_PIXEL_SOURCES
  ${INKBAND_RENDER_CORE_DIR}/separate.cpp
  ${INKBAND_RENDER_CORE_DIR}/halftone.cpp
  ${INKBAND_RENDER_CORE_DIR}/reference/reference.cpp)
list(APPEND INKBAND_RENDER_SOURCES
  ${INKBAND_RENDER_CORE_DIR}/modes.cpp
  ${INKBAND_RENDER_CORE_DIR}/job.cpp
  ${INKBAND_RENDER_CORE_PIXEL_SOURCES}
  # The constant print-mode table of the module, compiled into the library
  # on its own: it tells the modes' planes, levels and depths.
  ${PROJECT_SOURCE_DIR}/src/mode/table.cpp)
set_source_files_properties(${INKBAND_RENDER_CORE_PIXEL_SOURCES} PROPERTIES COMPILE_OPTIONS "-O2")

function(inkband_render_core_setup)
  # The mode table's header lives with the module's sources.
  target_include_directories(inkband_render PRIVATE ${PROJECT_SOURCE_DIR}/src)

  if(NOT INKBAND_BUILD_TESTS)
    return()
  endif()
  if(TARGET gtest_main)
    set(gtest_libs gtest_main gtest)
  else()
    find_package(GTest REQUIRED)
    set(gtest_libs GTest::gtest_main GTest::gtest)
  endif()
  set(tests ${PROJECT_SOURCE_DIR}/render/tests)
  add_executable(inkband_render_core_tests
    ${tests}/core_modes_test.cpp
    ${tests}/core_job_test.cpp)
  target_include_directories(inkband_render_core_tests PRIVATE ${PROJECT_SOURCE_DIR}/render)
  target_link_libraries(inkband_render_core_tests PRIVATE inkband_render inkband_reader ${gtest_libs}
    inkband_warnings inkband_sanitizers inkband_test_code)
  if(WIN32)
    target_link_options(inkband_render_core_tests PRIVATE -static)
    add_test(NAME render_core_tests_wine COMMAND inkband_render_core_tests --gtest_brief=1)
    set_tests_properties(render_core_tests_wine PROPERTIES LABELS "wine"
      ENVIRONMENT "WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;WINEPREFIX=${INKBAND_WINEPREFIX}"
      TIMEOUT 900)
  else()
    include(GoogleTest)
    gtest_discover_tests(inkband_render_core_tests PROPERTIES LABELS "render")
  endif()
endfunction()
list(APPEND INKBAND_RENDER_SETUP inkband_render_core_setup)
