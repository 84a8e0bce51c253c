// On Windows the loader calls the DLL's entry point, DllMain, with the
// module's own instance handle; for a detachment, a reserved argument that is
// not null says that the process is ending (the other threads are gone then,
// and with them perhaps a lock that a release would need).
#include "entry.h"

extern "C" __attribute__((stdcall)) int DllMain(HINSTANCE Instance, unsigned long Reason, void* Reserved) {
  return static_cast<int>(PackageEntry(Instance, static_cast<Cardinal>(Reason), Reserved != nullptr));
}
