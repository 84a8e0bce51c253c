// On ELF the loader's calls for the process come as the library's load and
// unload hooks.
#include "entry.h"

__attribute__((constructor)) static void PackageAttach() { PackageLibMain(DLL_PROCESS_ATTACH); }
__attribute__((destructor)) static void PackageDetach() { PackageLibMain(DLL_PROCESS_DETACH); }
