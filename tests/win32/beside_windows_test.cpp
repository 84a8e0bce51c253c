// A Windows program may include windows.h (lean or not, after winsock.h or
// winsock2.h) and our headers in one source, in either order: every case of
// the table was compiled so, and each creates a component and reaches its
// window with the system's calls and ours.
#include "beside_windows.h"

#include <gtest/gtest.h>

#define BESIDE_WINDOWS_CASE(name) TBesideWindows Case_##name();
#include "beside_windows_cases.h"
#undef BESIDE_WINDOWS_CASE

namespace {

struct TCase {
  const char* Name;
  TBesideWindows (*Run)();
};

const TCase Cases[] = {
#define BESIDE_WINDOWS_CASE(name) {#name, &Case_##name},
#include "beside_windows_cases.h"
#undef BESIDE_WINDOWS_CASE
};

TEST(BesideWindows, EveryIncludeOrderBuildsAProgramThatWorks) {
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    const TBesideWindows seen = c.Run();
    EXPECT_EQ(seen.Port, 79);
    EXPECT_TRUE(seen.IsWindow);
    EXPECT_TRUE(seen.Posted);
    EXPECT_NE(seen.ThreadId, 0u);
    EXPECT_GT(seen.ModuleNameLength, 0u);
    EXPECT_EQ(seen.Text, "-5");
  }
}

}  // namespace
