# Run at install time (install(CODE)): writes inkband.pc for the prefix the
# files are being installed to and installs it. The caller sets the template,
# the output file, the library and include directories (relative to the
# prefix unless absolute), the description and the version.
set(prefix "${CMAKE_INSTALL_PREFIX}")
foreach(kind libdir includedir)
  if(IS_ABSOLUTE "${_inkband_${kind}}")
    set(${kind} "${_inkband_${kind}}")
  else()
    set(${kind} "\${prefix}/${_inkband_${kind}}")
  endif()
endforeach()
configure_file("${_inkband_pc_template}" "${_inkband_pc_file}" @ONLY)
if(IS_ABSOLUTE "${_inkband_libdir}")
  set(_inkband_pc_dir "${_inkband_libdir}/pkgconfig")
else()
  set(_inkband_pc_dir "${CMAKE_INSTALL_PREFIX}/${_inkband_libdir}/pkgconfig")
endif()
file(INSTALL DESTINATION "${_inkband_pc_dir}" TYPE FILE FILES "${_inkband_pc_file}")
