# Cross-builds for 32-bit x86 Linux (i386). An x86-64 kernel runs the
# programs itself, so they need no emulator.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VENNICK_CROSS_TRIPLE i686-linux-gnu)
set(VENNICK_CROSS_LOADER ld-linux.so.2)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
