// The file names that a module's language resource module may have, the same
// on every backend; each backend finds the user's language its own way.
#pragma once

#include <vector>

#include "platform/ansistring.h"

namespace modulenames {

// The module's file name without its extension (the part after the last of
// Separators keeps its dots), then a dot and Locale (ll_CC), and then a dot
// and the language alone when Locale has a country.
std::vector<AnsiString> ResourceModuleCandidates(const AnsiString& ModuleName, const char* Separators,
                                                 const AnsiString& Locale);

}  // namespace modulenames
