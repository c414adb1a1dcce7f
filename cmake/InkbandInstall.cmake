# Install rules and packages.
#
# Linux: the shared library with a versioned soname, the public header,
# inkband.pc, the CMake package (inkband::inkband), the tool, and the parts
# of the print path that install themselves (the CUPS filter, the printer
# application); CPack turns the components into Debian packages:
#
#   libinkband1             libinkband.so.1 and libinkband.so.1.x.y
#   libinkband-dev          header, libinkband.so, inkband.pc, CMake files
#   inkband                 the command-line tool and its manual pages
#   printer-driver-inkband  the CUPS filter and its PPD (filter/)
#   inkband-printer-app     the printer application (printer-app/)
#
# Windows (the cross builds): the Windows kit, a zip made by CPack, with the
# DLL, its import libraries for MinGW (.a) and MSVC (.lib), the .def file and
# the tool in x86/ or x64/, the header in include/, and a README.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(INKBAND_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

add_library(inkband::inkband ALIAS inkband)

# Consumers of the installed package find the header where it is installed;
# paths into this source or build tree hold only while building here.
get_target_property(_inkband_include_dirs inkband INTERFACE_INCLUDE_DIRECTORIES)
set(_inkband_interface_dirs)
foreach(dir IN LISTS _inkband_include_dirs)
  if(dir MATCHES "^\\$<")
    list(APPEND _inkband_interface_dirs "${dir}")
  else()
    list(APPEND _inkband_interface_dirs "$<BUILD_INTERFACE:${dir}>")
  endif()
endforeach()
set_property(TARGET inkband PROPERTY INTERFACE_INCLUDE_DIRECTORIES ${_inkband_interface_dirs})
# Likewise the project's own interface targets the library hands on to its
# users here (format facts, flags): the installed package has none of them.
get_target_property(_inkband_interface_links inkband INTERFACE_LINK_LIBRARIES)
if(_inkband_interface_links)
  set(_inkband_links)
  foreach(item IN LISTS _inkband_interface_links)
    set(imported TRUE)
    if(TARGET ${item})
      get_target_property(imported ${item} IMPORTED)
    endif()
    if(imported)
      list(APPEND _inkband_links "${item}")
    else()
      list(APPEND _inkband_links "$<BUILD_INTERFACE:${item}>")
    endif()
  endforeach()
  set_property(TARGET inkband PROPERTY INTERFACE_LINK_LIBRARIES ${_inkband_links})
endif()

if(WIN32)
  # The DLL's name and its .def file, as the module's build names them.
  get_target_property(INKBAND_KIT_DLL_NAME inkband OUTPUT_NAME)
  set(INKBAND_KIT_DEF ${PROJECT_SOURCE_DIR}/src/${INKBAND_KIT_DLL_NAME}.def)
  if(NOT EXISTS ${INKBAND_KIT_DEF})
    message(FATAL_ERROR "The DLL ${INKBAND_KIT_DLL_NAME}.dll has no .def file at ${INKBAND_KIT_DEF}")
  endif()
  # The version resource of inkband.dll / inkband64.dll. A resource adds no
  # import and no export.
  enable_language(RC)
  set(INKBAND_RC_FILE_NAME "${INKBAND_KIT_DLL_NAME}.dll")
  configure_file(${INKBAND_PACKAGING_DIR}/windows/inkband.rc.in ${CMAKE_CURRENT_BINARY_DIR}/inkband.rc @ONLY)
  target_sources(inkband PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/inkband.rc)
else()
  # libinkband.so.1 -> libinkband.so.1.0.0; libinkband.so for the linker.
  set_target_properties(inkband PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

if(NOT INKBAND_INSTALL)
  return()
endif()

if(WIN32)
  include(${INKBAND_PACKAGING_DIR}/windows/kit.cmake)
  return()
endif()

# --- Linux ------------------------------------------------------------------

install(TARGETS inkband EXPORT inkbandTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libinkband1 NAMELINK_COMPONENT libinkband-dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libinkband-dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT libinkband1
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/inkband/output.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/inkband COMPONENT libinkband-dev)

# The CMake package: find_package(inkband) gives the target inkband::inkband.
set(INKBAND_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/inkband)
install(EXPORT inkbandTargets NAMESPACE inkband:: DESTINATION ${INKBAND_CMAKE_DIR}
  COMPONENT libinkband-dev)
configure_package_config_file(${INKBAND_PACKAGING_DIR}/inkbandConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/inkbandConfig.cmake INSTALL_DESTINATION ${INKBAND_CMAKE_DIR})
# Within a major version the ABI stays: a 1.x library serves every 1.y request.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/inkbandConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/inkbandConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/inkbandConfigVersion.cmake
  DESTINATION ${INKBAND_CMAKE_DIR} COMPONENT libinkband-dev)

# inkband.pc is written when it is installed, with the prefix it is installed
# to: `cmake --install --prefix DIR` and the packages get their own paths.
install(CODE "
  set(_inkband_pc_template \"${INKBAND_PACKAGING_DIR}/inkband.pc.in\")
  set(_inkband_pc_file \"${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/inkband.pc\")
  set(_inkband_libdir \"${CMAKE_INSTALL_LIBDIR}\")
  set(_inkband_includedir \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PROJECT_DESCRIPTION \"${PROJECT_DESCRIPTION}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  include(\"${INKBAND_PACKAGING_DIR}/pkgconfig.cmake\")
  " COMPONENT libinkband-dev)

# The tool finds the library relative to itself ($ORIGIN/../lib), wherever
# the tree is installed; a RUNPATH relative to $ORIGIN is also what Debian
# accepts in packages.
if(TARGET inkband_tool)
  file(RELATIVE_PATH _inkband_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(inkband_tool PROPERTIES INSTALL_RPATH "\$ORIGIN/${_inkband_bin_to_lib}")
  install(TARGETS inkband_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT inkband)
endif()

# The installed tree as a consumer uses it (prefix chosen at install time,
# pkg-config, find_package, the tool moved with its library). Sanitizer
# builds leave it out: a consumer's program would need the sanitizer's
# runtime to load their library.
if(INKBAND_BUILD_TESTS AND NOT INKBAND_SANITIZE AND "${INKBAND_SANITIZER}" STREQUAL "" AND PROJECT_IS_TOP_LEVEL)
  add_test(NAME install_tree_consumer
    COMMAND bash ${INKBAND_PACKAGING_DIR}/check_install.sh ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR}
            ${PROJECT_VERSION})
  set_tests_properties(install_tree_consumer PROPERTIES LABELS "install" TIMEOUT 120)
  # The tree taken into another project with add_subdirectory.
  add_test(NAME subproject_consumer
    COMMAND bash ${INKBAND_PACKAGING_DIR}/check_subproject.sh ${PROJECT_SOURCE_DIR})
  set_tests_properties(subproject_consumer PROPERTIES LABELS "install" TIMEOUT 300)
endif()

include(${INKBAND_PACKAGING_DIR}/debian/debian.cmake)
