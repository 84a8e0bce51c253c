/*
 * Checks the component base that the client class rests on: ownership and destruction order, the
 * published property list, and creation through a class reference. The last two tests cover
 * helpers beside it, number formatting and the large page hint. Destruction is observed through a
 * probe component that writes to a log shared by the probes of one test.
 */
#include "platform/classes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/sysutils.h"
#include "support/backend.h"
#include "vennick/vennick.h"

namespace {

// The line is logged in the destructor's body, which runs before the base destructor, so an
// owner's line comes before those of the components it takes with it. The log is held by reference
// and must outlive the probes.
struct TProbe : TComponent {
  explicit TProbe(TComponent* Owner, std::vector<std::string>& Log, std::string Name)
      : TComponent(Owner), FLog(Log), FName(std::move(Name)) {}
  ~TProbe() override { FLog.push_back("destroy " + FName); }
  std::vector<std::string>& FLog;
  std::string FName;
};

TEST(Classes, AnOwnerDestroysWhatItOwnsLastInFirstOut) {
  std::vector<std::string> log;
  auto* root = new TProbe(nullptr, log, "root");
  new TProbe(root, log, "a");
  auto* b = new TProbe(root, log, "b");
  new TProbe(b, log, "b1");
  // Only direct children count: b1 belongs to b, so root has two.
  EXPECT_EQ(root->GetComponentCount(), 2);
  delete root;
  EXPECT_EQ(log, (std::vector<std::string>{"destroy root", "destroy b", "destroy b1", "destroy a"}));
}

TEST(Classes, AComponentDestroyedByHandLeavesItsOwner) {
  std::vector<std::string> log;
  TProbe root(nullptr, log, "root");
  auto* a = new TProbe(&root, log, "a");
  // Root is destroyed at the end of the scope, after this delete; had the component stayed in its
  // list, it would be destroyed twice.
  delete a;
  EXPECT_EQ(root.GetComponentCount(), 0);
}

TEST(Classes, PublishedPropertiesOfTheComponentInOrder) {
  // The whole list is compared in order, inherited properties first, so adding, renaming or moving
  // a published property fails here.
  auto props = GetPropList(&TVennick::ClassInfoData);
  std::vector<std::string> names;
  for (auto* p : props) names.push_back(std::string(p->Name) + ":" + p->TypeName);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Name:TComponentName", "Tag:Integer", "FingerHost:string", "FingerUser:string",
                                      "FingerPort:Integer", "OnError:TNotifyEvent", "OnClose:TNotifyEvent",
                                      "OnFingerCall:TNotifyEvent", "OnFingered:TNotifyEvent"}));
  const TPropInfo* port = GetPropInfo(&TVennick::ClassInfoData, "FingerPort");
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(port->HasDefault);
  EXPECT_EQ(port->Default, 79);
  for (auto* p : props) EXPECT_TRUE(p->Stored) << p->Name;
}

TEST(Classes, TheClassReferenceCreatesThroughTheVirtualConstructor) {
  TComponent owner(nullptr);
  TComponentClass cls = &TVennick::ClassInfoData;
  ASSERT_TRUE(InheritsFrom(cls, &TComponent::ClassInfoData));
  // The new component belongs to the owner on the stack, which destroys it, so the test does not
  // delete it.
  TComponent* made = cls->Create(&owner);
  EXPECT_EQ(made->ClassName(), "TVennick");
  EXPECT_EQ(owner.GetComponentCount(), 1);
  const TPropInfo* port = GetPropInfo(cls, "FingerPort");
  EXPECT_EQ(port->GetInteger(made), 79);
  port->SetInteger(made, -5);
  // Written through the property table and read through the typed getter, which shows that both
  // reach the same value.
  EXPECT_EQ(static_cast<TVennick*>(made)->GetFingerPort(), -5);
  GetPropInfo(cls, "Name")->SetString(made, "Vennick1");
  EXPECT_EQ(made->GetName(), "Vennick1");
  EXPECT_EQ(owner.FindComponent("Vennick1"), made);
}

TEST(SysUtils, IntToStr) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(65535), "65535");
  // The lowest 32-bit value is built by subtraction because 2147483648 alone does not fit an int.
  EXPECT_EQ(IntToStr(-2147483647 - 1), "-2147483648");
}

TEST(SysUtils, AdviseLargeBlockOffersLargePagesToALargeBlockAndChangesNothingInIt) {
  // Blocks as the component reserves them: one of many megabytes, one below a
  // large page. What is in them already stays.
  constexpr std::size_t LargeSize = 16 << 20, SmallSize = 64 << 10;
  const auto large = std::make_unique_for_overwrite<char[]>(LargeSize);
  const auto small = std::make_unique_for_overwrite<char[]>(SmallSize);
  // Marks each 4096-byte step with its number cut to a char: offset 8192 gets 2, and step 256
  // starts again at 0. The marks are written before the advice, so that there is content it could
  // lose.
  for (std::size_t i = 0; i < LargeSize; i += 4096) large[i] = static_cast<char>(i >> 12);
  std::memset(small.get(), 'x', SmallSize);
  AdviseLargeBlock(large.get(), LargeSize);
  AdviseLargeBlock(small.get(), SmallSize);
  std::size_t changed = 0;
  for (std::size_t i = 0; i < LargeSize; i += 4096) changed += large[i] != static_cast<char>(i >> 12);
  EXPECT_EQ(changed, 0u);
  EXPECT_EQ(std::count(small.get(), small.get() + SmallSize, 'x'), static_cast<std::ptrdiff_t>(SmallSize));
  // Where the backend can tell (Windows gives a block from the heap no large
  // pages at all, and not every Linux kernel has them), the whole pages inside the large block have the hint, and
  // the small block does not.
  if (testkit::LargePagesAdvised(large.get() + LargeSize / 2) < 0) return;
  // Probed one step in from either end, because the block need not start on a page boundary and
  // its outermost pages may be only partly its own.
  EXPECT_EQ(testkit::LargePagesAdvised(large.get() + 4096), 1);
  EXPECT_EQ(testkit::LargePagesAdvised(large.get() + LargeSize - 4096), 1);
  EXPECT_EQ(testkit::LargePagesAdvised(small.get()), 0);
}

}  // namespace
