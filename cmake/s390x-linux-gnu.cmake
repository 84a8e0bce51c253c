# Cross-builds for s390x Linux, big-endian and 64-bit, whose programs (the
# test programs above all) run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(VENNICK_CROSS_TRIPLE s390x-linux-gnu)
set(VENNICK_CROSS_LOADER ld64.so.1)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
