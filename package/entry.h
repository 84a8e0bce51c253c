// The work of a package's library entry point, shared by the ways in which
// the system's loader calls it: entry_elf.cpp (load and unload hooks) and
// entry_pe.cpp (DllMain).
#pragma once

#include "platform/packages.h"

// For the attachment and the detachment of the process (Reason), with the
// package's own module handle; on a detachment because the process is ending,
// nothing is released.
Cardinal PackageEntry(HINSTANCE Self, Cardinal Reason, bool ProcessEnding);

extern "C" {
// The library entry point as the package exports it (from 4.0 on): the module
// is found from an address in it, and the end of the process from the class
// library.
Cardinal PackageLibMain(Cardinal Reason);
}
