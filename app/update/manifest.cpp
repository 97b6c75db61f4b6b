// Opening a signed manifest: the envelope, the signature, the document and
// the shape this copy reads. Kept apart from the rest of the module so that
// the fuzz target compiles it with the verifier alone.
#include <algorithm>
#include <cctype>

#include "app/core/base64.hpp"
#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/log/log.hpp"
#include "app/update/ed25519.hpp"
#include "app/update/update.hpp"

namespace tolmar::update {
namespace {

// An empty run fails, which is how version_shaped turns down "1..2" and "1.2.".
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Three runs of decimal digits joined by single dots, blanks around allowed.
bool version_shaped(std::string_view s) {
  const std::string t = text::trim(s);
  const std::size_t a = t.find('.');
  if (a == std::string::npos) return false;
  // For "1.10.3" the dots stand at 1 and 4, so the middle run starts at 2 and is 4 - 1 - 1 = 2
  // digits long. A third dot lands in the last run, where is_digits refuses it.
  const std::size_t b = t.find('.', a + 1);
  if (b == std::string::npos) return false;
  return is_digits(std::string_view(t).substr(0, a)) &&
         is_digits(std::string_view(t).substr(a + 1, b - a - 1)) &&
         is_digits(std::string_view(t).substr(b + 1));
}

constexpr std::size_t ENVELOPE_VALUES = 4096;

// The person gets one fixed sentence, while `why` travels inside the refusal as its cause. Since
// this never returns, open_manifest can dereference its optionals right after each test.
[[noreturn]] void not_a_manifest(const std::string& why) {
  throw Refusal(std::string(NOT_A_MANIFEST_SAID),
                std::make_exception_ptr(Error("EnvelopeError", why)));
}

// The base64 of `signed`: ASCII outside the alphabet (line breaks, blanks) is
// skipped, anything outside ASCII refused, and the rest decoded strictly.
std::optional<std::string> signed_bytes(std::string_view text) {
  std::string kept;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Asked before isalnum, so that only ASCII reaches the locale's character tables.
    if (u >= 0x80) return std::nullopt;
    if (std::isalnum(u) || c == '+' || c == '/' || c == '=') kept.push_back(c);
  }
  return base64::decode(kept);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hexadecimal digit pairs, either case, white space allowed between pairs.
std::optional<std::string> signature_bytes(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (std::isspace(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return std::nullopt;
    // The two digits must be adjacent: "4F" gives 4 << 4 | 15 = 79, while a blank inside the pair
    // reads as -1 and is refused.
    const int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
    i += 2;
  }
  // Empty or blank text comes out as zero bytes, not as a failure; open_manifest checks the
  // length.
  return out;
}

}  // namespace

namespace detail {

bool truthy(const json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<long long>() != 0;
  if (v.is_number_unsigned()) return v.get<unsigned long long>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0;
  // Only the length counts for a text, so "0" and "false" are true.
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

}  // namespace detail

const std::string& verifying_key() { return ed25519::public_key_bytes(); }

json open_manifest(std::string_view raw) { return detail::open_manifest(raw, verifying_key()); }

namespace detail {

// Only the envelope is parsed before the signature has been verified; the document's own JSON is
// read after that. Keep this order, or an unsigned document reaches the parser and the shape
// checks below.
json open_manifest(std::string_view raw, std::string_view key) {
  if (key.empty()) throw Refusal(std::string(NO_KEY_SAID));

  // The envelope holds two texts; a few thousand values is no envelope.
  jsonio::Why why;
  const std::optional<json> envelope = jsonio::parse(raw, &why, {ENVELOPE_VALUES});
  if (why.too_much) not_a_manifest("the body holds far more than an envelope");
  if (!envelope) not_a_manifest("the body is not JSON");
  if (!envelope->is_object()) not_a_manifest("the body is not a JSON object");
  const auto s = envelope->find("signed");
  const auto g = envelope->find("sig");
  if (s == envelope->end() || !s->is_string()) not_a_manifest("no text member 'signed'");
  if (g == envelope->end() || !g->is_string()) not_a_manifest("no text member 'sig'");
  const std::optional<std::string> document = signed_bytes(s->get_ref<const std::string&>());
  if (!document) not_a_manifest("'signed' is not base64");
  const std::optional<std::string> signature = signature_bytes(g->get_ref<const std::string&>());
  if (!signature) not_a_manifest("'sig' is not hexadecimal");

  // The signature covers the decoded bytes, so line breaks in the base64 text do not matter to it.
  // The 64 bytes are the 128 digits of `sig`, and a wrong length gets the same answer as a wrong
  // signature.
  if (signature->size() != 64 || !ed25519::verify(key, *document, *signature)) {
    throw Refusal(std::string(NOT_SIGNED_SAID));
  }

  // Signed but not JSON: the reader's own error, as it stands.
  json manifest = jsonio::parse_strictly(*document);

  // A version of null, "" or 0 ends here, while 5 is truthy, passes, and is then refused by odd()
  // because it is not text.
  if (!manifest.is_object() || !manifest.contains("version") ||
      !detail::truthy(manifest["version"])) {
    throw Refusal(std::string(SAYS_NOTHING_SAID));
  }
  const std::string field = odd(manifest);
  if (!field.empty()) {
    log::warn("update", "a signed manifest is not shaped the way this copy reads it",
              {{"field", field}});
    throw Refusal(std::string(ODD_SHAPE_SAID));
  }

  // odd() lets a null installer through, so it is removed here and later code can take presence to
  // mean an object.
  if (manifest.contains("installer") && manifest["installer"].is_null())
    manifest.erase("installer");
  for (const char* notes : {"notes", "notes_fa"}) {
    if (manifest.contains(notes) && !manifest[notes].is_string()) manifest[notes] = "";
  }
  return manifest;
}

std::string odd(const json& manifest) {
  const auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string() ||
      !version_shaped(version->get_ref<const std::string&>())) {
    return "version";
  }
  const auto installer = manifest.find("installer");
  if (installer == manifest.end() || installer->is_null()) return "";
  if (!installer->is_object()) return "installer";
  // A missing member passes; only one of the wrong type is named.
  for (const char* name : {"as", "sha256"}) {
    const auto it = installer->find(name);
    if (it != installer->end() && !it->is_string()) return std::string("installer.") + name;
  }
  const auto bytes = installer->find("bytes");
  // A fraction such as 12.0 or a null falls through both tests below and is named, while an absent
  // size is accepted.
  if (bytes == installer->end() || bytes->is_number_integer() || bytes->is_number_unsigned()) {
    return "";
  }
  if (bytes->is_string() && is_digits(text::trim(bytes->get_ref<const std::string&>()))) return "";
  return "installer.bytes";
}

bool version_text(std::string_view s) { return version_shaped(s); }

}  // namespace detail
}  // namespace tolmar::update
