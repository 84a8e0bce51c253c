/*
 * Builds candidate file names for a module's language resources, the full locale before the bare
 * language.
 */
#include "modulenames.h"

namespace modulenames {

std::vector<AnsiString> ResourceModuleCandidates(const AnsiString& ModuleName, const char* Separators,
                                                 const AnsiString& Locale) {
  AnsiString Stem = ModuleName;
  const auto Slash = Stem.find_last_of(Separators);
  const auto Dot = Stem.rfind('.');
  // A dot before the last separator belongs to a directory, so "dir.x/app" is kept whole.
  if (Dot != AnsiString::npos && (Slash == AnsiString::npos || Dot > Slash)) Stem.resize(Dot);

  std::vector<AnsiString> Candidates{Stem + "." + Locale};
  const auto Underscore = Locale.find('_');
  if (Underscore != AnsiString::npos) Candidates.push_back(Stem + "." + Locale.substr(0, Underscore));
  return Candidates;
}

}  // namespace modulenames
