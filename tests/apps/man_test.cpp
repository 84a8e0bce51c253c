// The manual pages as a person reads them: each renders without a warning,
// every option and command that a tool's --help lists has its entry in the
// page, the page carries the tool's version, and the text that quotes targets
// and commands reads as written in the source (an "@" in it is easily taken
// for the start of a variable on the way to the page).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

#ifndef MAN_DIR
#error "MAN_DIR names share/man of the build tree"
#endif

namespace {

using apps_test::RunProgram;
using apps_test::Tool;

constexpr const char* Man = "/usr/bin/man";

struct TPage {
  const char* Tool;
  const char* Path;  // under MAN_DIR
};

void PrintTo(const TPage& p, std::ostream* os) { *os << p.Path; }

// How lintian renders a page to look for warnings.
const std::vector<std::string> RenderEnv = {"LC_ALL=C.UTF-8", "MANROFFSEQ=", "MANWIDTH=80"};

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> lines;
  std::istringstream in(Text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of one section of a rendered page: from its heading (a line that
// is the name alone, at the margin) to the next heading, each without its
// indent.
std::vector<std::string> Section(const std::string& Page, const std::string& Name) {
  std::vector<std::string> lines;
  bool inside = false;
  for (const std::string& line : Lines(Page)) {
    const bool heading = !line.empty() && line[0] != ' ';
    if (heading) inside = line == Name;
    if (inside && !heading) {
      const std::size_t start = line.find_first_not_of(' ');
      lines.push_back(start == std::string::npos ? std::string() : line.substr(start));
    }
  }
  return lines;
}

// The first words of the lines under "Commands:" in a help text.
std::set<std::string> CommandNames(const std::string& Help) {
  std::set<std::string> names;
  bool inside = false;
  for (const std::string& line : Lines(Help)) {
    if (line == "Commands:") {
      inside = true;
    } else if (line.empty()) {
      inside = false;
    } else if (inside) {
      std::istringstream words(line);
      std::string word;
      words >> word;
      names.insert(word);
    }
  }
  return names;
}

// The option column of a line that starts with a dash (after its indent):
// "-l, --long" of "  -l, --long   the long form", split into its names.
std::set<std::string> OptionNames(const std::string& Line) {
  std::set<std::string> names;
  const std::size_t start = Line.find_first_not_of(' ');
  if (start == std::string::npos || Line[start] != '-') return names;
  std::istringstream words(Line.substr(start, Line.find("  ", start) - start));
  for (std::string word; words >> word;) {
    if (word.back() == ',') word.pop_back();
    if (word.size() >= 2 && word[0] == '-') names.insert(word);
  }
  return names;
}

class ManPage : public ::testing::TestWithParam<TPage> {
 protected:
  std::string Page() const { return std::string(MAN_DIR) + "/" + GetParam().Path; }
};

TEST_P(ManPage, RendersWithoutWarnings) {
  ASSERT_EQ(access(Man, X_OK), 0) << "man(1) is missing (scripts/setup installs it)";
  const auto r = RunProgram({Man, "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", Page()}, {RenderEnv});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "");
  EXPECT_NE(r.Out.find("NAME"), std::string::npos);
}

TEST_P(ManPage, HasAnEntryForEveryOptionOfTheHelp) {
  ASSERT_EQ(access(Man, X_OK), 0) << "man(1) is missing (scripts/setup installs it)";
  const auto help = RunProgram({Tool(GetParam().Tool), "--help"});
  ASSERT_EQ(help.Status, 0);
  std::set<std::string> listed;
  for (const std::string& line : Lines(help.Out)) listed.merge(OptionNames(line));
  // Every tool has at least -h, --help and --version.
  ASSERT_GE(listed.size(), 3u) << help.Out;

  const auto page = RunProgram({Man, "-l", Page()}, {RenderEnv});
  ASSERT_EQ(page.Status, 0) << page.Err;
  std::set<std::string> entries;
  for (const std::string& line : Lines(page.Out)) entries.merge(OptionNames(line));
  for (const std::string& option : listed) EXPECT_TRUE(entries.count(option)) << option << " has no entry";

  // A command's entry is a line of its own that starts with its name.
  const std::vector<std::string> commands = Section(page.Out, "COMMANDS");
  for (const std::string& command : CommandNames(help.Out)) {
    const bool found = std::any_of(commands.begin(), commands.end(), [&](const std::string& Line) {
      return Line == command || Line.starts_with(command + " ");
    });
    EXPECT_TRUE(found) << "the command " << command << " has no entry";
  }
}

TEST_P(ManPage, NamesTheVersionOfTheTool) {
  const auto version = RunProgram({Tool(GetParam().Tool), "--version"});
  ASSERT_EQ(version.Status, 0);
  ASSERT_TRUE(version.Out.starts_with(std::string(GetParam().Tool) + " ")) << version.Out;
  // The footer starts with the project's name and version: "vennick 1.0.0".
  const std::string number = Lines(version.Out).at(0).substr(version.Out.find(' ') + 1);
  const auto page = RunProgram({Man, "-l", Page()}, {RenderEnv});
  ASSERT_EQ(page.Status, 0) << page.Err;
  const std::vector<std::string> lines = Lines(page.Out);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("vennick " + number + " ")) << lines.back();
}

// Lines that a section must hold as whole lines, in this order: every term of
// the targets and every command of the examples, as they are typed.
struct TPassage {
  const char* Path;
  const char* Section;
  std::vector<std::string> Lines;
};

void PrintTo(const TPassage& p, std::ostream* os) { *os << p.Path << " " << p.Section; }

class ManPassage : public ::testing::TestWithParam<TPassage> {};

TEST_P(ManPassage, ReadsAsWritten) {
  ASSERT_EQ(access(Man, X_OK), 0) << "man(1) is missing (scripts/setup installs it)";
  const auto page = RunProgram({Man, "-l", std::string(MAN_DIR) + "/" + GetParam().Path}, {RenderEnv});
  ASSERT_EQ(page.Status, 0) << page.Err;
  const std::vector<std::string> section = Section(page.Out, GetParam().Section);
  ASSERT_FALSE(section.empty()) << "no section " << GetParam().Section;
  auto at = section.begin();
  for (const std::string& expected : GetParam().Lines) {
    at = std::find(at, section.end(), expected);
    ASSERT_NE(at, section.end()) << "missing, or out of order: " << expected;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ManPassage,
    ::testing::Values(TPassage{"man1/vennick.1", "TARGETS", {"user@host", "@host", "user@a@b", "user", "(none)"}},
                      TPassage{"man1/vennick.1",
                               "EXAMPLES",
                               {"$ vennick @finger.example.org", "$ vennick -l ada@finger.example.org",
                                "$ vennick --raw -t 60 @finger.example.org > users.txt",
                                "$ vennick ada@inner.example.org@gateway.example.org"}},
                      TPassage{"man1/vennick.1",
                               "THE DEMO SERVER",
                               {"$ vennick-fingerd &", "$ vennick -p 7979 @127.0.0.1",
                                "$ vennick -p 7979 -l cosima@localhost", "$ kill %1"}},
                      TPassage{
                          "man1/vennick-host.1",
                          "EXAMPLES",
                          {"$ vennick-host palette lib/vennick/vennickpkg5.so", "Tinkerly: TVennick",
                           "$ vennick-host inspect lib/vennick/vennickpkg3.so TVennick", "FingerPort: Integer = 79",
                           "$ vennick-host picture lib/vennick/vennickpkg5.so TVennick tv.bmp"}},
                      // The client's failure lines, as its suite sees it print them.
                      TPassage{"man1/vennick.1",
                               "DIAGNOSTICS",
                               {"ERROR 10061 while connecting [CONNECT].",
                                "vennick: target: unknown host (no address found; error 10049)",
                                "vennick: target: unknown host (no address, and no name is all digits)",
                                "vennick: target: connection refused (error 10061)",
                                "vennick: target: connection reset by the peer (error 10054)",
                                "vennick: target: no complete answer within n seconds",
                                "vennick: target: answer cut at the size limit of n bytes",
                                "vennick: target: the answer did not fit in memory",
                                "vennick: target: IPv6 is not supported (the component speaks IPv4)",
                                "vennick: cannot write to standard output: reason"}},
                      TPassage{"man8/vennick-fingerd.8",
                               "EXAMPLES",
                               {"$ vennick-fingerd &", "$ vennick -p 7979 @localhost", "$ kill %1",
                                "# vennick-fingerd --listen 0.0.0.0:79 --users /etc/vennick/users"}}),
    [](const auto& Info) {
      std::string name = std::string(Info.param.Path) + "_" + Info.param.Section;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

INSTANTIATE_TEST_SUITE_P(Tools, ManPage,
                         ::testing::Values(TPage{"vennick", "man1/vennick.1"},
                                           TPage{"vennick-host", "man1/vennick-host.1"},
                                           TPage{"vennick-fingerd", "man8/vennick-fingerd.8"}),
                         [](const auto& Info) {
                           std::string name = Info.param.Tool;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
