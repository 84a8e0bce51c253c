/*
 * Checks the component base classes, the published property tables, IntToStr and the memory
 * manager, each through its visible effects. Ownership is followed through a log that probe
 * components write as they are destroyed, and properties are reached through class data as well as
 * through ordinary getters. The memory test writes a pattern into its blocks, grows one of them
 * and looks for the pattern again.
 */
#include "platform/classes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/memory.h"
#include "platform/sysutils.h"
#include "support/backend.h"
#include "vennick/vennick.h"

namespace {

struct TProbe : TComponent {
  explicit TProbe(TComponent* Owner, std::vector<std::string>& Log, std::string Name)
      : TComponent(Owner), FLog(Log), FName(std::move(Name)) {}
  // Runs before the base destructor, which destroys the owned components, so an owner logs its own
  // line ahead of theirs. The log is held by reference and must outlive the probe.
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
  EXPECT_EQ(root->GetComponentCount(), 2);
  delete root;
  // b was added after a, so it goes first, and its own b1 goes with it before a has its turn.
  EXPECT_EQ(log, (std::vector<std::string>{"destroy root", "destroy b", "destroy b1", "destroy a"}));
}

TEST(Classes, AComponentDestroyedByHandLeavesItsOwner) {
  std::vector<std::string> log;
  // Declared after the log, so that it is destroyed before it: its destructor still writes there.
  TProbe root(nullptr, log, "root");
  auto* a = new TProbe(&root, log, "a");
  delete a;
  EXPECT_EQ(root.GetComponentCount(), 0);
}

TEST(Classes, PublishedPropertiesOfTheComponentInOrder) {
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
  // The owner frees the new component at the end of the test, so there is no delete here.
  TComponent* made = cls->Create(&owner);
  EXPECT_EQ(made->ClassName(), "TVennick");
  EXPECT_EQ(owner.GetComponentCount(), 1);
  const TPropInfo* port = GetPropInfo(cls, "FingerPort");
  EXPECT_EQ(port->GetInteger(made), 79);
  // A negative port passes through the property table unchanged; no range is enforced.
  port->SetInteger(made, -5);
  EXPECT_EQ(static_cast<TVennick*>(made)->GetFingerPort(), -5);
  GetPropInfo(cls, "Name")->SetString(made, "Vennick1");
  EXPECT_EQ(made->GetName(), "Vennick1");
  EXPECT_EQ(owner.FindComponent("Vennick1"), made);
}

TEST(SysUtils, IntToStr) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(65535), "65535");
  // Written as a subtraction because 2147483648 does not fit in an int before the minus is
  // applied.
  EXPECT_EQ(IntToStr(-2147483647 - 1), "-2147483648");
}

TEST(MemoryManager, OffersLargePagesToALargeBlockAsItIsMadeAndAsItGrowsAndChangesNothingInIt) {
  // Where the backend can tell (Windows gives a block from the heap no large
  // pages at all, and not every Linux kernel has them), -1 for unknown.
  const auto advised = [](const void* At) { return testkit::LargePagesAdvised(At); };
  // A block of many megabytes and one below a large page, written before the
  // manager is asked anything more of them: what is in them stays.
  constexpr std::size_t LargeSize = 16 << 20, GrownSize = 32 << 20, SmallSize = 64 << 10;
  void* large = GetMem(LargeSize);
  void* small = GetMem(SmallSize);
  auto* bytes = static_cast<char*>(large);
  // One byte per 4096 holds the block's index cut to a char: offset 4096 gets 1, and index 257
  // gets 1 again.
  for (std::size_t i = 0; i < LargeSize; i += 4096) bytes[i] = static_cast<char>(i >> 12);
  std::memset(small, 'x', SmallSize);
  const bool known = advised(bytes + LargeSize / 2) >= 0;
  if (known) {
    EXPECT_EQ(advised(bytes + 4096), 1);
    EXPECT_EQ(advised(bytes + LargeSize - 4096), 1);
    EXPECT_EQ(advised(small), 0);
  }
  ReallocMem(large, GrownSize);
  // Growing may move the block, so the old pointer must not be used any more.
  bytes = static_cast<char*>(large);
  std::size_t changed = 0;
  // Stops at the old size, since nothing has been written to the part beyond it.
  for (std::size_t i = 0; i < LargeSize; i += 4096) changed += bytes[i] != static_cast<char>(i >> 12);
  EXPECT_EQ(changed, 0u);
  const auto* text = static_cast<const char*>(small);
  EXPECT_EQ(std::count(text, text + SmallSize, 'x'), static_cast<std::ptrdiff_t>(SmallSize));
  if (known) {
    EXPECT_EQ(advised(bytes + GrownSize - 4096), 1) << "the part the block grew by";
  }
  FreeMem(small);
  FreeMem(large);
}

}  // namespace
