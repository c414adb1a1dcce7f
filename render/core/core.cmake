# The integer core of the render library: print modes and the option
# policy, separation, halftone, the job session and its pipeline.
#
# The per-pixel files are optimised in every configuration: a sanitizer
# build would otherwise take seconds for one A4 page and the test suite
# would crawl.

set(INKBAND_RENDER_CORE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(INKBAND_RENDER_CORE_PIXEL_SOURCES
  ${INKBAND_RENDER_CORE_DIR}/session.cpp
  ${INKBAND_RENDER_CORE_DIR}/pipeline.cpp
  ${INKBAND_RENDER_CORE_DIR}/separate.cpp
  ${INKBAND_RENDER_CORE_DIR}/ink_model.cpp
  ${INKBAND_RENDER_CORE_DIR}/halftone.cpp
  ${INKBAND_RENDER_CORE_DIR}/preview.cpp
  ${INKBAND_RENDER_CORE_DIR}/../data/blue_noise.cpp)
list(APPEND INKBAND_RENDER_SOURCES
  ${INKBAND_RENDER_CORE_DIR}/profile.cpp
  ${INKBAND_RENDER_CORE_DIR}/modes.cpp
  ${INKBAND_RENDER_CORE_DIR}/pool.cpp
  ${INKBAND_RENDER_CORE_PIXEL_SOURCES})
set_source_files_properties(${INKBAND_RENDER_CORE_PIXEL_SOURCES} PROPERTIES COMPILE_OPTIONS "-O2")

function(inkband_render_core_setup)
  # The module's print-mode table tells the modes' planes, levels and
  # depths; of the module's sources the library sees only it and the
  # format's facts.
  target_link_libraries(inkband_render PRIVATE inkband_mode_table)
  find_package(Threads REQUIRED)
  target_link_libraries(inkband_render PUBLIC Threads::Threads)

  # ICC output profiles go through lcms2 where it is (Linux, pkg-config
  # `lcms2`); elsewhere (the Windows builds) UseOutputProfile refuses them.
  if(NOT WIN32)
    find_package(PkgConfig)
    if(PkgConfig_FOUND)
      pkg_check_modules(INKBAND_RENDER_LCMS2 IMPORTED_TARGET lcms2)
    endif()
    if(INKBAND_RENDER_LCMS2_FOUND)
      target_compile_definitions(inkband_render PRIVATE INKBAND_RENDER_LCMS2)
      target_link_libraries(inkband_render PRIVATE PkgConfig::INKBAND_RENDER_LCMS2)
    endif()
  endif()

  # The generator of the blue-noise array (render/data/blue_noise.cpp).
  set(vac ${PROJECT_SOURCE_DIR}/render/tools/void_and_cluster.cpp)
  set_source_files_properties(${vac} PROPERTIES COMPILE_OPTIONS "-O2")
  add_executable(inkband_make_blue_noise ${PROJECT_SOURCE_DIR}/render/tools/make_blue_noise.cpp ${vac})
  target_include_directories(inkband_make_blue_noise PRIVATE ${PROJECT_SOURCE_DIR}/render)
  target_link_libraries(inkband_make_blue_noise PRIVATE inkband_warnings inkband_sanitizers)

  # The search for the planes' offsets into the array (halftone.cpp).
  add_executable(inkband_choose_plane_offsets ${PROJECT_SOURCE_DIR}/render/tools/choose_plane_offsets.cpp
    ${PROJECT_SOURCE_DIR}/render/data/blue_noise.cpp)
  target_include_directories(inkband_choose_plane_offsets PRIVATE ${PROJECT_SOURCE_DIR}/render)
  target_link_libraries(inkband_choose_plane_offsets PRIVATE inkband_warnings)

  # The first render path (render/tests/reference/), kept as it was: the
  # colour tests and the
  # benchmark compare the library's path with it. Built for them only, not
  # part of the library the front ends link.
  if(INKBAND_BUILD_BENCHMARKS OR (INKBAND_BUILD_TESTS AND INKBAND_BUILD_TEST_SUITES))
    add_library(inkband_render_reference STATIC ${PROJECT_SOURCE_DIR}/render/tests/reference/reference.cpp)
    target_include_directories(inkband_render_reference PUBLIC ${PROJECT_SOURCE_DIR}/render/tests)
    target_compile_options(inkband_render_reference PRIVATE -O2)
    target_link_libraries(inkband_render_reference PRIVATE inkband_warnings inkband_sanitizers)
  endif()
  if(INKBAND_BUILD_BENCHMARKS AND NOT WIN32)
    add_subdirectory(${PROJECT_SOURCE_DIR}/render/bench ${CMAKE_BINARY_DIR}/render/bench)
    target_link_libraries(inkband_render_bench PRIVATE inkband_render_reference)
  endif()
  if(NOT INKBAND_BUILD_TESTS OR NOT INKBAND_BUILD_TEST_SUITES)
    return()
  endif()
  if(TARGET gtest_main)
    set(gtest_libs gtest_main gtest)
  else()
    find_package(GTest REQUIRED)
    set(gtest_libs GTest::gtest_main GTest::gtest)
  endif()
  set(tests ${PROJECT_SOURCE_DIR}/render/tests)
  # The measuring helpers (test pictures, blur, statistics) run millions of
  # pixel operations: optimised like the core.
  set(measure ${tests}/core_measure.cpp ${vac})
  set_source_files_properties(${tests}/core_measure.cpp PROPERTIES COMPILE_OPTIONS "-O2")
  # Two programs: the job writer and its worker pool on their own, so that
  # the tsan preset builds just them, and the rest of the core.
  add_executable(inkband_render_core_tests
    ${tests}/core_modes_test.cpp
    ${tests}/core_halftone_test.cpp
    ${tests}/core_paths_test.cpp
    ${tests}/core_colour_test.cpp
    ${tests}/core_forward_model_test.cpp
    ${measure})
  target_link_libraries(inkband_render_core_tests PRIVATE inkband_render_reference)
  # The profile tests make their profiles with lcms2 where the library
  # converts through it; elsewhere they check the refusal.
  target_sources(inkband_render_core_tests PRIVATE ${tests}/core_profile_test.cpp)
  if(INKBAND_RENDER_LCMS2_FOUND)
    target_sources(inkband_render_core_tests PRIVATE ${tests}/test_profiles.cpp)
    target_compile_definitions(inkband_render_core_tests PRIVATE INKBAND_TEST_LCMS2)
    target_link_libraries(inkband_render_core_tests PRIVATE PkgConfig::INKBAND_RENDER_LCMS2)
  endif()
  add_executable(inkband_render_job_tests ${tests}/core_job_test.cpp ${tests}/core_pool_test.cpp)
  foreach(program inkband_render_core_tests inkband_render_job_tests)
    target_include_directories(${program} PRIVATE ${PROJECT_SOURCE_DIR}/render)
    target_link_libraries(${program} PRIVATE inkband_render inkband_reader inkband_simd ${gtest_libs}
      inkband_warnings inkband_sanitizers inkband_test_code)
    if(WIN32)
      target_link_options(${program} PRIVATE -static)
      string(REPLACE "inkband_" "" name ${program})
      add_test(NAME ${name}_wine COMMAND ${program} --gtest_brief=1)
      set_tests_properties(${name}_wine PROPERTIES LABELS "wine"
        ENVIRONMENT "WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;WINEPREFIX=${INKBAND_WINEPREFIX}"
        TIMEOUT 900)
    endif()
  endforeach()
  if(WIN32)
    return()
  endif()
  include(GoogleTest)
  gtest_discover_tests(inkband_render_core_tests PROPERTIES LABELS "render")
  # The tests that start threads (the worker pool, the job writer with
  # several threads) also carry the label "threads": the tsan preset runs
  # them under ThreadSanitizer. They are registered by name, since the
  # discovery call takes a single label.
  set(threaded WorkerPool.* RenderJob.ThreadsWriteTheSameStream RenderJob.BadCallsAreRefused)
  list(JOIN threaded ":" filter)
  gtest_discover_tests(inkband_render_job_tests TEST_FILTER "-${filter}" PROPERTIES LABELS "render")
  foreach(filter IN LISTS threaded)
    string(REPLACE ".*" "" name ${filter})
    add_test(NAME ${name} COMMAND inkband_render_job_tests --gtest_filter=${filter} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES LABELS "render;threads")
  endforeach()
endfunction()
list(APPEND INKBAND_RENDER_SETUP inkband_render_core_setup)
