# The installed tree's pkg-config file, and the packages CPack makes of what
# the install rules install: a Debian package from a native build, a zip on
# Windows. Whatever any part of the tree installs goes in.

# pkg-config: beside the CMake package, for build systems other than CMake.
set(VENNICK_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(VENNICK_PC_DL "")
foreach(lib IN LISTS CMAKE_DL_LIBS)
  string(APPEND VENNICK_PC_DL " -l${lib}")
endforeach()
string(STRIP "${VENNICK_PC_DL}" VENNICK_PC_DL)
if(WIN32)
  # The zip is unpacked anywhere: the prefix is where the file lies.
  file(RELATIVE_PATH VENNICK_PC_PREFIX /prefix/${VENNICK_PC_DIR} /prefix)
  string(REGEX REPLACE "/$" "" VENNICK_PC_PREFIX "${VENNICK_PC_PREFIX}")
  set(VENNICK_PC_PREFIX "\${pcfiledir}/${VENNICK_PC_PREFIX}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/vennick.pc.in ${PROJECT_BINARY_DIR}/vennick.pc @ONLY)
else()
  # The prefix the tree is installed to, written when it is installed: a path
  # that pkg-config can compare with the system's own directories (and leave
  # out -I/usr/include), which one made of ${pcfiledir}/../.. is not.
  set(VENNICK_PC_PREFIX "@VENNICK_PC_PREFIX@")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/vennick.pc.in ${PROJECT_BINARY_DIR}/vennick.pc.in @ONLY)
  install(CODE "set(VENNICK_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${PROJECT_BINARY_DIR}/vennick.pc.in\" \"${PROJECT_BINARY_DIR}/vennick.pc\" @ONLY)")
endif()
install(FILES ${PROJECT_BINARY_DIR}/vennick.pc DESTINATION ${VENNICK_PC_DIR})

set(VENNICK_MAINTAINER "vennick developers <vennick@example.org>"
    CACHE STRING "The maintainer named in the packages: a name and an address")

# What Debian asks of every package's documentation; harmless elsewhere.
string(TIMESTAMP VENNICK_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME vennick)
set(CPACK_PACKAGE_VENDOR "the vennick developers")
set(CPACK_PACKAGE_CONTACT "${VENNICK_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Finger (RFC 1288) client, demo server and query component")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/packaging/deb_tidy.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_GENERATOR DEB)
endif()

# Debian: everything under /usr, the dependencies that dpkg-shlibdeps finds
# (the class-library packages beside the component packages are our own).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Installed with DESTDIR into the staging tree and the prefix /usr itself, so
# that what the install writes down (the pkg-config file) names /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VENNICK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${VENNICK_PACKAGE_DIR})
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "vennick is a finger(1)-style client built on TVennick, a non-visual component
that runs one Finger query over TCP in the manner of a Windows Sockets 1.1
program; vennick-fingerd is a small demo server that answers from a file of
fictional users, so that a query can be tried offline.

The package also holds the component packages and vennick-host, which loads
them as a development environment would, and the component's static
libraries, headers, CMake package and pkg-config file.")

include(CPack)
