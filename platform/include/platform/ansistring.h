// The class library's 8-bit string: one pointer to the characters, with the
// reference count and the length in front of them, always zero-terminated.
// Copies share the block; the first change to a shared string gives it a
// block of its own. A string handed back from a call is therefore the text
// itself, never a copy of it. The count is atomic, since strings cross
// threads: a block that a change leaves is let go only once the bytes taken
// from it have been copied, so that another thread may drop the last other
// owner at any moment. Every block comes from GetMem, ReallocMem and FreeMem.
//
// Reading never copies: operator[], c_str() and data() are read-only, on a
// string that is not const as well. A write is asked for by name
// (WritableAt): it gives the string a block of its own and marks the block as
// not to be shared, since the reference it hands out may be written through
// at any later time. Copies of a marked string copy its text, until the
// string takes another block (it is assigned another string, or moved from).
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

class AnsiString {
 public:
  using value_type = char;
  using size_type = std::size_t;
  using iterator = char*;
  using const_iterator = const char*;
  static constexpr size_type npos = std::string_view::npos;

  AnsiString() noexcept = default;
  AnsiString(const char* Text) : AnsiString(Text, Text == nullptr ? 0 : std::char_traits<char>::length(Text)) {}
  AnsiString(const char* Text, size_type Length);
  AnsiString(size_type Count, char C);
  AnsiString(std::string_view Text) : AnsiString(Text.data(), Text.size()) {}
  AnsiString(const std::string& Text) : AnsiString(Text.data(), Text.size()) {}
  AnsiString(const AnsiString& Other) : FData(Other.SharedBlock()) {}
  AnsiString(AnsiString&& Other) noexcept : FData(std::exchange(Other.FData, nullptr)) {}
  ~AnsiString() { Release(); }

  AnsiString& operator=(const AnsiString& Other) {
    // Keeps a block that a reference it handed out may still point into.
    if (Other.FData == FData) return *this;
    // Taken first: Other may share this string's block, which Release lets go.
    char* data = Other.SharedBlock();
    Release();
    FData = data;
    return *this;
  }
  AnsiString& operator=(AnsiString&& Other) noexcept {
    swap(Other);
    return *this;
  }
  AnsiString& operator=(std::string_view Text) { return assign(Text.data(), Text.size()); }
  AnsiString& operator=(const std::string& Text) { return assign(Text.data(), Text.size()); }
  AnsiString& operator=(const char* Text) { return *this = AnsiString(Text); }
  AnsiString& assign(const char* Text, size_type Length);

  size_type size() const noexcept { return FData == nullptr ? 0 : Head()->Length; }
  size_type length() const noexcept { return size(); }
  size_type capacity() const noexcept { return FData == nullptr ? 0 : Head()->Capacity; }
  static constexpr size_type max_size() noexcept { return MaxLength; }
  bool empty() const noexcept { return size() == 0; }
  // Whether another string shares this one's block.
  bool IsShared() const noexcept { return FData != nullptr && Head()->Count.load(std::memory_order_acquire) != 1; }

  const char* c_str() const noexcept { return FData == nullptr ? "" : FData; }
  // Read-only, also on a string that is not const: a pointer to write through
  // would have to give a shared string a block of its own first, and a
  // caller that only reads would pay for a copy of the whole text.
  const char* data() const noexcept { return c_str(); }
  // Gives the string a block that no other string shares.
  AnsiString& Unique();

  // Read-only whatever the string's constness: a read of a shared string
  // must not cost a copy of its text.
  const char& operator[](size_type Index) const noexcept { return c_str()[Index]; }
  // The character at Index (up to size(), whose zero may only be rewritten
  // as a zero), to write through: the string gets a block of its own, an
  // empty one included, and keeps it to itself from then on (above), so the
  // reference never reaches a copy, made before or after.
  char& WritableAt(size_type Index) {
    if (FData != nullptr && Head()->Unshareable) return FData[Index];
    return MadeWritableAt(Index);
  }
  const char& front() const noexcept { return c_str()[0]; }
  const char& back() const noexcept { return c_str()[size() - 1]; }
  const char* begin() const noexcept { return c_str(); }
  const char* end() const noexcept { return c_str() + size(); }
  const char* cbegin() const noexcept { return begin(); }
  const char* cend() const noexcept { return end(); }

  AnsiString& append(const char* Text, size_type Length);
  AnsiString& append(std::string_view Text) { return append(Text.data(), Text.size()); }
  AnsiString& append(size_type Count, char C);
  void push_back(char C) { append(1, C); }
  AnsiString& operator+=(std::string_view Text) { return append(Text); }
  AnsiString& operator+=(const AnsiString& Text) { return append(Text.data(), Text.size()); }
  AnsiString& operator+=(const std::string& Text) { return append(Text.data(), Text.size()); }
  AnsiString& operator+=(const char* Text) { return append(std::string_view(Text)); }
  AnsiString& operator+=(char C) { return append(1, C); }

  // Keeps the block for what comes next, unless another string shares it.
  void clear() noexcept;
  void reserve(size_type Capacity);
  void resize(size_type Length, char C = '\0');
  void swap(AnsiString& Other) noexcept { std::swap(FData, Other.FData); }

  AnsiString substr(size_type Pos = 0, size_type Count = npos) const { return AnsiString(View().substr(Pos, Count)); }
  size_type find(std::string_view Text, size_type Pos = 0) const noexcept { return View().find(Text, Pos); }
  size_type find(char C, size_type Pos = 0) const noexcept { return View().find(C, Pos); }
  size_type rfind(std::string_view Text, size_type Pos = npos) const noexcept { return View().rfind(Text, Pos); }
  size_type rfind(char C, size_type Pos = npos) const noexcept { return View().rfind(C, Pos); }
  size_type find_first_of(std::string_view Set, size_type Pos = 0) const noexcept {
    return View().find_first_of(Set, Pos);
  }
  size_type find_last_of(std::string_view Set, size_type Pos = npos) const noexcept {
    return View().find_last_of(Set, Pos);
  }
  size_type find_first_not_of(std::string_view Set, size_type Pos = 0) const noexcept {
    return View().find_first_not_of(Set, Pos);
  }
  size_type find_last_not_of(std::string_view Set, size_type Pos = npos) const noexcept {
    return View().find_last_not_of(Set, Pos);
  }
  bool starts_with(std::string_view Text) const noexcept { return View().starts_with(Text); }
  bool ends_with(std::string_view Text) const noexcept { return View().ends_with(Text); }
  int compare(std::string_view Text) const noexcept { return View().compare(Text); }

  operator std::string_view() const noexcept { return View(); }
  operator std::string() const { return std::string(data(), size()); }

  friend bool operator==(const AnsiString& A, const AnsiString& B) noexcept {
    return A.FData == B.FData || A.View() == B.View();
  }
  friend std::strong_ordering operator<=>(const AnsiString& A, const AnsiString& B) noexcept {
    return A.View() <=> B.View();
  }
  // Any other text: a literal, a std::string, a view.
  template <class T>
  requires(std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, AnsiString>) friend bool operator==(
      const AnsiString& A, const T& B) noexcept {
    return A.View() == std::string_view(B);
  }
  template <class T>
  requires(std::is_convertible_v<const T&, std::string_view> &&
           !std::is_same_v<T, AnsiString>) friend std::strong_ordering
  operator<=>(const AnsiString& A, const T& B) noexcept {
    return A.View() <=> std::string_view(B);
  }

  friend AnsiString operator+(const AnsiString& A, const AnsiString& B) { return Joined(A, B); }
  friend AnsiString operator+(AnsiString&& A, const AnsiString& B) { return std::move(A.append(B.data(), B.size())); }
  friend AnsiString operator+(const AnsiString& A, char C) { return Joined(A, std::string_view(&C, 1)); }
  friend AnsiString operator+(AnsiString&& A, char C) { return std::move(A.append(1, C)); }
  friend AnsiString operator+(char C, const AnsiString& B) { return Joined(std::string_view(&C, 1), B); }
  template <class T>
  requires(std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, AnsiString>) friend AnsiString
  operator+(const AnsiString& A, const T& B) {
    return Joined(A, std::string_view(B));
  }
  template <class T>
  requires(std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, AnsiString>) friend AnsiString
  operator+(AnsiString&& A, const T& B) {
    return std::move(A.append(std::string_view(B)));
  }
  template <class T>
  requires(std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, AnsiString>) friend AnsiString
  operator+(const T& A, const AnsiString& B) {
    return Joined(std::string_view(A), B);
  }

  template <class Stream>
  requires requires(Stream& O, std::string_view V) { O << V; }
  friend Stream& operator<<(Stream& O, const AnsiString& S) {
    O << S.View();
    return O;
  }

 private:
  // The block: the capacity, the count and the length, then the characters
  // and their terminating zero, to which FData points. Unshareable: a
  // writable reference into the block has been handed out; the count of such
  // a block stays 1, so only its one owner ever writes the mark.
  struct THead {
    size_type Capacity;
    std::atomic<size_type> Count;
    size_type Length;
    bool Unshareable;
  };
  static constexpr size_type MaxLength = (~size_type{0} - sizeof(THead) - 1) / 2;

  THead* Head() const noexcept { return reinterpret_cast<THead*>(FData - sizeof(THead)); }
  std::string_view View() const noexcept { return std::string_view(c_str(), size()); }
  // The block for a new copy of this string: this one's, counted once more,
  // or a copy of the text when the block is not to be shared.
  char* SharedBlock() const {
    if (FData == nullptr) return nullptr;
    if (Head()->Unshareable) return Cloned();
    Head()->Count.fetch_add(1, std::memory_order_relaxed);
    return FData;
  }
  char* Cloned() const;
  void Release() noexcept {
    if (FData != nullptr && Head()->Count.fetch_sub(1, std::memory_order_acq_rel) == 1) FreeBlock(FData);
    FData = nullptr;
  }
  static char* NewBlock(size_type Capacity, size_type Length);
  static void FreeBlock(char* Data) noexcept;
  static AnsiString Joined(std::string_view A, std::string_view B);
  // Gives the string a block of its own that holds at least Capacity
  // characters, keeping its text.
  void Own(size_type Capacity);
  static size_type Grown(size_type Capacity, size_type Needed);
  char& MadeWritableAt(size_type Index);

  char* FData = nullptr;
};

template <>
struct std::hash<AnsiString> {
  std::size_t operator()(const AnsiString& S) const noexcept { return std::hash<std::string_view>()(S); }
};
