# Run by CPack on its staging tree before it builds a Debian package: what
# Debian wants compressed is compressed (gzip -9n, as dh_compress does), the
# changelog and every manual page that the install rules put in.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

find_program(GZIP gzip REQUIRED)
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
file(GLOB_RECURSE pages LIST_DIRECTORIES false "${root}/*/share/man/*")
file(GLOB_RECURSE changelogs LIST_DIRECTORIES false "${root}/*/share/doc/vennick/changelog")
foreach(file IN LISTS pages changelogs)
  if(NOT file MATCHES "\\.gz$" AND NOT IS_SYMLINK "${file}")
    execute_process(COMMAND "${GZIP}" -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
