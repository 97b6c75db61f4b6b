#include "app/core/base64.hpp"

#include <array>
#include <cstring>

namespace tolmar::base64 {
namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> values() {
  std::array<int, 256> v{};
  for (int& x : v) x = -1;
  for (std::size_t i = 0; i < ALPHABET.size(); ++i)
    v[static_cast<unsigned char>(ALPHABET[i])] = static_cast<int>(i);
  return v;
}
constexpr std::array<int, 256> VALUES = values();

// The two characters of each 12-bit value: half a group in one look-up.
constexpr std::array<char, 8192> PAIRS = [] {
  std::array<char, 8192> pairs{};
  for (std::size_t v = 0; v < 4096; ++v) {
    pairs[2 * v] = ALPHABET[v >> 6];
    pairs[2 * v + 1] = ALPHABET[v & 63];
  }
  return pairs;
}();

}  // namespace

std::string encode(std::string_view bytes) {
  // Sized once and written through a pointer: sealed challenges run to
  // hundreds of kilobytes, where a check of room per character shows.
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* at = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned>(in[i]) << 16 | static_cast<unsigned>(in[i + 1]) << 8 | in[i + 2];
    std::memcpy(at, &PAIRS[2 * (v >> 12)], 2);
    std::memcpy(at + 2, &PAIRS[2 * (v & 0xFFF)], 2);
    at += 4;
  }
  if (const std::size_t left = bytes.size() - i; left > 0) {
    unsigned v = static_cast<unsigned>(in[i]) << 16;
    if (left == 2) v |= static_cast<unsigned>(in[i + 1]) << 8;
    at[0] = ALPHABET[v >> 18 & 63];
    at[1] = ALPHABET[v >> 12 & 63];
    at[2] = left == 2 ? ALPHABET[v >> 6 & 63] : '=';
    at[3] = '=';
  }
  return out;
}

std::optional<std::string> decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  const std::string_view body = text.substr(0, text.size() - pad);
  std::string out;
  out.reserve(body.size() / 4 * 3 + 2);
  unsigned acc = 0;
  int bits = 0;
  for (const char c : body) {
    const int v = VALUES[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    acc = (acc << 6 | static_cast<unsigned>(v)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xFF);
    }
  }
  // The bits left over after the last byte must be zero, so that each text
  // has one meaning.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace tolmar::base64
