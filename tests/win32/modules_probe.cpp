// A DLL with resources and one function, for the module tests.
extern "C" __declspec(dllexport) int ModulesProbe() { return 1288; }
