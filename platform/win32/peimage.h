// The check of a module file that comes before the system maps it for its
// resources (peimage.cpp).
#pragma once

#include "platform/types.h"

// True when the file is a PE image whose headers, section table and resource
// directory, down to every resource's bytes, lie within it; otherwise false
// with a one-line reason in Error.
bool CheckModuleFile(const AnsiString& FileName, AnsiString& Error);
