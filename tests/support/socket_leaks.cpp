// One teardown for every case of the component suites: a case that leaves a
// socket of the layer open fails, whatever path it took, so that a leak is
// found where it was made.
#include <gtest/gtest.h>

#include "support/seams.h"

namespace {

class TSocketLeaks : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { FBefore = testkit::OpenSocketCount(); }
  void OnTestEnd(const ::testing::TestInfo& Info) override {
    const int after = testkit::OpenSocketCount();
    if (after != FBefore)
      ADD_FAILURE() << Info.test_suite_name() << "." << Info.name() << " left " << after - FBefore
                    << " socket(s) of the layer open";
    // Counted afresh by the next case, so that one leak fails one case only.
  }
  int FBefore = 0;
};

[[maybe_unused]] const bool Installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TSocketLeaks);
  return true;
}();

}  // namespace
