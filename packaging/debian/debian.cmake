# Debian packages made by CPack from this build (scripts/package.sh runs
# `cpack -G DEB`): one package per install component, dependencies on
# shared libraries found by dpkg-shlibdeps, dependencies between the
# packages from the components' dependencies (same version).
#
# The print path's parts install with their own components; each becomes a
# package once its install rules exist. They can add Debian dependencies
# that no shared library shows (a program they run, for example) with
#   set_property(GLOBAL APPEND PROPERTY INKBAND_DEBIAN_DEPENDS_<component> "pkg (>= x)")
set(INKBAND_MAINTAINER "inkband developers <inkband@users.noreply.invalid>" CACHE STRING
  "Maintainer named in the Debian packages")
set(INKBAND_DEBIAN_RELEASE 1)
set(INKBAND_DEBIAN_VERSION ${PROJECT_VERSION}-${INKBAND_DEBIAN_RELEASE})

# name | section | synopsis | extended description | component dependencies
# | other packages it needs | packages it recommends. The render library
# reads PDF by running Ghostscript's gs, which no shared library shows: the
# printer application needs it for PDF jobs, the tool for PDF input.
set(INKBAND_DEB_libinkband1 libs
  "output module of an inkjet printer driver"
  "Turns raster lines, already reduced to a few ink levels per pixel, into\nthe printer's command stream: the inked span of every line, compressed line\nrecords, raster blocks of eight-line bands and skip commands for blank\nbands. The module does no input or output of its own.\n\nThis package contains the shared library."
  "")
set(INKBAND_DEB_libinkband-dev libdevel
  "output module of an inkjet printer driver - development files"
  "Turns raster lines, already reduced to a few ink levels per pixel, into\nthe printer's command stream.\n\nThis package contains the C header, the pkg-config file and the CMake\npackage (find_package(inkband), target inkband::inkband)."
  "libinkband1")
set(INKBAND_DEB_inkband graphics
  "encode pictures into printer streams and check them"
  "The inkband tool encodes images (or an embedded sample page) into the\nprinter's command stream through the output module, decodes streams back\ninto pictures, checks their structure and lists the print modes."
  "libinkband1" "" "ghostscript")
set(INKBAND_DEB_printer-driver-inkband text
  "printer driver for CUPS built on the inkband output module"
  "A CUPS filter and its PPD: pages from the print system are rendered into\nthe printer's inks and encoded into its command stream by the output\nmodule."
  "libinkband1")
set(INKBAND_DEB_inkband-printer-app net
  "printer application built on the inkband output module"
  "An IPP printer application: it offers the printer on the network, takes\njobs in common document formats and prints them through the output module."
  "libinkband1" "ghostscript, adduser" "")
set(INKBAND_DEB_KNOWN libinkband1 libinkband-dev inkband printer-driver-inkband inkband-printer-app)

# Every package carries its copyright file and changelog.
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${CMAKE_BINARY_DIR}/debian/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
find_program(INKBAND_GZIP gzip REQUIRED)
execute_process(COMMAND ${INKBAND_GZIP} -9 -n -c ${CMAKE_BINARY_DIR}/debian/changelog
  OUTPUT_FILE ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz COMMAND_ERROR_IS_FATAL ANY)

get_cmake_property(_inkband_components COMPONENTS)
set(INKBAND_DEB_COMPONENTS)
foreach(component IN LISTS _inkband_components)
  if(component IN_LIST INKBAND_DEB_KNOWN)
    list(APPEND INKBAND_DEB_COMPONENTS ${component})
  else()
    message(WARNING "Install component '${component}' has no Debian package; its files are not packaged")
  endif()
endforeach()

foreach(component IN LISTS INKBAND_DEB_COMPONENTS)
  install(FILES ${CMAKE_BINARY_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${component} COMPONENT ${component})
endforeach()

if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

set(CPACK_PACKAGE_NAME inkband)
set(CPACK_PACKAGE_VENDOR "The inkband developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${INKBAND_MAINTAINER}")
# Each package's description starts with its own synopsis; an empty summary
# keeps CPack from putting the project's in front of it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_OUTPUT_FILE_PREFIX packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${INKBAND_DEB_COMPONENTS})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${INKBAND_DEBIAN_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${INKBAND_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs' own library is found in this build, not on the system; the
# package dependency on it comes from the component dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# The library's package: the symbols file lists the fourteen exports (the
# same names as the Windows DLLs' .def file), and a trigger runs ldconfig.
# CPack also writes postinst and postrm scripts that call ldconfig
# themselves; the trigger does that job, so finish-packages.cmake takes
# them out of the built package (and strips what CPack's strip leaves).
file(STRINGS ${PROJECT_SOURCE_DIR}/src/inkband64.def _inkband_exports REGEX "^  [A-Za-z]+ @[0-9]+")
set(_inkband_symbols "libinkband.so.${PROJECT_VERSION_MAJOR} libinkband1 #MINVER#\n* Build-Depends-Package: libinkband-dev\n")
foreach(line IN LISTS _inkband_exports)
  string(REGEX REPLACE "^  ([A-Za-z]+) .*$" "\\1" name "${line}")
  string(APPEND _inkband_symbols " ${name}@Base 1.0.0\n")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/debian/libinkband1/symbols "${_inkband_symbols}")
file(WRITE ${CMAKE_BINARY_DIR}/debian/libinkband1/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBINKBAND1_PACKAGE_CONTROL_EXTRA
  ${CMAKE_BINARY_DIR}/debian/libinkband1/symbols ${CMAKE_BINARY_DIR}/debian/libinkband1/triggers)
set(CPACK_DEBIAN_LIBINKBAND1_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/finish-packages.cmake)
# The printer application's service user, its state and spool folders.
set(CPACK_DEBIAN_INKBAND-PRINTER-APP_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/inkband-printer-app/postinst
  ${CMAKE_CURRENT_LIST_DIR}/inkband-printer-app/postrm)
set(CPACK_DEBIAN_INKBAND-PRINTER-APP_PACKAGE_CONTROL_STRICT_PERMISSION ON)

foreach(component IN LISTS INKBAND_DEB_COMPONENTS)
  string(TOUPPER ${component} upper)
  list(GET INKBAND_DEB_${component} 0 section)
  list(GET INKBAND_DEB_${component} 1 synopsis)
  list(GET INKBAND_DEB_${component} 2 description)
  list(GET INKBAND_DEB_${component} 3 depends)
  set(needs)
  set(recommends)
  list(LENGTH INKBAND_DEB_${component} fields)
  if(fields GREATER 5)
    list(GET INKBAND_DEB_${component} 4 needs)
    list(GET INKBAND_DEB_${component} 5 recommends)
  endif()
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${component})
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section})
  set(CPACK_DEBIAN_${upper}_DESCRIPTION "${synopsis}\n${description}")
  set(CPACK_COMPONENT_${upper}_DEPENDS ${depends})
  get_property(extra GLOBAL PROPERTY INKBAND_DEBIAN_DEPENDS_${component})
  list(APPEND needs ${extra})
  if(needs)
    list(JOIN needs ", " needs)
    set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${needs}")
  endif()
  if(recommends)
    set(CPACK_DEBIAN_${upper}_PACKAGE_RECOMMENDS "${recommends}")
  endif()
endforeach()

include(CPack)
