# Run by CPack on its staging tree before it builds the Debian packages, to
# do what Debian's helpers do: what Debian wants compressed is compressed
# (gzip -9n, as dh_compress does: the changelogs and every manual page), and
# programs and libraries are stripped as dh_strip strips them: the symbol
# tables and the .comment and .note sections go, static libraries lose their
# debugging information and keep their symbols, archives are made
# deterministic.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

find_program(GZIP gzip REQUIRED)
find_program(STRIP strip REQUIRED)
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
file(GLOB_RECURSE files LIST_DIRECTORIES false "${root}/*")
foreach(file IN LISTS files)
  if(file MATCHES "/share/man/.*[^z]$|/share/doc/[^/]+/changelog$" AND NOT IS_SYMLINK "${file}")
    execute_process(COMMAND "${GZIP}" -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()

set(sections --remove-section=.comment --remove-section=.note)
file(GLOB_RECURSE files LIST_DIRECTORIES false "${root}/*")
foreach(file IN LISTS files)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  if(file MATCHES "\\.a$")
    execute_process(COMMAND "${STRIP}" --strip-debug ${sections} --enable-deterministic-archives "${file}"
                    COMMAND_ERROR_IS_FATAL ANY)
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  if(file MATCHES "\\.so(\\.[0-9.]+)?$")
    execute_process(COMMAND "${STRIP}" --strip-unneeded ${sections} "${file}" COMMAND_ERROR_IS_FATAL ANY)
  else()
    execute_process(COMMAND "${STRIP}" ${sections} "${file}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
