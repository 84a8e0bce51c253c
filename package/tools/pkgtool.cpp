// Build-time tool of the packages: makes the palette picture and the icon
// from their text grids, writes each package's export lists, and the
// resource script of each class-library package.
//
//   pkgtool bmp GRID OUT          a 16-colour bitmap file
//   pkgtool ico GRID OUT          a 16-colour icon file ('.' is transparent)
//   pkgtool exports elf VERSION PACKAGE NM OUT.ld OUT.map -- OBJECT...
//   pkgtool exports pe VERSION PACKAGE NM OUT.def -- OBJECT...
//   pkgtool imports elf|pe VERSION NM OUT -- OBJECT...
//                                 the renaming list of a program's objects
//   pkgtool vclrc VERSION OUT.rc
//   pkgtool hash NAME             the manifest hash code of a name
//
// A grid has one line per pixel row, top row first, one hexadecimal digit
// (a palette index) per pixel; lines starting with '#' are comments.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "naming.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The 16 standard colours in their usual order, as (R, G, B).
constexpr std::uint8_t Colours[16][3] = {
    {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00},
    {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0xC0, 0xC0, 0xC0},
    {0x80, 0x80, 0x80}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};

struct Grid {
  int Width = 0, Height = 0;
  std::vector<std::string> Rows;  // top row first
};

Grid ReadGrid(const std::string& Path) {
  std::ifstream in(Path);
  if (!in) throw std::runtime_error("cannot open " + Path);
  Grid g;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    for (char c : line)
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '.')
        throw std::runtime_error(Path + ": bad pixel '" + std::string(1, c) + "'");
    if (g.Rows.empty()) g.Width = static_cast<int>(line.size());
    if (static_cast<int>(line.size()) != g.Width) throw std::runtime_error(Path + ": rows of different widths");
    g.Rows.push_back(line);
  }
  g.Height = static_cast<int>(g.Rows.size());
  if (g.Width == 0 || g.Height == 0) throw std::runtime_error(Path + ": empty grid");
  return g;
}

void U16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void U32(Bytes& b, std::uint32_t v) {
  U16(b, v & 0xFFFF);
  U16(b, v >> 16);
}

int Index(char c) { return c == '.' ? 0 : std::stoi(std::string(1, c), nullptr, 16); }

// Header, palette and 4-bit pixel rows, bottom-up, each padded to 4 bytes.
// An icon stores twice its height (the colour image and the mask) and, after
// the pixels, the 1-bit mask in which '.' is transparent.
Bytes Dib(const Grid& g, bool Icon) {
  const int rowBytes = ((g.Width * 4 + 31) / 32) * 4;
  const int maskBytes = ((g.Width + 31) / 32) * 4;
  const std::uint32_t imageSize = static_cast<std::uint32_t>(rowBytes * g.Height + (Icon ? maskBytes * g.Height : 0));
  Bytes b;
  U32(b, 40);
  U32(b, static_cast<std::uint32_t>(g.Width));
  U32(b, static_cast<std::uint32_t>(Icon ? g.Height * 2 : g.Height));
  U16(b, 1);
  U16(b, 4);
  U32(b, 0);  // no compression
  U32(b, imageSize);
  U32(b, 0);
  U32(b, 0);
  U32(b, 0);
  U32(b, 0);
  for (const auto& c : Colours) {
    b.push_back(c[2]);
    b.push_back(c[1]);
    b.push_back(c[0]);
    b.push_back(0);
  }
  for (int y = g.Height - 1; y >= 0; --y) {
    Bytes row(static_cast<std::size_t>(rowBytes), 0);
    for (int x = 0; x < g.Width; ++x) {
      const int v = Index(g.Rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]);
      row[static_cast<std::size_t>(x / 2)] |= static_cast<std::uint8_t>(x % 2 == 0 ? v << 4 : v);
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  if (Icon) {
    for (int y = g.Height - 1; y >= 0; --y) {
      Bytes row(static_cast<std::size_t>(maskBytes), 0);
      for (int x = 0; x < g.Width; ++x)
        if (g.Rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] == '.')
          row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      b.insert(b.end(), row.begin(), row.end());
    }
  }
  return b;
}

void Write(const std::string& Path, const Bytes& b) {
  std::ofstream out(Path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  if (!out) throw std::runtime_error("cannot write " + Path);
}

void WriteText(const std::string& Path, const std::string& Text) {
  std::ofstream out(Path);
  out << Text;
  if (!out) throw std::runtime_error("cannot write " + Path);
}

void Bitmap(const std::string& In, const std::string& Out) {
  const Bytes dib = Dib(ReadGrid(In), false);
  Bytes b{'B', 'M'};
  U32(b, static_cast<std::uint32_t>(14 + dib.size()));
  U32(b, 0);
  U32(b, 14 + 40 + 64);
  b.insert(b.end(), dib.begin(), dib.end());
  Write(Out, b);
}

void Icon(const std::string& In, const std::string& Out) {
  const Grid g = ReadGrid(In);
  const Bytes dib = Dib(g, true);
  Bytes b;
  U16(b, 0);
  U16(b, 1);  // an icon
  U16(b, 1);  // one image
  b.push_back(static_cast<std::uint8_t>(g.Width));
  b.push_back(static_cast<std::uint8_t>(g.Height));
  b.push_back(16);
  b.push_back(0);
  U16(b, 1);
  U16(b, 4);
  U32(b, static_cast<std::uint32_t>(dib.size()));
  U32(b, 6 + 16);
  b.insert(b.end(), dib.begin(), dib.end());
  Write(Out, b);
}

// A defined global symbol of the package's objects: its name as the object
// file has it, and as the demangler shows it.
struct Symbol {
  std::string Mangled;
  std::string Shown;
};

// The defined symbols of the objects as nm lists them (POSIX form, symbol
// table order), each line "NAME TYPE VALUE [SIZE]"; only global ones.
std::vector<std::string> ListSymbols(const std::string& Nm, const std::vector<std::string>& Objects, bool Demangle) {
  std::string command = "'" + Nm + "' -P -p --defined-only" + (Demangle ? " -C" : "");
  for (const std::string& o : Objects) command += " '" + o + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + Nm);
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
  if (pclose(pipe) != 0) throw std::runtime_error(Nm + " failed on the package's objects");
  static const std::regex Line("^(.*) ([A-Za-z]) [0-9a-fA-F]+( [0-9a-fA-F]+)? ?$");
  std::vector<std::string> names;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    // The other lines name the object that the symbols after them are in.
    if (!std::regex_match(line, m, Line)) continue;
    const char type = m[2].str()[0];
    if (std::isupper(static_cast<unsigned char>(type))) names.push_back(m[1].str());
  }
  return names;
}

std::vector<Symbol> ReadSymbols(const std::string& Nm, const std::vector<std::string>& Objects) {
  const std::vector<std::string> mangled = ListSymbols(Nm, Objects, false), shown = ListSymbols(Nm, Objects, true);
  if (mangled.size() != shown.size()) throw std::runtime_error(Nm + " listed the symbols differently when demangling");
  std::vector<Symbol> all;
  for (std::size_t i = 0; i < mangled.size(); ++i) all.push_back({mangled[i], shown[i]});
  return all;
}

// The symbol that the compiler made of the entity. A function is matched by
// its qualified name, whatever its parameter list or ABI tag. A constructor
// or destructor has several symbols (for a complete object, a base object, a
// deleting destructor); the one bound is that of the complete object, which
// the C++ ABI marks C1 or D1 in the symbol's name.
const Symbol& Find(const std::vector<Symbol>& All, const std::string& Entity) {
  std::vector<const Symbol*> found;
  for (const Symbol& s : All) {
    if (s.Shown.compare(0, Entity.size(), Entity) != 0) continue;
    const std::string rest = s.Shown.substr(Entity.size());
    if (rest.empty() || rest[0] == '(' || rest[0] == '[') found.push_back(&s);
  }
  if (found.size() > 1)
    std::erase_if(found, [](const Symbol* s) {
      return s->Mangled.find("C1E") == std::string::npos && s->Mangled.find("D1E") == std::string::npos;
    });
  if (found.size() != 1)
    throw std::runtime_error((found.empty() ? "no symbol for " : "more than one symbol for ") + Entity);
  return *found[0];
}

// What the symbols of C linkage begin with on this target (an underscore on
// 32-bit Windows, nothing on ELF), found from one of them; the module
// definition file names symbols without it.
std::string GlobalPrefix(const std::vector<Symbol>& All, const std::string& CName) {
  const Symbol& s = Find(All, CName);
  if (s.Mangled.size() < CName.size() || s.Mangled.compare(s.Mangled.size() - CName.size(), CName.size(), CName) != 0)
    throw std::runtime_error("cannot tell the symbol prefix from " + s.Mangled);
  return s.Mangled.substr(0, s.Mangled.size() - CName.size());
}

// Every exported name of the package with the entity it is bound to.
std::vector<std::pair<std::string, std::string>> ExportedNames(int Version, const std::string& Package,
                                                               naming::Format In) {
  const bool dotted = Version == 3;
  const std::string getInfo = std::string(1, naming::At) + "GetPackageInfoTable";
  std::vector<std::pair<std::string, std::string>> names = {
      {"Initialize", "PackageInitialize"},
      {"Finalize", "PackageFinalize"},
      {naming::Spelt(getInfo, In), "PackageGetInfoTable"},
  };
  for (const auto& e : {naming::PackageEntry(Package.c_str(), "Initialize", "PackageInitialize"),
                        naming::PackageEntry(Package.c_str(), "Finalize", "PackageFinalize"),
                        naming::PackageEntry(Package.c_str(), getInfo.c_str(), "PackageGetInfoTable")})
    names.emplace_back(naming::NameFor(e, dotted, In), e.Entity);
  // The library entry point: named after the package from 4.0 on.
  if (!dotted)
    names.emplace_back(
        naming::Decorated(naming::Export{Package.c_str(), "", "LibMain", "(Cardinal):Cardinal", "c", ""}),
        "PackageLibMain");
  for (const auto& e : naming::UnitExports::Items) names.emplace_back(naming::NameFor(e, dotted, In), e.Entity);
  return names;
}

// ELF: the linker script binds every exported name to its symbol; the version
// script keeps those names, and nothing else, visible.
void ElfExports(const std::vector<std::pair<std::string, std::string>>& Names, const std::vector<Symbol>& All,
                const std::string& Package, const std::string& Ld, const std::string& Map) {
  std::ostringstream ld, map;
  ld << "/* Exported names of " << Package << "; written by pkgtool. */\n";
  map << "/* Exported names of " << Package << "; written by pkgtool. */\n{\n  global:\n";
  for (const auto& [name, entity] : Names) {
    ld << "\"" << name << "\" = " << Find(All, entity).Mangled << ";\n";
    map << "    " << name << ";\n";
  }
  map << "  local:\n    *;\n};\n";
  WriteText(Ld, ld.str());
  WriteText(Map, map.str());
}

// Whether the entity is data (the class, its type information): an import
// library made from the module definition file must give it no jump of code
// under its name, only its import slot, through which the linker then
// reaches it.
bool IsData(const std::string& Entity) {
  for (const auto& e : naming::UnitExports::Items)
    if (e.What != naming::Kind::Routine && Entity == e.Entity) return true;
  return false;
}

// PE: the module definition file exports each name, quoted (a name may hold
// "@", which the file's own syntax uses for ordinals), bound to its symbol;
// nothing else is exported.
void PeExports(const std::vector<std::pair<std::string, std::string>>& Names, const std::vector<Symbol>& All,
               const std::string& Package, const std::string& ClassLibrary, const std::string& Def) {
  const std::string prefix = GlobalPrefix(All, "PackageInitialize");
  std::ostringstream def;
  def << "; Exported names of " << Package << "; written by pkgtool.\nLIBRARY \"" << Package << ".dll\"\nEXPORTS\n";
  for (const auto& [name, entity] : Names) {
    const std::string& symbol = Find(All, entity).Mangled;
    if (symbol.compare(0, prefix.size(), prefix) != 0) throw std::runtime_error("unexpected symbol " + symbol);
    def << "  \"" << name << "\" = " << symbol.substr(prefix.size()) << (IsData(entity) ? " DATA" : "") << "\n";
  }
  // A look-up in an ELF package goes on into the libraries it requires; a
  // DLL forwards the one name that a host looks up there, the class
  // library's services, to the class-library package it requires.
  def << "  ClassLibraryServices = " << ClassLibrary << ".ClassLibraryServices\n";
  WriteText(Def, def.str());
}

// pkgtool exports FORMAT VERSION PACKAGE NM OUT... -- OBJECT...
void Exports(const std::vector<std::string>& A) {
  const auto dashes = std::find(A.begin(), A.end(), "--");
  const std::vector<std::string> head(A.begin(), dashes);
  const std::vector<std::string> objects(dashes == A.end() ? A.end() : dashes + 1, A.end());
  const bool pe = head.size() == 6 && head[1] == "pe";
  const bool elf = head.size() == 7 && head[1] == "elf";
  if ((!pe && !elf) || objects.empty()) throw std::runtime_error("exports: bad arguments");
  const std::vector<Symbol> all = ReadSymbols(head[4], objects);
  const auto names = ExportedNames(std::stoi(head[2]), head[3], pe ? naming::Format::Pe : naming::Format::Elf);
  if (pe)
    PeExports(names, all, head[3], "vcl" + head[2] + "0", head[5]);
  else
    ElfExports(names, all, head[3], head[5], head[6]);
}

// A program linked with a run-time package calls the component's routines by
// the names this compiler gives them; the package exports them under its
// scheme's names only. The list maps each of the program's names to the
// exported one, in the form of objcopy's --redefine-syms (one "OLD NEW" a
// line), so that the program's references, renamed, are plain imports of the
// package. The compiler's names are found in the package's own objects, as
// the export lists are: the two lists bind the same symbols.
void Imports(const std::vector<std::string>& A) {
  const auto dashes = std::find(A.begin(), A.end(), "--");
  const std::vector<std::string> head(A.begin(), dashes);
  const std::vector<std::string> objects(dashes == A.end() ? A.end() : dashes + 1, A.end());
  if (head.size() != 5 || (head[1] != "pe" && head[1] != "elf") || objects.empty())
    throw std::runtime_error("imports: bad arguments");
  const naming::Format in = head[1] == "pe" ? naming::Format::Pe : naming::Format::Elf;
  const std::vector<Symbol> all = ReadSymbols(head[3], objects);
  // An object's names carry the target's prefix of global symbols, and so do
  // the names that an import library gives the package's exports.
  const std::string prefix = in == naming::Format::Pe ? GlobalPrefix(all, "PackageInitialize") : "";
  std::ostringstream out;
  for (const auto& e : naming::UnitExports::Items) {
    const std::string& symbol = Find(all, e.Entity).Mangled;
    out << symbol << " " << prefix << naming::NameFor(e, std::stoi(head[2]) == 3, in) << "\n";
  }
  WriteText(head[4], out.str());
}

std::string HashEscape(const std::string& Name) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02X", naming::NameHash(Name));
  return buf;
}

// The resource script of a class-library package: its manifest (nothing
// required; its own unit and the class library's units), description and
// version block.
void VclRc(int Version, const std::string& Out) {
  const std::string name = "vcl" + std::to_string(Version) + "0";
  const char* units[] = {"System", "SysInit", "SysUtils", "Classes", "Forms", "Dialogs", "Winsock", "Packages"};
  std::ostringstream rc;
  rc << "// Resources of the class-library package " << name << "; written by pkgtool.\n"
     << "LANGUAGE 0, 0\n\n"
     << "PACKAGEINFO RCDATA\n{\n"
     << "  " << (Version == 3 ? "0x40000000L" : "0x4C000001L") << ",  // a package\n"
     << "  0L,  // requires nothing\n"
     << "  " << (std::size(units) + 1) << "L,\n"
     << "  \"\\x03" << HashEscape(name) << "\", \"" << name << "\\0\",\n";
  for (const char* u : units) rc << "  \"\\x00" << HashEscape(u) << "\", \"" << u << "\\0\",\n";
  rc << "  \"\\0\\0\\0\\0\"\n}\n\n"
     << "DESCRIPTION RCDATA { L\"Class library " << Version << ".0\\0\" }\n\n"
     << "LANGUAGE 0x0A, 0x03\n\n"
     << "1 VERSIONINFO\nFILEVERSION " << Version << ",0,0,0\nPRODUCTVERSION " << Version << ",0,0,0\n"
     << "FILEFLAGSMASK 0x3F\nFILEFLAGS 0\nFILEOS 4\nFILETYPE 1\nFILESUBTYPE 0\n{\n"
     << "  BLOCK \"StringFileInfo\"\n  {\n    BLOCK \"0C0A04E4\"\n    {\n"
     << "      VALUE \"FileVersion\", \"" << Version << ".0.0.0\\0\"\n"
     << "      VALUE \"ProductVersion\", \"" << Version << ".0.0.0\\0\"\n"
     << "    }\n  }\n  BLOCK \"VarFileInfo\"\n  {\n    VALUE \"Translation\", 0x0C0A, 1252\n  }\n}\n";
  WriteText(Out, rc.str());
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 3 && a[0] == "bmp") {
      Bitmap(a[1], a[2]);
    } else if (a.size() == 3 && a[0] == "ico") {
      Icon(a[1], a[2]);
    } else if (!a.empty() && a[0] == "exports") {
      Exports(a);
    } else if (!a.empty() && a[0] == "imports") {
      Imports(a);
    } else if (a.size() == 3 && a[0] == "vclrc") {
      VclRc(std::stoi(a[1]), a[2]);
    } else if (a.size() == 2 && a[0] == "hash") {
      std::printf("0x%02X\n", naming::NameHash(a[1]));
    } else {
      std::cerr << "usage: pkgtool bmp|ico GRID OUT | exports elf|pe VERSION PACKAGE NM OUT... -- OBJECT... | "
                   "imports elf|pe VERSION NM OUT -- OBJECT... | vclrc VERSION OUT.rc | hash NAME\n";
      return 2;
    }
  } catch (const std::exception& e) {
    std::cerr << "pkgtool: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
