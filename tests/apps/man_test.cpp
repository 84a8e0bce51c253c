// The manual pages as a person reads them: each renders without a warning,
// and every option that a tool's --help lists has its entry in the page.
#include <gtest/gtest.h>
#include <unistd.h>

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
  ASSERT_GE(listed.size(), 4u) << help.Out;

  const auto page = RunProgram({Man, "-l", Page()}, {RenderEnv});
  ASSERT_EQ(page.Status, 0) << page.Err;
  std::set<std::string> entries;
  for (const std::string& line : Lines(page.Out)) entries.merge(OptionNames(line));
  for (const std::string& option : listed) EXPECT_TRUE(entries.count(option)) << option << " has no entry";
}

INSTANTIATE_TEST_SUITE_P(Tools, ManPage,
                         ::testing::Values(TPage{"vennick", "man1/vennick.1"},
                                           TPage{"vennick-fingerd", "man8/vennick-fingerd.8"}),
                         [](const auto& Info) {
                           std::string name = Info.param.Tool;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
