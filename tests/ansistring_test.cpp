// The class library's 8-bit string: shared copies, copy on write, and its
// blocks through the memory manager.
#include "platform/ansistring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory.h"

namespace {

// Tests the string through what its callers can observe: equal data() addresses mean a shared
// block, different ones a separate copy, and IsShared tells whether another owner is left. Two
// parameterized suites run one body over a table of changes and of block states; the other tests
// cover zero bytes, empty strings, conversions, refused sizes, large growth and threads. The last
// test calls the memory manager directly, since the string's promises on failed growth rest on it.
AnsiString Made(std::string_view Text) { return AnsiString(Text); }

TEST(AnsiString, CopiesShareOneBlockAndAStringHandedBackIsTheTextItself) {
  const AnsiString a = Made("some text");
  EXPECT_FALSE(a.IsShared());
  const AnsiString b = a;
  AnsiString c;
  c = b;
  EXPECT_EQ(b.data(), a.data());
  EXPECT_EQ(c.data(), a.data());
  EXPECT_TRUE(a.IsShared());
  // The text passes through a by-value parameter and a return value; the address must survive
  // both.
  auto pass = [](AnsiString S) { return S; };
  EXPECT_EQ(pass(a).data(), a.data());
  const AnsiString& alias = c;
  c = alias;
  EXPECT_EQ(c, "some text") << "assigned to itself";
  AnsiString moved = std::move(c);
  EXPECT_EQ(moved.data(), a.data());
  EXPECT_TRUE(c.empty());  // NOLINT(bugprone-use-after-move): a moved-from string is empty
}

// Every way of changing a shared string gives it a block of its own and
// leaves the other sharer as it was.
struct TWrite {
  const char* Name;
  // Runs on the copy while the original still holds the same block.
  std::function<void(AnsiString&)> Change;
  const char* Expected;
};

class CopyOnWrite : public ::testing::TestWithParam<TWrite> {};

TEST_P(CopyOnWrite, TheChangedCopyGetsItsOwnBlockAndTheOtherKeepsItsText) {
  const AnsiString original = Made("shared text");
  AnsiString copy = original;
  GetParam().Change(copy);
  EXPECT_EQ(original, "shared text");
  // The copy must also have given up its share, or the original would still count two owners.
  EXPECT_FALSE(original.IsShared());
  EXPECT_EQ(copy, GetParam().Expected);
  EXPECT_NE(copy.data(), original.data());
  EXPECT_EQ(copy.c_str()[copy.size()], '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Changes, CopyOnWrite,
    ::testing::Values(TWrite{"WritableAt", [](AnsiString& s) { s.WritableAt(0) = 'S'; }, "Shared text"},
                      TWrite{"Unique", [](AnsiString& s) { s.Unique(); }, "shared text"},
                      TWrite{"Append", [](AnsiString& s) { s.append("!"); }, "shared text!"},
                      TWrite{"AppendChars", [](AnsiString& s) { s.append(2, '.'); }, "shared text.."},
                      TWrite{"Shrink", [](AnsiString& s) { s.resize(6); }, "shared"},
                      TWrite{"Clear", [](AnsiString& s) { s.clear(); }, ""},
                      TWrite{"Assign", [](AnsiString& s) { s = "other"; }, "other"},
                      TWrite{"Reserve", [](AnsiString& s) { s.reserve(100); }, "shared text"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A string appended to itself, or to a part of itself, while its block has
// room, must grow, or is shared: the source lies in the block that changes.
struct TSelfAppend {
  const char* Name;
  // Whether a second string holds the same block when the first append starts.
  bool Shared;
  std::size_t Room;  // reserved beforehand
};

class SelfAppend : public ::testing::TestWithParam<TSelfAppend> {};

TEST_P(SelfAppend, AppendsWhatTheTextWasBefore) {
  AnsiString s = Made("abcdefghij");
  // Reserving comes before the copy, so that in the shared case both strings hold the roomy block.
  // The longest text below has 10 + 10 + 10 + 3 = 33 characters, so 64 is room enough throughout.
  if (GetParam().Room > 0) s.reserve(GetParam().Room);
  AnsiString other = GetParam().Shared ? s : AnsiString();
  s.append(s);
  EXPECT_EQ(s, "abcdefghijabcdefghij");
  // The source starts inside the string's own block: characters 5 to 14 of the 20 are
  // "fghijabcde". If growing released the old block before copying, the pointer would dangle.
  s.append(s.data() + 5, 10);
  EXPECT_EQ(s, "abcdefghijabcdefghijfghijabcde");
  s += s.substr(0, 3);
  EXPECT_EQ(s, "abcdefghijabcdefghijfghijabcdeabc");
  // The view points into the block being assigned to, so its four characters must be taken before
  // that block is overwritten or released.
  s = std::string_view(s).substr(2, 4);
  EXPECT_EQ(s, "cdef");
  if (GetParam().Shared) {
    EXPECT_EQ(other, "abcdefghij");
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, SelfAppend,
                         ::testing::Values(TSelfAppend{"Growing", false, 0}, TSelfAppend{"WithRoom", false, 64},
                                           TSelfAppend{"Shared", true, 0}, TSelfAppend{"SharedWithRoom", true, 64}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Reading, through whatever access, shares on: a copy of the whole text per
// read would cost each query its host text, and each reader of an answer the
// answer.
TEST(AnsiString, ReadingASharedStringThatIsNotConstCopiesNothing) {
  const AnsiString original = Made("host.example");
  AnsiString reader = original;
  std::size_t digits = 0;
  for (std::size_t i = 0; i < reader.size(); ++i) digits += reader[i] >= '0' && reader[i] <= '9';
  for (char c : reader) digits += c == '.';
  EXPECT_EQ(digits, 1u);
  EXPECT_EQ(reader.front(), 'h');
  EXPECT_EQ(reader.data(), original.data());
  EXPECT_TRUE(original.IsShared());
}

// A reference or pointer to write through, once handed out, may be used at
// any later time: no copy of the string may see what is written through it,
// whichever way the copy was made, until the string lets go of the block.
struct TLeak {
  const char* Name;
  std::function<AnsiString(AnsiString&)> Copy;
};

class WritableReference : public ::testing::TestWithParam<TLeak> {};

TEST_P(WritableReference, NeverReachesACopyMadeWhileItIsHeld) {
  AnsiString s = Made("abc");
  char& r = s.WritableAt(0);
  const char* p = &s.WritableAt(2);
  AnsiString copy = GetParam().Copy(s);
  AnsiString copyOfCopy = copy;
  r = 'X';
  EXPECT_EQ(s, "Xbc");
  EXPECT_EQ(copy, "abc");
  EXPECT_EQ(copyOfCopy, "abc");
  EXPECT_EQ(copyOfCopy.data(), copy.data()) << "the copies share among themselves";
  EXPECT_EQ(p, s.data() + 2) << "the string kept the block that the reference points into";
  EXPECT_FALSE(s.IsShared());
}

INSTANTIATE_TEST_SUITE_P(Copies, WritableReference,
                         ::testing::Values(TLeak{"Constructed", [](AnsiString& s) { return AnsiString(s); }},
                                           TLeak{"Assigned",
                                                 [](AnsiString& s) {
                                                   AnsiString c = Made("other");
                                                   c = s;
                                                   return c;
                                                 }},
                                           TLeak{"PassedAndReturned",
                                                 [](AnsiString& s) { return [](AnsiString v) { return v; }(s); }}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(AnsiString, AStringThatHandedOutAReferenceSharesAgainOnceAssignedAndItsMoveKeepsTheMark) {
  AnsiString s = Made("abc");
  char* p = &s.WritableAt(1);
  AnsiString moved = std::move(s);
  const AnsiString copy = moved;
  *p = 'Y';
  EXPECT_EQ(moved, "aYc") << "the block went with the move, the reference with it";
  EXPECT_EQ(copy, "abc");
  moved = Made("fresh");
  const AnsiString shared = moved;
  EXPECT_EQ(shared.data(), moved.data());
}

// The zero of an empty string, to write through, is its own: one shared by
// every empty string would carry a write to all of them, on every thread.
TEST(AnsiString, TheWritableZeroOfAnEmptyStringIsItsOwn) {
  AnsiString a;
  AnsiString b;
  char& za = a.WritableAt(0);
  char& zb = b.WritableAt(0);
  EXPECT_NE(&za, &zb);
  za = 'x';
  EXPECT_EQ(zb, '\0');
  za = '\0';
  EXPECT_TRUE(a.empty());
  EXPECT_STREQ(a.c_str(), "");
  const AnsiString copy = a;
  EXPECT_TRUE(copy.empty());
}

TEST(AnsiString, ZeroBytesAreTextLikeAnyOther) {
  // The length is given because a bare literal would end at its first zero byte, leaving just "a".
  const std::string bytes("a\0b\0\0c", 6);
  AnsiString s = bytes;
  EXPECT_EQ(s.size(), 6u);
  EXPECT_EQ(std::string(s), bytes);
  s.append(std::string_view("\0z", 2));
  EXPECT_EQ(s.size(), 8u);
  // The terminator comes after the 6 + 2 counted bytes and is not part of the size.
  EXPECT_EQ(s.c_str()[8], '\0');
  EXPECT_EQ(std::memcmp(s.data(), "a\0b\0\0c\0z", 8), 0);
  EXPECT_NE(AnsiString(std::string_view("a\0b", 3)), AnsiString("a"));
  // A text that is the beginning of a longer one sorts first, even when the extra byte is zero.
  EXPECT_LT(AnsiString("a"), AnsiString(std::string_view("a\0", 2)));
  // Growing from 8 to 10 fills the new places with zero bytes.
  s.resize(10);
  EXPECT_EQ(s[9], '\0');
  EXPECT_EQ(s.size(), 10u);
}

TEST(AnsiString, AnEmptyStringHasNoBlockAndStillAZeroTerminatedText) {
  AnsiString s;
  EXPECT_EQ(s.capacity(), 0u);
  EXPECT_STREQ(s.c_str(), "");
  // Index 0 is the terminator's place here, and reading it is allowed though there is no block.
  EXPECT_EQ(s[0], '\0');
  s = "";
  EXPECT_EQ(s.capacity(), 0u);
  EXPECT_EQ(AnsiString(nullptr).size(), 0u);
  s = "x";
  s.clear();
  EXPECT_TRUE(s.empty());
  EXPECT_GE(s.capacity(), 1u) << "a block of its own is kept for what comes next";
}

TEST(AnsiString, HostsTakeItAsStdStringAndViewsAndCompareIt) {
  const AnsiString a = Made("beta");
  const std::string s = a;
  const std::string r(a.c_str(), a.size());
  const std::string_view v = a;
  EXPECT_EQ(s, "beta");
  EXPECT_EQ(r, "beta");
  // The view is made without copying, so it is good only while the string's block stays as it is.
  EXPECT_EQ(v.data(), a.data());
  EXPECT_TRUE(a == std::string("beta"));
  EXPECT_TRUE(std::string("beta") == a);
  EXPECT_TRUE(a == "beta");
  EXPECT_TRUE("alpha" < a);
  EXPECT_EQ(std::string(a + "-" + std::string("x") + 'y'), "beta-xy");
  EXPECT_EQ(std::string("<" + a + ">"), "<beta>");
  std::map<AnsiString, int> sorted{{"b", 2}, {"a", 1}, {"c", 3}};
  EXPECT_EQ(sorted.begin()->first, "a");
  // Equal text hashes alike whether held as a string or seen through a view.
  EXPECT_EQ(std::hash<AnsiString>()(a), std::hash<std::string_view>()("beta"));
}

// A length no block can have is refused before anything is asked of the
// memory manager. The longest length a string may have (half the address
// space) is the system's to grant: a 64-bit process never gets it, a 32-bit
// one on a 64-bit kernel may. Either way the string keeps its text, and a
// shared one stays shared unless it got a block of its own.
TEST(AnsiString, ALengthBeyondWhatCanBeHadThrowsAndKeepsTheText) {
  AnsiString s = Made("kept");
  EXPECT_THROW(s.reserve(AnsiString::max_size() + 1), std::length_error);
  EXPECT_THROW(s.append(AnsiString::max_size(), 'x'), std::length_error);
  EXPECT_EQ(s, "kept");
  for (bool share : {false, true}) {
    AnsiString other = s;
    AnsiString& tried = share ? other : s;
    bool granted = true;
    try {
      tried.reserve(AnsiString::max_size());
    } catch (const std::bad_alloc&) {
      granted = false;
    }
    EXPECT_EQ(tried, "kept") << share;
    if (granted) {
      EXPECT_GE(tried.capacity(), AnsiString::max_size());
    } else if (share) {
      EXPECT_EQ(other.data(), s.data());
    }
  }
}

// Growing one byte at a time across every block size the manager hands out
// (the heap, then a mapping of its own on systems that have one).
TEST(AnsiString, ALargeTextGrownPieceByPieceKeepsEveryByte) {
  AnsiString s;
  std::string model;
  const std::size_t total = std::size_t{6} << 20;
  // An odd piece length makes the ends of the pieces fall at shifting places against power-of-two
  // block sizes. It takes 1538 pieces to pass 6 MiB.
  std::string piece(4093, '\0');
  for (std::size_t i = 0; model.size() < total; ++i) {
    // Each piece starts one letter later than the one before, so a lost or repeated piece shows in
    // the comparison.
    for (std::size_t j = 0; j < piece.size(); ++j) piece[j] = static_cast<char>('a' + (i + j) % 26);
    s.append(piece);
    model.append(piece);
  }
  ASSERT_EQ(s.size(), model.size());
  EXPECT_TRUE(std::string_view(s) == model);
  EXPECT_EQ(s.c_str()[s.size()], '\0');
  s.resize(3);
  EXPECT_EQ(s, model.substr(0, 3));
}

TEST(AnsiString, CopiesMadeAndDroppedOnManyThreadsAtOnceLeaveOneOwner) {
  const AnsiString text = Made("crosses threads");
  std::vector<std::thread> threads;
  // Four threads make and drop 40000 copies each of one block; an owner count that is not atomic
  // could lose a step, freeing the block early or never.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        AnsiString copy = text;
        AnsiString again = copy;
        if (again.size() != text.size()) std::abort();
      }
    });
  // The count is settled only once every thread has ended.
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(text.IsShared());
}

// A string appends a piece of its own text while its block is shared with a
// copy that another thread drops at that moment. The block, two megabytes and
// so a mapping of its own, must still be there when the piece is copied out
// of it: let go first, it is unmapped under the copy.
TEST(AnsiString, APieceOfItsOwnSharedTextIsCopiedBeforeACopyDroppedOnAnotherThreadCanFreeIt) {
  std::string model(std::size_t{2} << 20, '\0');
  for (std::size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>('a' + i % 23);
  const std::string piece = model.substr(100, 64);
  AnsiString handed;  // the copy that the other thread drops
  // Whose turn it is, by a lock and a condition: the C++ runtime of the
  // Windows build can lose a wake-up of std::atomic::wait, and the test then
  // hangs in it.
  struct {
    std::mutex Lock;
    std::condition_variable Changed;
    int Value = 0;
    void Set(int V) {
      {
        std::lock_guard<std::mutex> Hold(Lock);
        Value = V;
      }
      Changed.notify_one();
    }
    void WaitWhile(int V) {
      std::unique_lock<std::mutex> Hold(Lock);
      Changed.wait(Hold, [&] { return Value != V; });
    }
  } turn;
  constexpr int Rounds = 300;
  std::thread dropper([&] {
    for (int round = 0; round < Rounds; ++round) {
      turn.WaitWhile(2 * round);
      handed = AnsiString();
      turn.Set(2 * round + 2);
    }
  });
  int wrong = 0;
  for (int round = 0; round < Rounds; ++round) {
    AnsiString s(model);
    handed = s;
    turn.Set(2 * round + 1);
    s.append(s.c_str() + 100, 64);
    turn.WaitWhile(2 * round + 1);
    wrong += s.size() != model.size() + 64 || std::string_view(s).substr(model.size()) != piece;
  }
  dropper.join();
  EXPECT_EQ(wrong, 0);
}

// Several threads each append pieces of their own text while a copy of it
// waits for the next thread, which drops it whenever it comes round: under
// ThreadSanitizer (the tsan preset) this is where a count or a release in
// the wrong order shows, and everywhere every text must come out whole.
TEST(AnsiString, ThreadsThatCopyAppendFromTheirOwnTextAndDropSharedStringsLoseNothing) {
  constexpr int Threads = 4;
  constexpr int Rounds = 2000;
  std::string start(std::size_t{96} << 10, '\0');
  for (std::size_t i = 0; i < start.size(); ++i) start[i] = static_cast<char>('A' + i % 31);
  const AnsiString seed(start);
  std::mutex lock;
  AnsiString slots[Threads];  // what the thread before leaves for the thread of each slot
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&, t] {
      std::string model = start;
      AnsiString mine = seed;
      for (int i = 0; i < Rounds; ++i) {
        AnsiString taken;
        {
          const std::lock_guard guard(lock);
          slots[(t + 1) % Threads] = mine;
          taken = std::move(slots[t]);
        }
        const AnsiString again = taken;  // a copy of a block that another thread may be dropping
        const std::size_t from = static_cast<std::size_t>(i * 7919 + t) % (model.size() - 8);
        mine.append(mine.c_str() + from, 8);
        model.append(model, from, 8);
        if (model.size() > start.size() + 4096) {
          mine = seed;
          model = start;
        }
        if (std::string_view(mine) != model || again.size() != taken.size()) ++wrong;
      }
    });
  for (std::thread& t : threads) t.join();
  for (AnsiString& s : slots) s = AnsiString();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_FALSE(seed.IsShared());
}

TEST(MemoryManager, ABlockGrownPastAnySizeKeepsItsBytesAndAFailedGrowthKeepsTheBlock) {
  void* p = GetMem(100);
  std::memset(p, 7, 100);
  for (std::size_t size : {std::size_t{4096}, std::size_t{3} << 20, std::size_t{40} << 20, std::size_t{2} << 20}) {
    ReallocMem(p, size);
    EXPECT_EQ(static_cast<unsigned char*>(p)[99], 7) << size;
    static_cast<unsigned char*>(p)[size - 1] = 1;
  }
  // Within a large page of the whole address space: no system has room for
  // it, on any word size.
  void* before = p;
  EXPECT_THROW(ReallocMem(p, ~std::size_t{0} - 4096), std::bad_alloc);
  EXPECT_EQ(p, before);
  EXPECT_EQ(static_cast<unsigned char*>(p)[0], 7);
  FreeMem(p);
  FreeMem(nullptr);
  void* q = nullptr;
  ReallocMem(q, 10);
  EXPECT_NE(q, nullptr);
  FreeMem(q);
}

}  // namespace
