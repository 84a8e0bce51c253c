# Cross-builds for another Linux architecture with Debian's cross compiler
# (g++-TRIPLE), included by the toolchain file of each architecture after it
# has set VENNICK_CROSS_TRIPLE, CMAKE_SYSTEM_PROCESSOR and VENNICK_CROSS_LOADER.
#
# The programs name the target's loader and libraries where Debian's cross
# packages put them (/usr/TRIPLE/lib), so that they start as they are, with
# no library prefix to pass: under qemu-user's binfmt handler, a test program
# that starts another program of the build (the client, the host) needs
# nothing of its own environment. The path is an RPATH, not a RUNPATH, since
# only the former also serves the libraries' own needs (libstdc++'s libm).
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${VENNICK_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VENNICK_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${VENNICK_CROSS_TRIPLE} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(_vennick_target_lib /usr/${VENNICK_CROSS_TRIPLE}/lib)
set(_vennick_target_path "-Wl,--disable-new-dtags,-rpath,${_vennick_target_lib}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--dynamic-linker=${_vennick_target_lib}/${VENNICK_CROSS_LOADER} ${_vennick_target_path}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_vennick_target_path}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_vennick_target_path}")
