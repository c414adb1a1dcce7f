# The module's build recipe, in one place: every library made from the
# module's sources comes from inkband_add_module.
#
#   inkband_add_module(<name> VARIANT shipped|testseam|fuzz)
#
#   shipped   the library callers load: inkband.dll (32-bit), inkband64.dll
#             (64-bit) or libinkband.so; the .def file alone fixes the
#             Windows export names and ordinals, fourteen of them.
#   testseam  a static library of the same sources with the allocation and
#             SIMD-level seams, for tests, benchmarks and fuzz replays that
#             reach inside the module (on Windows without the DLL's entry
#             function, for the Wine runs of the fast-path tests).
#   fuzz      the test-seam library instrumented for libFuzzer (clang).
#
# The sanitizers are a property of the whole build, not of a variant:
# INKBAND_SANITIZER is "address" (AddressSanitizer and UBSan, what
# INKBAND_SANITIZE=ON has always meant), "thread" (ThreadSanitizer) or
# empty; every variant, and every test program, takes it through the
# inkband_sanitizers interface target.
#
# Also defined here: inkband_format (the format's facts, header-only),
# inkband_simd (the vector levels and their seam, header-only),
# inkband_mode_table (the print-mode table), inkband_warnings and
# inkband_test_code.

# --- The module's sources, listed per subsystem -----------------------------
# The print-mode table is not among them: it is the library
# inkband_mode_table below, which every variant links.
set(INKBAND_SOURCES
  src/platform/heap.cpp src/platform/dll_entry.cpp
  src/context/chunk.cpp src/context/lifecycle.cpp src/context/list.cpp
  src/mode/settings.cpp src/mode/planes.cpp
  src/raster/scan.cpp src/raster/span.cpp src/raster/base3.cpp src/raster/intake.cpp src/raster/split.cpp
  src/raster/contract.cpp
  src/command/writers.cpp src/command/packbits.cpp
  src/engine/band.cpp src/engine/produce.cpp src/engine/flush.cpp src/engine/page_setup.cpp
  src/api/exports.cpp)
list(TRANSFORM INKBAND_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)

# --- Shared interface targets -----------------------------------------------

# The stream's and the settings' facts, header-only: for the module, its
# tests, benchmarks and fuzz models, and any reader or tool that speaks the
# format. It adds its own folder and the public header, nothing else of src/.
add_library(inkband_format INTERFACE)
target_include_directories(inkband_format INTERFACE ${PROJECT_SOURCE_DIR}/src/format ${PROJECT_SOURCE_DIR}/include)

# The processor's vector levels, the one level seam of the tests, and the
# vector types of the kernels (src/platform/cpu.h, vectors.h, words.h),
# header-only: the render library's lane choice and every test, benchmark
# and fuzzer that sets the level. It adds that one folder.
add_library(inkband_simd INTERFACE)
target_include_directories(inkband_simd INTERFACE ${PROJECT_SOURCE_DIR}/src/platform)

# Warnings and flags shared by every target of the project.
add_library(inkband_warnings INTERFACE)
target_compile_options(inkband_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion
  $<$<BOOL:${INKBAND_WERROR}>:-Werror>)

if(INKBAND_SANITIZE AND INKBAND_SANITIZER STREQUAL "")
  set(INKBAND_SANITIZER address)
endif()
add_library(inkband_sanitizers INTERFACE)
if(INKBAND_SANITIZER STREQUAL "address")
  # GCC 12 reports uninitialised members inside the standard library's
  # <functional> and <regex> once the sanitizers instrument optimised code;
  # those reports are false, so that one warning is off in these builds.
  target_compile_options(inkband_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
    $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  target_link_options(inkband_sanitizers INTERFACE -fsanitize=address,undefined)
elseif(INKBAND_SANITIZER STREQUAL "thread")
  target_compile_options(inkband_sanitizers INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(inkband_sanitizers INTERFACE -fsanitize=thread)
elseif(NOT INKBAND_SANITIZER STREQUAL "")
  message(FATAL_ERROR "INKBAND_SANITIZER: address, thread or empty, not \"${INKBAND_SANITIZER}\"")
endif()

# Coverage (preset "coverage"): the test-seam library and the test programs
# count their lines for gcovr; the shipped library is left as it is.
add_library(inkband_coverage INTERFACE)
if(INKBAND_COVERAGE)
  target_compile_options(inkband_coverage INTERFACE --coverage -fprofile-update=atomic)
  target_link_options(inkband_coverage INTERFACE --coverage)
endif()

# Test programs and their helpers can be compiled with flags of their own:
# the sanitizer and Windows test presets build them unoptimised or lightly
# optimised, which takes a fraction of the time, while the module's sources
# keep the build type's optimisation.
add_library(inkband_test_code INTERFACE)
target_compile_options(inkband_test_code INTERFACE ${INKBAND_TEST_CODE_FLAGS})
target_link_libraries(inkband_test_code INTERFACE inkband_coverage)

# The print-mode table (src/mode/mode_table.h): data and the lookups of a
# key, nothing of the module's contexts. Compiled once, linked by every
# variant of the module and by the render library. Its symbols stay hidden
# in the shipped library, as when it was one of the module's sources; in
# coverage builds its lines are counted with the test-seam library's.
add_library(inkband_mode_table STATIC ${PROJECT_SOURCE_DIR}/src/mode/table.cpp)
target_include_directories(inkband_mode_table PUBLIC ${PROJECT_SOURCE_DIR}/src/mode)
target_link_libraries(inkband_mode_table PUBLIC inkband_format PRIVATE inkband_warnings inkband_sanitizers)
target_compile_options(inkband_mode_table PRIVATE -fno-exceptions -fno-rtti)
set_target_properties(inkband_mode_table PROPERTIES POSITION_INDEPENDENT_CODE ON)
if(NOT WIN32)
  set_target_properties(inkband_mode_table PROPERTIES C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endif()
if(INKBAND_COVERAGE)
  target_compile_options(inkband_mode_table PRIVATE --coverage -fprofile-update=atomic)
  target_link_options(inkband_mode_table INTERFACE --coverage)
endif()

# --- The variants -------------------------------------------------------------

# Compile settings every variant shares: no exceptions or RTTI cross the C
# ABI, the public header for callers, the sources' own tree privately.
function(inkband_module_settings target)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/include
                                       PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  target_link_libraries(${target} PRIVATE inkband_mode_table inkband_warnings inkband_sanitizers PUBLIC inkband_format)
endfunction()

function(inkband_shipped_library name)
  add_library(${name} SHARED ${INKBAND_SOURCES})
  inkband_module_settings(${name})
  # Optimised builds of the shipped library are optimised across its files:
  # the producing call's small steps (lifecycle lookups, span scans, line
  # records) are then inlined into it.
  include(CheckIPOSupported)
  check_ipo_supported(RESULT ipo LANGUAGES CXX)
  if(ipo)
    set_target_properties(${name} PROPERTIES INTERPROCEDURAL_OPTIMIZATION_RELEASE ON
      INTERPROCEDURAL_OPTIMIZATION_RELWITHDEBINFO ON)
  endif()
  target_compile_definitions(${name} PRIVATE INKBAND_BUILDING)
  if(WIN32)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      set(def ${PROJECT_SOURCE_DIR}/src/inkband.def)
      set(dll inkband)
    else()
      set(def ${PROJECT_SOURCE_DIR}/src/inkband64.def)
      set(dll inkband64)
    endif()
    set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${dll})
    # The .def file alone fixes names and ordinals. Everything static, so the
    # DLL imports only KERNEL32.dll and msvcrt.dll.
    target_link_options(${name} PRIVATE ${def} -static -static-libgcc -static-libstdc++
      -Wl,--dynamicbase -Wl,--nxcompat -Wl,--enable-stdcall-fixup)
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${def})
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      # Callers of __stdcall functions reference the decorated names (Name@N).
      # The import library maps each of them to the undecorated export, so it
      # is made from the decorated side of the .def file with --kill-at.
      file(STRINGS ${def} def_lines REGEX "=")
      set(import_def "LIBRARY inkband.dll\nEXPORTS\n")
      foreach(line IN LISTS def_lines)
        string(REGEX REPLACE "^.*= *([A-Za-z]+@[0-9]+) *(@[0-9]+).*$" "  \\1 \\2" entry "${line}")
        string(APPEND import_def "${entry}\n")
      endforeach()
      file(WRITE ${CMAKE_BINARY_DIR}/inkband_import.def "${import_def}")
      find_program(INKBAND_DLLTOOL NAMES i686-w64-mingw32-dlltool REQUIRED)
      add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${INKBAND_DLLTOOL} -k -d ${CMAKE_BINARY_DIR}/inkband_import.def
                -l $<TARGET_LINKER_FILE:${name}>
        COMMENT "Import library for the undecorated __stdcall exports")
    endif()
  else()
    set_target_properties(${name} PROPERTIES C_VISIBILITY_PRESET hidden
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

function(inkband_testseam_library name)
  set(sources ${INKBAND_SOURCES})
  # A static library has no entry function: the DLL's is left out.
  list(FILTER sources EXCLUDE REGEX "dll_entry")
  add_library(${name} STATIC ${sources})
  inkband_module_settings(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${name} PUBLIC INKBAND_ALLOC_SEAM INKBAND_STATIC)
  target_link_libraries(${name} PRIVATE inkband_coverage)
endfunction()

function(inkband_add_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "VARIANT" "")
  if(arg_VARIANT STREQUAL "shipped")
    inkband_shipped_library(${name})
  elseif(arg_VARIANT STREQUAL "testseam")
    inkband_testseam_library(${name})
  elseif(arg_VARIANT STREQUAL "fuzz")
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      message(FATAL_ERROR "the fuzz variant needs clang (preset \"fuzz\")")
    endif()
    inkband_testseam_library(${name})
    # Instrumented for coverage-guided search, sanitized, seams on.
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link,address,undefined
      -fno-sanitize-recover=all -fno-omit-frame-pointer)
  else()
    message(FATAL_ERROR "inkband_add_module(${name}): VARIANT shipped, testseam or fuzz")
  endif()
endfunction()
