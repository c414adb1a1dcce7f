# One precompiled GoogleTest header for every test program of a build whose
# test code is unoptimised (sanitizers, valgrind, coverage, the Windows
# builds' tests).
#
# Parsing and instantiating gtest.h takes a few seconds in every test file
# of an unoptimised sanitizer build, more than many of the files themselves.
# The header is precompiled once per build tree, in inkband_test_pch, with
# the flags every test program shares (warnings, sanitizers, test-code
# flags, coverage); each test program reuses it. Nothing else changes: the
# header is the one the test files include first anyway, and a file whose
# own compile options differ (a per-file -O2) compiles without it.
#
#   inkband_test_pch_apply()   call once, after every folder is added
#
# A test program here is an executable or static library (the shared test
# helpers) linking GoogleTest and inkband_test_code (or the helpers, which
# bring it).
# INKBAND_TEST_PCH=OFF turns it off.
option(INKBAND_TEST_PCH "Precompile the GoogleTest header once for all test programs" ON)

function(_inkband_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _inkband_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(inkband_test_pch_apply)
  # Builds whose test code is unoptimised only: in optimised test code
  # GCC's warnings from inlined library code come out differently through a
  # precompiled header, and would stop the build.
  if(NOT INKBAND_TEST_PCH OR NOT INKBAND_BUILD_TESTS OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  set(test_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}} ${INKBAND_TEST_CODE_FLAGS}")
  string(REGEX MATCHALL "(^| )-O[^ ]*" levels "${test_flags}")
  if(NOT levels)
    return()
  endif()
  list(GET levels -1 level)
  string(STRIP "${level}" level)
  if(NOT level STREQUAL "-O0")
    return()
  endif()
  # The cross builds compile GoogleTest themselves (target gtest); native
  # builds take Debian's, whose imported targets are seen only where
  # find_package ran.
  if(TARGET gtest)
    set(gtest gtest)
  else()
    find_package(GTest QUIET)
    if(NOT TARGET GTest::gtest)
      return()
    endif()
    set(gtest GTest::gtest)
  endif()
  _inkband_collect_targets(${PROJECT_SOURCE_DIR} all_targets)
  set(test_programs)
  foreach(target IN LISTS all_targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY)$")
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    if(NOT links)
      continue()
    endif()
    if(NOT "inkband_test_code" IN_LIST links AND NOT "inkband_test_support" IN_LIST links)
      continue()
    endif()
    if(NOT links MATCHES "(^|;)(GTest::gtest|GTest::gtest_main|gtest|gtest_main|inkband_test_support)(;|$)")
      continue()
    endif()
    list(APPEND test_programs ${target})
  endforeach()
  if(NOT test_programs)
    return()
  endif()

  # The header's own target: the flags every test program shares.
  set(stub ${CMAKE_BINARY_DIR}/inkband_test_pch.cpp)
  file(CONFIGURE OUTPUT ${stub} CONTENT "// The precompiled GoogleTest header's own object.\n")
  add_library(inkband_test_pch OBJECT ${stub})
  target_link_libraries(inkband_test_pch PRIVATE ${gtest} inkband_warnings inkband_sanitizers inkband_test_code)
  target_precompile_headers(inkband_test_pch PRIVATE <gtest/gtest.h>)

  foreach(target IN LISTS test_programs)
    target_precompile_headers(${target} REUSE_FROM inkband_test_pch)
    # A header that can't be used is a warning, never an error: the file
    # then reads gtest.h as text, as it always has.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-error=invalid-pch>)
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      get_source_file_property(options ${source} DIRECTORY ${dir} COMPILE_OPTIONS)
      if(options)
        set_property(SOURCE ${source} DIRECTORY ${dir} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endforeach()
endfunction()
