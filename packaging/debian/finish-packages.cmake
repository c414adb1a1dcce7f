# Run by CPack after it built the Debian packages (CPACK_POST_BUILD_SCRIPTS).
# What CPack does not do as Debian's own tools do:
#   - manual pages are installed as they are: in a package they are
#     compressed (gzip -9n);
#   - its strip leaves the compiler's .comment and .note sections in the
#     programs and libraries: they are taken out (the build id stays);
#   - it writes postinst and postrm scripts that call ldconfig for the
#     shared library's package: that package runs ldconfig through its
#     trigger instead, and the two scripts go.
#   - a lintian override says why a first version closes no bug: these
#     packages are not uploads to Debian, so no bug report asks for them.
# Each package is unpacked, changed, its md5sums written again, and put
# together again with dpkg-deb.
find_program(OBJCOPY objcopy REQUIRED)
find_program(GZIP gzip REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${package}" NAME)
  if(NOT name MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)

  file(STRINGS "${tree}/DEBIAN/control" control REGEX "^Package: ")
  string(REGEX REPLACE "^Package: *" "" package_name "${control}")
  file(WRITE "${tree}/usr/share/lintian/overrides/${package_name}"
    "# Built by the project, not uploaded to Debian: no bug report asks for it.\n"
    "${package_name}: initial-upload-closes-no-bugs\n")

  file(GLOB_RECURSE pages LIST_DIRECTORIES false "${tree}/usr/share/man/*")
  foreach(page IN LISTS pages)
    if(NOT IS_SYMLINK "${page}" AND NOT page MATCHES "\\.gz$")
      execute_process(COMMAND ${GZIP} -9 -n -f "${page}" COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endforeach()

  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/*")
  list(FILTER files EXCLUDE REGEX "^DEBIAN/")
  set(md5sums "")
  foreach(file IN LISTS files)
    if(IS_SYMLINK "${tree}/${file}")
      continue()
    endif()
    file(READ "${tree}/${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      execute_process(COMMAND ${OBJCOPY} --remove-section=.comment --remove-section=.note "${tree}/${file}"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()
    file(MD5 "${tree}/${file}" sum)
    string(APPEND md5sums "${sum}  ${file}\n")
  endforeach()
  file(WRITE "${tree}/DEBIAN/md5sums" "${md5sums}")

  if(name MATCHES "^libinkband[0-9]+_")
    if(NOT EXISTS "${tree}/DEBIAN/triggers")
      message(FATAL_ERROR "${name}: no ldconfig trigger in the package")
    endif()
    file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  endif()
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b "${tree}" "${package}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
