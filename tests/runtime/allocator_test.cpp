// One memory manager across the modules of a program built with run-time
// packages: this program links against the 5.0 component package and its
// class-library package, and every block that it or the package makes or
// releases is counted by the class-library package's one manager. A module
// with a manager of its own (the class library linked into it, or objects
// made by the C++ runtime's own allocation) would leave the count off.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/dialogs.h"
#include "platform/memory.h"
#include "support/scripted_server.h"
#include "vennick/vennick.h"

namespace {

// The component is made by this program's new and destroyed by the
// package's destructor (it is virtual), which releases the block.
TEST(OneMemoryManager, AComponentTheProgramMakesIsReleasedByThePackage) {
  const long before = AllocMemCount();
  TVennick* component = new TVennick(nullptr);
  EXPECT_EQ(AllocMemCount(), before + 1) << "the program's new took no block of the class library's manager";
  delete component;
  EXPECT_EQ(AllocMemCount(), before) << "the package released the block elsewhere";
}

// Made through the class reference, so by the package's own new, and
// destroyed by the class library, with the owner that this program made.
TEST(OneMemoryManager, AComponentThePackageMakesIsReleasedWithItsOwnerByTheClassLibrary) {
  const TVennick probe(nullptr);
  const TClassInfo* vennick = probe.ClassType();
  ASSERT_NE(vennick->Create, nullptr);

  const long before = AllocMemCount();
  TComponent* owner = new TComponent(nullptr);
  TComponent* owned = vennick->Create(owner);
  EXPECT_EQ(AllocMemCount(), before + 2) << "the package's new took no block of the class library's manager";
  EXPECT_EQ(owner->GetComponent(0), owned);
  delete owner;
  EXPECT_EQ(AllocMemCount(), before);
}

// A text that the program makes and hands to the component (a property
// value) is released by the package's destructor, with the component.
TEST(OneMemoryManager, ATextTheProgramMakesIsReleasedByThePackage) {
  const long before = AllocMemCount();
  TVennick* component = new TVennick(nullptr);
  {
    const AnsiString host(std::string(100, 'h'));
    component->SetFingerHost(host);
  }
  EXPECT_EQ(AllocMemCount(), before + 2) << "the component and the one block of its host text";
  delete component;
  EXPECT_EQ(AllocMemCount(), before);
}

// A text that the package makes (the component's box) and the program keeps
// is released by the program, after the component and its query are gone.
TEST(OneMemoryManager, ATextThePackageMakesIsReleasedByTheProgram) {
  AnsiString kept;
  SetShowMessageHook([&](const AnsiString& Text) { kept = Text; });
  SetBeepHook([] {});
  const long before = AllocMemCount();
  TVennick* component = new TVennick(nullptr);
  component->SetFingerPort(1);
  EXPECT_EQ(component->DoFinger("127.0.0.1", "ada"), "");
  delete component;
  SetShowMessageHook(nullptr);
  SetBeepHook(nullptr);
  ASSERT_EQ(kept, "ERROR 10061 while connecting [CONNECT].");
  EXPECT_EQ(AllocMemCount(), before + 1) << "the box's text, which the package made";
  kept = AnsiString();
  EXPECT_EQ(AllocMemCount(), before);
}

// The response is the block the package filled as it read; the program,
// holding the result, is the last to release it.
TEST(OneMemoryManager, AResponseThePackageMakesIsReleasedByTheProgram) {
  testkit::TScriptedServer server({testkit::step::ExpectLine(), testkit::step::Send(std::string(5000, 'r'))});
  const long before = AllocMemCount();
  TVennick* component = new TVennick(nullptr);
  component->SetFingerPort(server.Port());
  AnsiString response = component->DoFinger("127.0.0.1", "ada");
  delete component;
  ASSERT_EQ(response, std::string(5000, 'r'));
  EXPECT_EQ(AllocMemCount(), before + 1) << "the response, which the package made";
  response = AnsiString();
  EXPECT_EQ(AllocMemCount(), before);
}

// A block of the manager keeps its first bytes as it grows and shrinks, and
// stays one block until it is given back.
TEST(OneMemoryManager, ABlockKeepsItsContentsAsItGrowsAndShrinks) {
  const long before = AllocMemCount();
  void* p = nullptr;
  ReallocMem(p, 3);
  EXPECT_EQ(AllocMemCount(), before + 1) << "a null block is made anew";
  std::memcpy(p, "abc", 3);
  ReallocMem(p, std::size_t{4} << 20);
  EXPECT_EQ(std::string(static_cast<char*>(p), 3), "abc");
  ReallocMem(p, 2);
  EXPECT_EQ(std::string(static_cast<char*>(p), 2), "ab");
  EXPECT_EQ(AllocMemCount(), before + 1);
  FreeMem(p);
  FreeMem(nullptr);
  EXPECT_EQ(AllocMemCount(), before);
}

}  // namespace
