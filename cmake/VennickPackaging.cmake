# The installed tree's pkg-config file, and the packages CPack makes of what
# the install rules install: a Debian package from a native build, a zip on
# Windows. Whatever any part of the tree installs goes in.

# pkg-config: beside the CMake package, for build systems other than CMake.
set(VENNICK_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# Every system library that the static libraries need (the loader's, Windows
# Sockets), as the CMake package's targets name them.
set(VENNICK_PC_DL "")
foreach(lib IN LISTS VENNICK_SYSTEM_LIBS)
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

# The demo server's systemd units, where the tree has them.
set(VENNICK_SYSTEMD_UNITS)
if(NOT WIN32)
  file(GLOB VENNICK_SYSTEMD_UNITS ${PROJECT_SOURCE_DIR}/apps/fingerd/systemd/*.socket
       ${PROJECT_SOURCE_DIR}/apps/fingerd/systemd/*.service)
  install(FILES ${VENNICK_SYSTEMD_UNITS} DESTINATION lib/systemd/system COMPONENT fingerd)
endif()

set(CPACK_PACKAGE_NAME vennick)
set(CPACK_PACKAGE_VENDOR "the vennick authors")
set(CPACK_PACKAGE_CONTACT "${VENNICK_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Finger (RFC 1288) client, demo server and query component")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/packaging/tidy.cmake)

if(WIN32)
  # The zip: the whole install, and at its top what a Windows user looks for,
  # with Windows' line ends.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  set(CPACK_STRIP_FILES ON)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/packaging/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/packaging/README.txt ${PROJECT_BINARY_DIR}/packaging/README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/LICENSE.txt ${PROJECT_BINARY_DIR}/packaging/README.txt DESTINATION .)
  include(CPack)
  return()
endif()

# Debian: three packages, as Debian splits a library and its programs. Each
# has its copyright and changelog in share/doc/ under its own name.
set(CPACK_GENERATOR DEB)
# Each package's summary is the first line of its own description below: a
# summary of the whole project would be put before each of them, as the
# summary that dpkg -l and apt show give.
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL vennick fingerd dev)
set(VENNICK_DEB_vennick vennick)
set(VENNICK_DEB_fingerd vennick-fingerd)
set(VENNICK_DEB_dev libvennick-dev)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VENNICK_DEB_${component}} COMPONENT ${component})
endforeach()

# Everything under /usr; the dependencies that dpkg-shlibdeps finds (the
# class-library packages beside the component packages are our own).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE vennick)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VENNICK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
get_target_property(package_dir vennick_packages VENNICK_PACKAGE_DIR)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${package_dir})
# Installed with DESTDIR into the staging tree and the prefix /usr itself, so
# that what the install writes down (the pkg-config file) names /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
# Stripped as Debian strips (tidy.cmake), not by CPack, whose strip keeps the
# sections that Debian drops and leaves the static libraries alone.
set(CPACK_STRIP_FILES OFF)

set(CPACK_DEBIAN_VENNICK_PACKAGE_NAME vennick)
set(CPACK_DEBIAN_VENNICK_PACKAGE_SECTION net)
set(CPACK_DEBIAN_VENNICK_DESCRIPTION "finger(1)-style client built on a Finger query component
vennick asks remote hosts about their users with the Finger protocol
(RFC 1288): user@host, @host for the list of users, user@a@b for a query
forwarded by b to a. It is built on TVennick, a non-visual component that runs
one query over TCP in the manner of a Windows Sockets 1.1 program.")

set(CPACK_DEBIAN_FINGERD_PACKAGE_NAME vennick-fingerd)
set(CPACK_DEBIAN_FINGERD_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FINGERD_DESCRIPTION "demo Finger (RFC 1288) server answering about fictional users
vennick-fingerd answers Finger queries from a bundled file of fictional
users, so that a client can be tried offline. It listens on a port of its
own, or answers one query on standard input and output as inetd and systemd
socket activation start it; the package holds systemd units for port 79.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvennick-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "Finger query component for C++ programs (development files)
TVennick runs one Finger query (RFC 1288) over TCP and hands the response
back, on the services of a VCL-style class library and of Windows Sockets 1.1
in notification mode, which the package provides for Linux.
.
This package holds the headers (under include/vennick/), the static
libraries, the CMake package and the pkg-config file, the three component
packages with their class-library packages, and vennick-host, which loads
them as a development environment would.")

include(CPack)
