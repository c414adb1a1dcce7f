# The Windows kit, made by CPack ZIP in the cross builds. One build gives the
# files of its architecture:
#
#   x86/ or x64/   inkband.dll / inkband64.dll, the MinGW import library
#                  (libinkband.dll.a / libinkband64.dll.a), the MSVC import
#                  library (inkband.lib / inkband64.lib), the DLL's .def file,
#                  and inkband.exe
#   include/       inkband/output.h
#   README.txt, LICENSE.txt
#
# `scripts/package.sh --windows` makes one zip of both architectures: CPack
# installs the win32 and the win64 build into one tree.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(INKBAND_KIT_ARCH x86)
  set(_inkband_dlltool_machine i386)
  # The 32-bit import library maps the decorated __stdcall names callers use
  # (Name@N) to the undecorated exports, as the MinGW one does.
  # (Written by the module's build for the MinGW import library.)
  set(_inkband_import_def ${CMAKE_BINARY_DIR}/inkband_import.def)
  if(NOT EXISTS ${_inkband_import_def})
    message(FATAL_ERROR "No ${_inkband_import_def} for the 32-bit import libraries")
  endif()
  set(_inkband_kill_at -k)
else()
  set(INKBAND_KIT_ARCH x64)
  set(_inkband_dlltool_machine i386:x86-64)
  set(_inkband_import_def ${INKBAND_KIT_DEF})
  set(_inkband_kill_at)
endif()

# The import library for MSVC's linker, made from the .def file.
find_program(INKBAND_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14)
if(INKBAND_LLVM_DLLTOOL)
  set(INKBAND_MSVC_IMPORT_LIB ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/${INKBAND_KIT_DLL_NAME}.lib)
  add_custom_command(OUTPUT ${INKBAND_MSVC_IMPORT_LIB}
    COMMAND ${INKBAND_LLVM_DLLTOOL} -m ${_inkband_dlltool_machine} ${_inkband_kill_at}
            -D ${INKBAND_KIT_DLL_NAME}.dll -d ${_inkband_import_def} -l ${INKBAND_MSVC_IMPORT_LIB}
    DEPENDS ${_inkband_import_def}
    COMMENT "MSVC import library ${INKBAND_KIT_DLL_NAME}.lib")
  add_custom_target(inkband_msvc_import_lib ALL DEPENDS ${INKBAND_MSVC_IMPORT_LIB})
  install(FILES ${INKBAND_MSVC_IMPORT_LIB} DESTINATION ${INKBAND_KIT_ARCH})
else()
  message(WARNING "llvm-dlltool not found: the Windows kit has no MSVC import library (apt-get install llvm)")
endif()

install(TARGETS inkband RUNTIME DESTINATION ${INKBAND_KIT_ARCH} ARCHIVE DESTINATION ${INKBAND_KIT_ARCH})
install(FILES ${INKBAND_KIT_DEF} DESTINATION ${INKBAND_KIT_ARCH})
if(TARGET inkband_tool)
  install(TARGETS inkband_tool RUNTIME DESTINATION ${INKBAND_KIT_ARCH})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/include/inkband/output.h DESTINATION include/inkband)
configure_file(${CMAKE_CURRENT_LIST_DIR}/README.txt.in ${CMAKE_BINARY_DIR}/kit/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/kit/LICENSE.txt COPYONLY)
install(FILES ${CMAKE_BINARY_DIR}/kit/README.txt ${CMAKE_BINARY_DIR}/kit/LICENSE.txt DESTINATION .)

# A consumer built with the MSVC toolchain's conventions (clang for the
# *-pc-windows-msvc target, linked by lld-link against the .lib), run under
# Wine: it shows the MSVC import library resolves every export it calls.
find_program(INKBAND_CLANG clang)
find_program(INKBAND_LLD_LINK lld-link)
if(INKBAND_BUILD_TESTS AND INKBAND_LLVM_DLLTOOL AND INKBAND_CLANG AND INKBAND_LLD_LINK)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/msvc ${CMAKE_BINARY_DIR}/kit/msvc)
endif()

# The DLL as the loader sees it: the .def file's fourteen exports at their
# ordinals, no imports beyond KERNEL32.dll and msvcrt.dll, the version
# resource with this version.
if(INKBAND_BUILD_TESTS)
  # A path, not an imported target: the test runs natively, not under Wine.
  find_program(INKBAND_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  add_test(NAME windows_dll_exports_imports_version
    COMMAND ${INKBAND_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/check_dll.py $<TARGET_FILE:inkband>
            --def ${INKBAND_KIT_DEF} --version ${PROJECT_VERSION} --objdump ${CMAKE_OBJDUMP})
  set_tests_properties(windows_dll_exports_imports_version PROPERTIES LABELS "kit")
endif()

if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME inkband)
set(CPACK_PACKAGE_VENDOR "The inkband developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME inkband-${PROJECT_VERSION}-windows-${INKBAND_KIT_ARCH})
set(CPACK_OUTPUT_FILE_PREFIX packages)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES OFF)
include(CPack)
