// Memory hints on Windows: none. Large pages there are granted only to a
// process that holds the right to lock memory, and only to blocks that
// VirtualAlloc makes for them; a block from the heap cannot be given them.
#include "platform/sysutils.h"

void AdviseLargeBlock(void*, std::size_t) {}
