# Pixels in: paper sizes and page geometry, the PNM/PAM reader, and the
# libvips and Ghostscript adapters (Linux).
#
# Where libvips is found (pkg-config `vips`, Linux only) PNG, JPEG, TIFF and
# WebP go through it and PDF through a Ghostscript process; elsewhere PNG is
# read by stb (header-only, Debian's libstb-dev).
list(APPEND INKBAND_RENDER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/paper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pnm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/document.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/convert_row.cpp)

set(INKBAND_RENDER_SYSTEM_INPUTS OFF)
if(NOT WIN32)
  find_package(PkgConfig)
  if(PkgConfig_FOUND)
    pkg_check_modules(INKBAND_VIPS IMPORTED_TARGET vips>=8.14)
  endif()
  if(INKBAND_VIPS_FOUND)
    set(INKBAND_RENDER_SYSTEM_INPUTS ON)
  endif()
endif()

if(INKBAND_RENDER_SYSTEM_INPUTS)
  list(APPEND INKBAND_RENDER_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/vips_input.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pdf_input.cpp)
else()
  find_path(INKBAND_RENDER_STB_INCLUDE stb_image.h PATHS /usr/include/stb NO_CMAKE_FIND_ROOT_PATH)
  if(NOT INKBAND_RENDER_STB_INCLUDE)
    message(FATAL_ERROR "The render library needs libvips (Linux) or the stb headers: apt-get install libvips-dev libstb-dev")
  endif()
  list(APPEND INKBAND_RENDER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/png_builtin.cpp)
endif()

function(inkband_render_input_setup)
  if(INKBAND_RENDER_SYSTEM_INPUTS)
    target_compile_definitions(inkband_render PRIVATE INKBAND_RENDER_SYSTEM_INPUTS)
    target_link_libraries(inkband_render PRIVATE PkgConfig::INKBAND_VIPS)
  else()
    target_include_directories(inkband_render SYSTEM PRIVATE ${INKBAND_RENDER_STB_INCLUDE})
  endif()
  # The per-pixel loops (sample conversion, scaling) are optimised in every
  # configuration, as the tool's are: a sanitizer build would otherwise take
  # seconds a page.
  set_source_files_properties(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/pnm.cpp
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/page_rows.cpp PROPERTIES COMPILE_OPTIONS "-O2")

  if(INKBAND_BUILD_TESTS AND NOT WIN32)
    find_package(GTest REQUIRED)
    include(GoogleTest)
    set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tests)
    if(INKBAND_BUILD_TEST_SUITES)
    add_executable(inkband_render_input_tests
      ${dir}/input_test_support.cpp
      ${dir}/input_geometry_test.cpp
      ${dir}/input_pnm_test.cpp
      ${dir}/input_page_rows_test.cpp
      ${dir}/input_temp_file_test.cpp)
    if(INKBAND_RENDER_SYSTEM_INPUTS)
      target_sources(inkband_render_input_tests PRIVATE ${dir}/input_vips_test.cpp)
      find_package(ZLIB REQUIRED)
      target_link_libraries(inkband_render_input_tests PRIVATE PkgConfig::INKBAND_VIPS ZLIB::ZLIB)
    endif()
    target_include_directories(inkband_render_input_tests PRIVATE ${dir} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.. ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(inkband_render_input_tests PRIVATE inkband_render inkband_simd inkband_temp_file GTest::gtest_main GTest::gtest
      inkband_warnings inkband_sanitizers inkband_test_code)
    # The pages rendered on several threads (the rows made beside the job's
    # threads) also carry the label "threads", for the tsan preset.
    set(threaded RenderPage.ThreadsAndVectorLevelsWriteTheSameStream RenderPage.APictureAtItsOwnSizeIsItsRowsInPlace)
    list(JOIN threaded ":" filter)
    gtest_discover_tests(inkband_render_input_tests TEST_FILTER "-${filter}" PROPERTIES LABELS "render" TIMEOUT 300)
    foreach(name IN LISTS threaded)
      add_test(NAME ${name} COMMAND inkband_render_input_tests --gtest_filter=${name} --gtest_brief=1)
      set_tests_properties(${name} PROPERTIES LABELS "render;threads" TIMEOUT 300)
    endforeach()
    endif()
    # PDF goes through Ghostscript: its tests run in the print-path stage.
    if(INKBAND_RENDER_SYSTEM_INPUTS)
      add_executable(inkband_render_pdf_tests ${dir}/input_test_support.cpp ${dir}/input_pdf_test.cpp)
      target_include_directories(inkband_render_pdf_tests PRIVATE ${dir} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.. ${PROJECT_SOURCE_DIR}/tests)
      target_link_libraries(inkband_render_pdf_tests PRIVATE inkband_render inkband_reader GTest::gtest_main GTest::gtest
        inkband_warnings inkband_sanitizers inkband_test_code)
      gtest_discover_tests(inkband_render_pdf_tests PROPERTIES LABELS "print-path" TIMEOUT 300)
    endif()
  endif()
endfunction()
list(APPEND INKBAND_RENDER_SETUP inkband_render_input_setup)
