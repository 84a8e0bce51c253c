// How the packages name things: the one-byte hash codes of the manifest and
// the names under which a package exports its routines. The build writes the
// export lists from this file, and the host and the tests derive names with
// it, so there is one definition of each scheme. What each name is bound to is
// named here as a C++ entity; the build finds the symbol that the compiler
// made of it in the package's object files.
//
// Hash code (manifest): FNV-1a (32 bits) over the name in ASCII upper case,
// folded to one byte by XOR of its four bytes. Unit and package names do not
// depend on case, so neither does their hash.
//
// Dotted scheme (class library 3.0): unit name in lower case, class name and
// routine name joined by dots, then the eight-digit code in upper-case hex:
// FNV-1a (32 bits) of the routine's declaration text, for instance
// "vennick.TVennick.ConnectTo(AnsiString):Boolean".
//
// Decorated scheme (4.0, 5.0): "_V", then each of unit (capitalised), class
// and routine as its length in decimal and its text, then "$" and the
// parameter codes: v none, i Integer, c Cardinal, s AnsiString, r var
// parameter of the record type that follows, p pointer to the class that
// follows; a type name is its length and its text. The class itself ends in
// "$C" and its type information in "$T" (no routine part).
//
// The toolchain's "@" (between a dotted name and its code, and at the start
// of "@GetPackageInfoTable") is part of the name, and the codes are computed
// over names that hold it. A PE export name carries it as it is; an ELF
// package cannot (GNU ld reads "@" in a symbol name as the start of a symbol
// version), so there it is spelt "$" instead.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace naming {

constexpr char At = '@';

// The object format whose export names a package carries.
enum class Format { Elf, Pe };

inline std::string Spelt(std::string Name, Format In) {
  if (In == Format::Elf) std::replace(Name.begin(), Name.end(), At, '$');
  return Name;
}

inline std::uint32_t Fnv1a(std::string_view Text, bool Upper) {
  std::uint32_t h = 2166136261u;
  for (char ch : Text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (Upper) c = static_cast<unsigned char>(std::toupper(c));
    h = (h ^ c) * 16777619u;
  }
  return h;
}

inline std::uint8_t NameHash(std::string_view Name) {
  const std::uint32_t h = Fnv1a(Name, true);
  return static_cast<std::uint8_t>(h ^ h >> 8 ^ h >> 16 ^ h >> 24);
}

inline std::string Code8(std::string_view Declaration) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(Fnv1a(Declaration, false)));
  return buf;
}

inline std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

inline std::string Capitalised(std::string_view s) {
  std::string r = Lower(s);
  if (!r.empty()) r[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(r[0])));
  return r;
}

inline std::string Part(std::string_view s) { return std::to_string(s.size()) + std::string(s); }

enum class Kind { Routine, Class, TypeInfo };

// One exported item of a unit. Params is the declaration's parameter and
// result text for the dotted code, ParamCodes its decorated form. Entity is
// what the name is bound to, as a demangler names it, without its parameter
// list: "TVennick::Cancel", "TVennick::TVennick" (the constructor),
// "vtable for TVennick", or a routine of C linkage such as "VennickRegister".
struct Export {
  const char* Unit;
  const char* Class;  // "" for a routine of the unit itself
  const char* Routine;
  const char* Params;
  const char* ParamCodes;
  const char* Entity;
  Kind What = Kind::Routine;
};

inline std::string Qualified(const Export& e) {
  std::string s = Lower(e.Unit);
  if (*e.Class) s += std::string(".") + e.Class;
  if (e.What == Kind::TypeInfo) s += ".TypeInfo";
  if (e.What == Kind::Routine) s += std::string(".") + e.Routine;
  return s;
}

inline std::string Dotted(const Export& e) {
  const std::string q = Qualified(e);
  return q + At + Code8(q + (e.What == Kind::Routine ? e.Params : ""));
}

inline std::string Decorated(const Export& e) {
  std::string s = "_V" + Part(Capitalised(e.Unit));
  if (*e.Class) s += Part(e.Class);
  if (e.What == Kind::Class) return s + "$C";
  if (e.What == Kind::TypeInfo) return s + "$T";
  return s + Part(e.Routine) + "$" + e.ParamCodes;
}

// The name as the toolchain writes it, with "@"; Spelt gives it as a package
// of a format carries it.
inline std::string NameFor(const Export& e, bool DottedScheme) { return DottedScheme ? Dotted(e) : Decorated(e); }
inline std::string NameFor(const Export& e, bool DottedScheme, Format In) {
  return Spelt(NameFor(e, DottedScheme), In);
}

// The package's own entry points, qualified by the package name.
inline Export PackageEntry(const char* Package, const char* Routine, const char* Entity) {
  return {Package, "", Routine, "()", "v", Entity};
}

// The component unit's exports, the same in all three packages.

struct UnitExports {
  static constexpr Export Items[] = {
      {"vennick", "TVennick", "Create", "(TComponent)", "p10TComponent", "TVennick::TVennick"},
      {"vennick", "TVennick", "Destroy", "()", "v", "TVennick::~TVennick"},
      {"vennick", "TVennick", "Cancel", "()", "v", "TVennick::Cancel"},
      {"vennick", "TVennick", "ConnectTo", "(AnsiString):Boolean", "s", "TVennick::ConnectTo"},
      {"vennick", "TVennick", "DoFinger", "(AnsiString,AnsiString):AnsiString", "ss", "TVennick::DoFinger"},
      {"vennick", "TVennick", "EsperaWSA", "(Integer,Integer):Integer", "ii", "TVennick::EsperaWSA"},
      {"vennick", "TVennick", "FingerIt", "():AnsiString", "v", "TVennick::FingerIt"},
      {"vennick", "TVennick", "RessetejaWSA", "(Integer)", "i", "TVennick::RessetejaWSA"},
      {"vennick", "TVennick", "WMUSER", "(var TMessage)", "r8TMessage", "TVennick::WMUSER"},
      {"vennick", "TVennick", "WMUSERHOST", "(var TMessage)", "r8TMessage", "TVennick::WMUSERHOST"},
      {"vennick", "TVennick", "WndProc", "(var TMessage)", "r8TMessage", "TVennick::WndProc"},
      {"vennick", "", "Register", "()", "v", "VennickRegister"},
      {"vennick", "", "Initialization", "()", "v", "VennickUnitInitialization"},
      {"vennick", "", "Finalization", "()", "v", "VennickUnitFinalization"},
      {"vennick", "TVennick", "", "", "", "vtable for TVennick", Kind::Class},
      {"vennick", "TVennick", "", "", "", "TVennick::ClassInfoData", Kind::TypeInfo},
  };
};

// The name of a unit's Register procedure in either scheme.
inline std::string RegisterName(std::string_view Unit, bool DottedScheme, Format In) {
  const std::string u(Unit);
  const Export e{u.c_str(), "", "Register", "()", "v", ""};
  return NameFor(e, DottedScheme, In);
}

}  // namespace naming
