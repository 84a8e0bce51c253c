// What each translation unit of the include table saw, without windows.h.
#pragma once

#include <string>

struct TBesideWindows {
  int Port = 0;
  bool IsWindow = false;
  bool Posted = false;
  unsigned long ThreadId = 0;
  unsigned long ModuleNameLength = 0;
  std::string Text;
};
