// The class library's string against std::string as the model: a program of
// operations read from the input runs on three strings of each kind, which
// share blocks as copies are made, and after every step each string must hold
// exactly what its model holds, zero-terminated, whatever it shares.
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
constexpr std::size_t LargestText = std::size_t{1} << 20;

class TReader {
 public:
  TReader(const std::uint8_t* Data, std::size_t Size) : FData(Data), FSize(Size) {}
  bool More() const { return FAt < FSize; }
  std::uint8_t Byte() { return More() ? FData[FAt++] : 0; }
  // A short text straight from the input, zero bytes included.
  std::string_view Text() {
    const std::size_t n = std::min<std::size_t>(Byte() % 40, FSize - FAt);
    const std::string_view text(reinterpret_cast<const char*>(FData + FAt), n);
    FAt += n;
    return text;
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
    switch (op % 14) {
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
        const std::size_t n = in.Byte() % 64;
        const char c = static_cast<char>(in.Byte());
        s[a].resize(n, c), m[a].resize(n, c);
        break;
      }
      case 6:
        s[a].clear(), m[a].clear();
        break;
      case 7:
        s[a].reserve(in.Byte() * 16u);
        break;
      case 8:
        if (!m[a].empty()) {
          const std::size_t i = in.Byte() % m[a].size();
          const char c = static_cast<char>(in.Byte());
          s[a][i] = c, m[a][i] = c;
        }
        break;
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
