/*
 * Passes recovery-key and authenticator requests to the shop, and builds and saves the printable
 * recovery sheet on this computer. Saving picks a folder and a file name, renders the page as one
 * HTML text, writes it for the user alone and then checks the file on disk. Text from outside is
 * escaped before it enters the page, and the key is taken out of an error before that is logged.
 * The functions here keep no state between calls.
 */
#include <openssl/sha.h>
#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>

#include "app/account/account.hpp"
#include "app/core/base64.hpp"
#include "app/core/clock.hpp"
#include "app/core/text.hpp"
#include "app/log/log.hpp"
#include "app/profile/paths.hpp"

namespace tolmar::account {
namespace {

// The name is how key_sheet finds the sentence; the English text is both the fallback and the
// lookup key, so rewording it here loses its translation until the page's words use the new text
// too.
struct Slot {
  std::string_view name, english;
};

// The sheet's sentences by slot; the English text is also the key of the
// page's translation.
constexpr std::array<Slot, 9> KEY_WORDS = {{
    {"title", "Tolmar recovery key"},
    {"head", "Getting back into your Tolmar account"},
    {"made", "Made {made}. Keep this, or a photograph of it."},
    {"user", "Username"},
    {"keyname", "Recovery key"},
    {"warn", "These two together set a new password, and nothing else does."},
    {"forgot", "Forgot the password"},
    {"how",
     "If you forget your password, open Tolmar, choose {where}, and give it the username and the "
     "key above. The square is the same two things, for photographing rather than typing."},
    {"gone",
     "The key is not stored anywhere we can read it. If both this and your password are lost, the "
     "account cannot be opened again, not by you and not by us."},
}};

// The value boxes are forced left to right, so that a user name or key keeps its reading order on
// a right-to-left page.
constexpr std::string_view STYLE =
    "body{font:16px/1.6 system-ui,\"Segoe UI\",Tahoma,sans-serif;color:#111;background:#fff;"
    "margin:0;padding:40px 24px}\n"
    ".sheet{max-width:34rem;margin:0 auto}\n"
    "h1{font-size:1.25rem;margin:0 0 .2rem}\n"
    ".made{color:#666;font-size:.85rem;margin:0 0 1.6rem}\n"
    ".pair{border:2px solid #111;border-radius:10px;padding:18px 20px;margin:0 0 1.4rem}\n"
    ".lab{font-size:.8rem;letter-spacing:.08em;text-transform:uppercase;color:#666}\n"
    ".val{font:700 26px/1.3 ui-monospace,\"Cascadia Mono\",Consolas,monospace;word-break:break-all;"
    "margin:2px 0 14px;direction:ltr;unicode-bidi:isolate;text-align:start}\n"
    ".val:last-child{margin-bottom:0}\n"
    ".qr{text-align:center;margin:1.4rem 0}\n"
    ".qr img{width:210px;height:210px;color:#111}\n"
    "p{margin:0 0 .9rem}\n"
    ".warn{font-weight:600}\n"
    "@media print{body{padding:0}}\n";

// The sheet holds nothing that runs and shows pictures from itself alone.
constexpr std::string_view POLICY =
    "default-src 'none'; img-src data:; style-src 'unsafe-inline'";

// The search goes on after the inserted text, so a replacement that contains the word is not
// expanded again. The word must not be empty, or the search would match at every position; the
// caller with a variable word checks that first.
void replace_all(std::string& text, std::string_view word, std::string_view by) {
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + by.size())) {
    text.replace(at, word.size(), by);
  }
}

// The date in the computer's own time zone, as year, month and day: ten characters, which fit the
// buffer with their end mark.
std::string today() {
  const std::time_t now = static_cast<std::time_t>(clock::now());
  std::tm local{};
  ::localtime_r(&now, &local);
  char out[16] = {0};
  std::strftime(out, sizeof out, "%Y-%m-%d", &local);
  return out;
}

bool is_folder(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a folder counts as a folder.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A short name of a key that tells one key's sheet from another's without
// holding the key: the first hex digits of its digest.
std::string key_tag(const std::string& key) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string tag;
  // Four bytes give eight hex digits, and a first byte of 0x0a becomes "0a". Short enough for a
  // file name, and the same key gives the same tag each time.
  for (int i = 0; i < 4; ++i) {
    tag += HEX[digest[i] >> 4];
    tag += HEX[digest[i] & 15];
  }
  return tag;
}

// A key id as an integer: a whole number, a number (fraction dropped) or a
// text of a whole decimal number.
std::optional<long long> id_of(const json& id) {
  // Returns nullopt for what is not a number, unlike detail::id_of, which answers 0, so drop_key
  // can refuse before asking the shop. As examples, 7.9 becomes 7, "+42" becomes 42, and "4x" or a
  // lone "-" is refused.
  if (id.is_number_integer()) return id.get<long long>();
  if (id.is_number_unsigned()) {
    const auto v = id.get<unsigned long long>();
    if (v > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
    return static_cast<long long>(v);
  }
  if (id.is_number_float()) {
    const double v = std::trunc(id.get<double>());
    // The bound lies just under the largest long long, about 9.22e18, so the cast below stays
    // defined.
    if (!std::isfinite(v) || std::fabs(v) > 9.0e18) return std::nullopt;
    return static_cast<long long>(v);
  }
  if (!id.is_string()) return std::nullopt;
  const std::string t = text::trim(id.get_ref<const std::string&>());
  std::size_t start = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  if (start >= t.size()) return std::nullopt;
  for (std::size_t i = start; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  }
  // strtoll reports overflow through errno and does not clear it on success, so an old value has
  // to go first. A text of twenty nines passes the digit check above and is caught by ERANGE.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(t.c_str(), &end, 10);
  if (errno == ERANGE || !end || *end) return std::nullopt;
  return v;
}

}  // namespace

json ways_back() { return call("/v1/account/keys", std::nullopt, LOOK_TIMEOUT); }

json make_key(const json& label, const json& password) {
  return call("/v1/account/keys/new", json{{"label", label}, {"password", password}});
}

json drop_key(const json& id, const json& password) {
  // Checked here, so an id that cannot be read is refused without a request to the shop.
  const auto number = id_of(id);
  if (!number) throw Refusal(std::string(NOT_READABLE));
  return call("/v1/account/keys/drop", json{{"id", *number}, {"password", password}});
}

json start_authenticator() { return call("/v1/account/totp/start", json::object()); }

// A null password is sent as an empty text; the secret, the code and other password values go
// unchanged. drop_authenticator treats its password the same way.
json confirm_authenticator(const json& secret, const json& code, const json& password) {
  return call("/v1/account/totp/confirm",
              json{{"secret", secret}, {"code", code}, {"password", password.is_null() ? json("") : password}});
}

json drop_authenticator(const json& password) {
  return call("/v1/account/totp/drop", json{{"password", password.is_null() ? json("") : password}});
}

// Works in a fixed order: choose each sentence, escape it, then fill in its placeholders. Filling
// first would escape the markup that goes into the "how" sentence.
std::string key_sheet(const json& name, const json& key, const json& qr, const json& words) {
  const json given = words.is_object() ? words : json::object();
  std::map<std::string_view, std::string> slot;
  for (const Slot& s : KEY_WORDS) {
    std::string chosen(s.english);
    // A translation that is blank or not a text is ignored, so the sheet keeps the English
    // sentence and does not lose one.
    if (auto at = given.find(std::string(s.english)); at != given.end() && at->is_string() &&
                                                      !text::trim(at->get_ref<const std::string&>()).empty()) {
      chosen = *at;
    }
    slot[s.name] = detail::escape(chosen);
  }
  replace_all(slot["made"], "{made}", today());
  // The inserted sentence was escaped in the loop, so only the bold tags added here act as markup.
  // A translation without the placeholder simply stays as it is.
  replace_all(slot["how"], "{where}", "<b>" + slot["forgot"] + "</b>");
  const bool persian = paths::language() == "fa";
  const std::string username = detail::escape(name);
  // Not escaped, because it enters the page only as base64, which has no character that could end
  // the attribute. When it is empty, the picture is left out.
  const std::string qr_text = as_text(qr);

  std::string page;
  page += "<!doctype html>\n<html lang=\"";
  page += persian ? "fa\" dir=\"rtl\">\n" : "en\" dir=\"ltr\">\n";
  page += "<head>\n<meta charset=\"utf-8\">\n";
  // Placed ahead of the title and style, since a policy given in a meta element governs only what
  // comes after it.
  page += "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(POLICY) + "\">\n";
  page += "<title>" + slot["title"] + " - " + username + "</title>\n";
  page += "<style>\n" + std::string(STYLE) + "</style>\n</head>\n<body>\n<div class=\"sheet\">\n";
  page += "<h1>" + slot["head"] + "</h1>\n";
  page += "<p class=\"made\">" + slot["made"] + "</p>\n";
  page += "<div class=\"pair\">\n";
  page += "<div class=\"lab\">" + slot["user"] + "</div>\n";
  page += "<div class=\"val\" dir=\"ltr\">" + username + "</div>\n";
  page += "<div class=\"lab\">" + slot["keyname"] + "</div>\n";
  page += "<div class=\"val\" dir=\"ltr\">" + detail::escape(key) + "</div>\n";
  page += "</div>\n<div class=\"qr\">";
  // The shop's square goes in as a picture only, never as markup of the page.
  if (!qr_text.empty()) {
    page += "<img width=\"210\" height=\"210\" alt=\"\" src=\"data:image/svg+xml;base64," +
            base64::encode(qr_text) + "\">";
  }
  page += "</div>\n";
  page += "<p class=\"warn\">" + slot["warn"] + "</p>\n";
  page += "<p>" + slot["how"] + "</p>\n";
  page += "<p>" + slot["gone"] + "</p>\n";
  page += "</div>\n</body>\n</html>\n";
  return page;
}

json save_key(const json& username, const json& key, const json& qr, const json& words) {
  std::string name = text::trim(as_text(username));
  if (name.empty()) name = "account";
  const std::string key_text = as_text(key);
  // The name "Ana B" gives "Tolmar recovery - AnaB - ", eight hex digits and ".html". Saving the
  // same name and key again replaces that sheet, while another key gets a file of its own in
  // practice.
  const std::string path = detail::documents() + "/Tolmar recovery - " + detail::file_part(name) +
                           " - " + key_tag(key_text) + ".html";
  const std::string page = key_sheet(name, key_text, qr, words);
  try {
    // The sheet holds the key: the user's alone, an older file's mode too.
    if (struct stat st; ::stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) != 0600) {
      ::chmod(path.c_str(), 0600);
    }
    paths::write_aside(path, page);
  } catch (const std::exception& e) {
    std::string said = e.what();
    if (auto* os = dynamic_cast<const OsError*>(&e); os && os->filename()) said += ": " + *os->filename();
    // The key is taken out before the text is cut to 300. Cutting first could leave part of the
    // key at the end, which this search would no longer match. An empty key is skipped because
    // replace_all needs a word.
    if (!key_text.empty()) replace_all(said, key_text, "…");
    log::warn("account", "the recovery key could not be written", json{{"error", text::cut(said, 300)}});
    // The folder is fine when only the name is too long: say which.
    if (paths::disk_said(e) == paths::NAME_TOO_LONG) throw Refusal(std::string(KEY_NAME_TOO_LONG));
    throw Refusal(std::string(KEY_NOT_SAVED));
  }
  struct stat st;
  // A write that reported no error is still checked: the file must exist and be no smaller than
  // the key it has to contain. Only then is the user told that it was saved.
  if (::stat(path.c_str(), &st) != 0 || static_cast<std::size_t>(st.st_size) < text::length(key_text)) {
    throw Refusal(std::string(KEY_NOT_SAVED));
  }
  return json{{"saved", true}, {"where", path}};
}

namespace detail {

// Walks the original text once, so the ampersands it adds are not escaped again: "a<b&c" becomes
// "a&lt;b&amp;c". The single quote is left alone, so an attribute holding the result must be in
// double quotes.
std::string escape(const json& value) {
  std::string out;
  for (char c : as_text(value)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Drops slashes, spaces and other signs, so a name cannot lead into another folder: "../a b"
// becomes "..ab", which is harmless in the middle of the longer file name.
std::string file_part(std::string_view name) {
  std::string out;
  std::size_t pos = 0;
  while (pos < name.size()) {
    const std::size_t from = pos;
    auto cp = text::next_code_point(name, pos);
    // Bytes that are not valid text are skipped. The loop relies on next_code_point moving the
    // position past them.
    if (!cp) continue;
    if (text::letter_or_digit(*cp) || *cp == '-' || *cp == '_' || *cp == '.') out.append(name.substr(from, pos - from));
  }
  // A name made only of dropped characters, such as "***", still needs something to stand in the
  // file name.
  return out.empty() ? "account" : out;
}

std::string documents() {
  // The system's own answer counts only if the folder exists; otherwise the search starts from the
  // home folder.
  if (const std::string known = paths::known_folder("documents"); is_folder(known)) return known;
  std::string base;
  // A variable that is set but empty is passed over like a missing one, so the base does not
  // become an empty path through it.
  if (const char* p = std::getenv("USERPROFILE"); p && *p) base = p;
  else if (const char* h = std::getenv("HOME"); h && *h) base = h;
  else base = paths::known_folder("profile");
  // Documents is tried before Desktop, and with neither present the sheet goes into the base
  // folder itself. No folder is created here.
  for (const char* under : {"/Documents", "/Desktop"}) {
    if (is_folder(base + under)) return base + under;
  }
  return base;
}

}  // namespace detail
}  // namespace tolmar::account
