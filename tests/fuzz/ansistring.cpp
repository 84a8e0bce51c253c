// The class library's string against std::string as the model: a program of
// operations read from the input runs on three strings of each kind, which
// share blocks as copies are made, and after every step each string must hold
// exactly what its model holds, zero-terminated, whatever it shares. Pieces
// of a string's own text go back into it (appended, assigned), references to
// write through are held across copies and moves, and lengths reach the
// blocks of a megabyte and more, which the memory manager maps on their own.
#include "platform/ansistring.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

void Require(bool Condition) {
  if (!Condition) std::abort();
}

constexpr int Slots = 3;
constexpr std::size_t LargestText = std::size_t{4} << 20;

class TReader {
 public:
  TReader(const std::uint8_t* Data, std::size_t Size) : FData(Data), FSize(Size) {}
  bool More() const { return FAt < FSize; }
  std::uint8_t Byte() { return More() ? FData[FAt++] : 0; }
  // A short text straight from the input, zero bytes included.
  std::string_view Text() {
    // The length byte is taken first: what is left is counted after it.
    const std::size_t wanted = Byte() % 40;
    const std::size_t n = std::min<std::size_t>(wanted, FSize - FAt);
    const std::string_view text(reinterpret_cast<const char*>(FData + FAt), n);
    FAt += n;
    return text;
  }
  // A length: mostly small, sometimes up to two megabytes.
  std::size_t Length() {
    const std::uint8_t b = Byte();
    if (b < 192) return b % 64;
    return (std::size_t{1} << (b % 22)) + Byte();
  }
  // A position in a text of Size characters, Size itself included.
  std::size_t At(std::size_t Size) {
    return ((std::size_t{Byte()} << 16) | (std::size_t{Byte()} << 8) | Byte()) % (Size + 1);
  }

 private:
  const std::uint8_t* FData;
  std::size_t FSize;
  std::size_t FAt = 0;
};

void Check(const AnsiString& S, const std::string& Model) {
  Require(S.size() == Model.size());
  Require(std::memcmp(S.data(), Model.data(), Model.size()) == 0);
  Require(S.c_str()[S.size()] == '\0');
  Require(S.capacity() >= S.size());
  Require(S.empty() == Model.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  TReader in(Data, Size);
  AnsiString s[Slots];
  std::string m[Slots];
  while (in.More()) {
    const std::uint8_t op = in.Byte();
    const int a = in.Byte() % Slots;
    const int b = in.Byte() % Slots;
    switch (op % 19) {
      case 0:
        s[a] = s[b], m[a] = m[b];
        break;
      case 1: {
        const std::string_view t = in.Text();
        s[a] = AnsiString(t), m[a] = std::string(t);
        break;
      }
      case 2: {
        const std::string_view t = in.Text();
        s[a].append(t), m[a].append(t);
        break;
      }
      case 3:
        s[a].append(s[b]), m[a].append(std::string(m[b]));
        break;
      case 4: {
        // A part of the string itself, or of one that may share its block.
        const std::size_t from = m[b].empty() ? 0 : in.Byte() % m[b].size();
        const std::size_t n = in.Byte() % (m[b].size() - from + 1);
        const std::string part = m[b].substr(from, n);
        s[a].append(s[b].data() + from, n), m[a].append(part);
        break;
      }
      case 5: {
        const std::size_t n = in.Length();
        const char c = static_cast<char>(in.Byte());
        s[a].resize(n, c), m[a].resize(n, c);
        break;
      }
      case 6:
        s[a].clear(), m[a].clear();
        break;
      case 7:
        s[a].reserve(in.Length());
        break;
      case 8: {
        // A reference taken, then copies made while it is held: a write
        // through it reaches the string and none of its copies.
        const std::size_t i = in.At(m[a].size());
        char& r = s[a].WritableAt(i);
        const AnsiString copy = s[a];
        const std::string copyModel = m[a];
        if (b != a) s[b] = s[a], m[b] = m[a];
        Require(copy.data() != s[a].data() || s[a].empty());
        // Past the text, only the terminating zero may be written.
        const char c = i < m[a].size() ? static_cast<char>(in.Byte()) : '\0';
        r = c;
        if (i < m[a].size()) m[a][i] = c;
        Check(copy, copyModel);
        break;
      }
      case 9: {
        const std::string_view t = in.Text();
        s[a] = s[b] + t, m[a] = m[b] + std::string(t);
        break;
      }
      case 10:
        s[a] = std::move(s[b]), m[a] = std::move(m[b]), s[b] = AnsiString(), m[b].clear();
        break;
      case 11:
        s[a].swap(s[b]), m[a].swap(m[b]);
        break;
      case 12: {
        const char c = static_cast<char>(in.Byte());
        s[a] += c, m[a] += c;
        break;
      }
      case 14: {
        const std::size_t from = in.At(m[b].size());
        const std::size_t n = in.Byte() & 1 ? AnsiString::npos : in.Length();
        const AnsiString part = s[b].substr(from, n);
        m[a] = m[b].substr(from, n), s[a] = part;
        break;
      }
      case 15: {
        const std::size_t n = in.Length();
        const char c = static_cast<char>(in.Byte());
        if (in.Byte() & 1)
          s[a].append(n, c), m[a].append(n, c);
        else
          s[a] = AnsiString(n, c), m[a] = std::string(n, c);
        break;
      }
      case 16: {
        // Its own text, or that of a string that may share its block, in
        // place of what it holds.
        const std::size_t from = in.At(m[b].size());
        const std::size_t n = in.At(m[b].size() - from);
        const std::string part = m[b].substr(from, n);
        if (in.Byte() & 1)
          s[a].assign(s[b].data() + from, n);
        else
          s[a] = std::string_view(s[b]).substr(from, n);
        m[a] = part;
        break;
      }
      case 17:
        if (in.Byte() & 1)
          s[a] += s[a], m[a] += std::string(m[a]);
        else
          s[a] = s[a] + s[a], m[a] = m[a] + m[a];
        break;
      case 18:
        // A pointer held across a move: it goes with the block, into the
        // string moved to, and still reaches no copy.
        if (a != b && !m[a].empty()) {
          const std::size_t i = in.At(m[a].size() - 1);
          char* p = &s[a].WritableAt(i);
          s[b] = std::move(s[a]), m[b] = std::move(m[a]), s[a] = AnsiString(), m[a].clear();
          const AnsiString copy = s[b];
          const std::string copyModel = m[b];
          const char c = static_cast<char>(in.Byte());
          *p = c, m[b][i] = c;
          Check(copy, copyModel);
        }
        break;
      default:
        Require((s[a] == s[b]) == (m[a] == m[b]));
        Require((s[a] < s[b]) == (m[a] < m[b]));
        Require(std::string(s[a]) == m[a]);
        break;
    }
    for (int i = 0; i < Slots; ++i) {
      Check(s[i], m[i]);
      // Appending a string to itself doubles it: a few dozen steps would
      // ask for gigabytes, and teach nothing that a megabyte does not.
      if (m[i].size() > LargestText) return 0;
    }
  }
  return 0;
}
