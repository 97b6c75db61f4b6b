// The wire form of the signed server list and its checks. Kept apart from
// the refresh so that the fuzz target builds with just these, the verifier
// and the JSON writer.
#include <algorithm>
#include <vector>

#include "app/core/errors.hpp"
#include "app/mirror/endpoints.hpp"
#include "app/update/ed25519.hpp"

namespace tolmar::endpoints {
namespace {

// Rebuilds a value with the members of every object, at any depth, added in byte order of their
// keys, so {"b":1,"a":2} and {"a":2,"b":1} dump to the same text. Arrays keep their order.
json sorted(const json& value) {
  if (value.is_array()) {
    json out = json::array();
    for (const json& item : value) out.push_back(sorted(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  json out = json::object();
  for (const std::string& key : keys) out[key] = sorted(value.at(key));
  return out;
}

bool non_empty_text(const json& entry, const char* name) {
  const auto it = entry.find(name);
  return it != entry.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

bool starts_with(const std::string& s, std::string_view head) {
  return s.compare(0, head.size(), head) == 0;
}

}  // namespace

std::string body_bytes(const json& body) { return jsonio::dump(sorted(body), jsonio::COMPACT); }

std::string build(const json& body, std::string_view signature) {
  const std::string bytes = body_bytes(body);
  // The length travels in two bytes; a longer body would lose its upper bits there and parse would
  // cut it in the wrong place.
  if (bytes.size() > 0xFFFF) throw Error("Fault", "a server list's body cannot pass 65535 bytes");
  std::string out(MAGIC);
  // High byte first, as parse reads it: 300 bytes give 0x01, then 0x2C.
  out.push_back(static_cast<char>(bytes.size() >> 8));
  out.push_back(static_cast<char>(bytes.size() & 0xFF));
  out += bytes;
  out += signature;
  return out;
}

namespace detail {

json parse(std::string_view blob, std::string_view public_key) {
  if (public_key.empty()) throw Refusal(std::string(NO_KEY_SAID));
  // Four bytes of mark and two of length; with fewer, the subtraction of 6 below would wrap round
  // to a huge size.
  if (blob.size() < 6 || blob.substr(0, 4) != MAGIC) throw Refusal(std::string(NOT_A_LIST_SAID));
  // The casts keep a byte of 0x80 or more from being sign-extended where char is signed.
  const std::size_t n =
      (static_cast<unsigned char>(blob[4]) << 8) | static_cast<unsigned char>(blob[5]);
  if (blob.size() - 6 < n + SIGNATURE_SIZE) throw Refusal(std::string(INCOMPLETE_SAID));
  const std::string_view body = blob.substr(6, n);
  const std::string_view signature = blob.substr(6 + n, SIGNATURE_SIZE);
  // Checked over the bytes as they arrived and before any is decoded, so the JSON reader meets
  // only a body whose signature holds.
  if (!ed25519::verify(public_key, body, signature)) throw Refusal(std::string(NOT_OURS_SAID));

  json list = jsonio::parse_strictly(body);  // the reader's own error for a body that does not decode
  if (!list.is_object()) throw Error("Fault", "the server list's body is not a JSON object");
  const auto servers = list.find("servers");
  if (servers == list.end() || !servers->is_array() || servers->empty()) {
    throw Refusal(std::string(EMPTY_SAID));
  }
  // One bad entry refuses the whole list, so a caller never gets part of one.
  for (const json& entry : *servers) {
    if (!entry.is_object() || !non_empty_text(entry, "id") || !non_empty_text(entry, "url")) {
      throw Refusal(std::string(MALFORMED_SAID));
    }
    const std::string& url = entry.at("url").get_ref<const std::string&>();
    if (!starts_with(url, "http://") && !starts_with(url, "https://")) {
      throw Refusal(std::string(NOT_A_URL_SAID));
    }
  }
  return list;
}

}  // namespace detail
}  // namespace tolmar::endpoints
