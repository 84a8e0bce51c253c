#include "platform/ansistring.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>

#include "platform/memory.h"

// Held by value where the class library's interface holds a pointer.
static_assert(sizeof(AnsiString) == sizeof(void*));

namespace {

// The standard function objects order unrelated pointers too, which the built-in operators do not
// promise. The end is exclusive.
bool Within(const char* P, const char* First, std::size_t Length) {
  const std::less_equal<const char*> le;
  return First != nullptr && le(First, P) && std::less<const char*>()(P, First + Length);
}

}  // namespace

char* AnsiString::NewBlock(size_type Capacity, size_type Length) {
  if (Capacity > MaxLength) throw std::length_error("AnsiString: too long");
  char* block = static_cast<char*>(GetMem(sizeof(THead) + Capacity + 1));
  THead* head = new (block) THead{Capacity, {1}, Length, false};
  char* data = block + sizeof(THead);
  (void)head;
  data[Length] = '\0';
  return data;
}

void AnsiString::FreeBlock(char* Data) noexcept {
  // GetMem returned the header's address, so that is what FreeMem must get, not Data.
  THead* head = reinterpret_cast<THead*>(Data - sizeof(THead));
  head->~THead();
  FreeMem(head);
}

// Half as much again as it has, so that a text appended piece by piece is
// copied (or its pages moved) a few times in all, not once per piece.
AnsiString::size_type AnsiString::Grown(size_type Capacity, size_type Needed) {
  if (Needed > MaxLength) throw std::length_error("AnsiString: too long");
  size_type grown = Capacity + Capacity / 2;
  if (grown < 15) grown = 15;
  if (grown > MaxLength) grown = MaxLength;
  // A capacity of 20 grows to 30 when 21 is needed, but to 50 when 50 is; an empty string that
  // needs 3 gets 15.
  return grown < Needed ? Needed : grown;
}

AnsiString::AnsiString(const char* Text, size_type Length) {
  if (Length == 0) return;
  FData = NewBlock(Length, Length);
  std::memcpy(FData, Text, Length);
}

AnsiString::AnsiString(size_type Count, char C) {
  if (Count == 0) return;
  FData = NewBlock(Count, Count);
  std::memset(FData, C, Count);
}

AnsiString& AnsiString::assign(const char* Text, size_type Length) {
  if (Length == 0) {
    clear();
    return *this;
  }
  if (FData != nullptr && !IsShared() && Head()->Capacity >= Length) {
    // The text may be a part of this string's own.
    std::memmove(FData, Text, Length);
    FData[Length] = '\0';
    Head()->Length = Length;
    return *this;
  }
  // Text may lie in the block being replaced, so the copy is finished before the swap, and the old
  // block is let go only when fresh is destroyed.
  AnsiString fresh(Text, Length);
  swap(fresh);
  return *this;
}

// Leaves this string sole owner of a block with room for Capacity, never less than its present
// text. An unshared block is not shrunk.
void AnsiString::Own(size_type Capacity) {
  const size_type length = size();
  if (Capacity < length) Capacity = length;
  if (FData != nullptr && !IsShared()) {
    if (Capacity <= Head()->Capacity) return;
    void* block = Head();
    // The block may move, so FData is worked out again from it. If this throws, block and FData
    // still name the old one, untouched.
    ReallocMem(block, sizeof(THead) + Capacity + 1);
    FData = static_cast<char*>(block) + sizeof(THead);
    Head()->Capacity = Capacity;
    return;
  }
  char* fresh = NewBlock(Capacity, length);
  if (length > 0) std::memcpy(fresh, FData, length);
  Release();
  FData = fresh;
}

char* AnsiString::Cloned() const {
  const size_type length = size();
  if (length == 0) return nullptr;
  char* copy = NewBlock(length, length);
  std::memcpy(copy, FData, length);
  return copy;
}

char& AnsiString::MadeWritableAt(size_type Index) {
  // An empty string too gets a block of its own: its zero is then its own,
  // not one that every empty string would share.
  if (FData == nullptr) {
    FData = NewBlock(0, 0);
  } else {
    Unique();
  }
  Head()->Unshareable = true;
  return FData[Index];
}

AnsiString& AnsiString::Unique() {
  if (IsShared()) Own(size());
  return *this;
}

AnsiString& AnsiString::append(const char* Text, size_type Length) {
  if (Length == 0) return *this;
  const size_type length = size();
  if (Length > MaxLength - length) throw std::length_error("AnsiString: too long");
  const size_type needed = length + Length;
  if (FData != nullptr && IsShared()) {
    // Text may lie in the shared block, whose other owners may all drop it
    // on other threads at any moment: the block is let go only once both
    // pieces have been copied out of it.
    char* fresh = NewBlock(needed, needed);
    std::memcpy(fresh, FData, length);
    std::memcpy(fresh + length, Text, Length);
    Release();
    FData = fresh;
    return *this;
  }
  if (FData == nullptr || Head()->Capacity < needed) {
    // The block is this string's alone: growing it in place or moving it
    // keeps its bytes, so a Text inside it is found again at its offset.
    const bool inside = Within(Text, FData, length);
    const std::size_t offset = inside ? static_cast<std::size_t>(Text - FData) : 0;
    Own(Grown(capacity(), needed));
    if (inside) Text = FData + offset;
  }
  std::memmove(FData + length, Text, Length);
  FData[needed] = '\0';
  Head()->Length = needed;
  return *this;
}

AnsiString& AnsiString::append(size_type Count, char C) {
  if (Count == 0) return *this;
  const size_type length = size();
  if (Count > MaxLength - length) throw std::length_error("AnsiString: too long");
  const size_type needed = length + Count;
  if (FData == nullptr || IsShared() || Head()->Capacity < needed) Own(Grown(capacity(), needed));
  std::memset(FData + length, C, Count);
  FData[needed] = '\0';
  Head()->Length = needed;
  return *this;
}

void AnsiString::clear() noexcept {
  if (FData == nullptr) return;
  if (IsShared()) {
    Release();
    return;
  }
  // A sole owner keeps its block, so later appends can reuse the capacity.
  Head()->Length = 0;
  FData[0] = '\0';
}

void AnsiString::reserve(size_type Capacity) {
  if (Capacity > MaxLength) throw std::length_error("AnsiString: too long");
  // A shared string is copied even when its capacity would do, so that the next writes can go in
  // place.
  if (Capacity <= capacity() && !IsShared()) return;
  if (Capacity == 0 && FData == nullptr) return;
  Own(Capacity);
}

void AnsiString::resize(size_type Length, char C) {
  const size_type length = size();
  if (Length > length) {
    append(Length - length, C);
  } else if (Length < length) {
    if (Length == 0) {
      clear();
      return;
    }
    // Own raises Length to the present size, so this only unshares: cutting a shared 10 characters
    // to 4 copies all 10, then shortens the copy.
    Own(Length);
    FData[Length] = '\0';
    Head()->Length = Length;
  }
}

AnsiString AnsiString::Joined(std::string_view A, std::string_view B) {
  if (A.size() > MaxLength - B.size()) throw std::length_error("AnsiString: too long");
  AnsiString joined;
  if (A.empty() && B.empty()) return joined;
  // The terminator is already set at the joined length. Parts of 3 and 4 characters fill a block
  // of 7, the second from position 3.
  joined.FData = NewBlock(A.size() + B.size(), A.size() + B.size());
  if (!A.empty()) std::memcpy(joined.FData, A.data(), A.size());
  if (!B.empty()) std::memcpy(joined.FData + A.size(), B.data(), B.size());
  return joined;
}
