// The words of a failed request to an update server. They go to the page,
// so they never carry the server's address or host: the classification asks
// the kind of the failure and its chain of causes, and the words that remain
// are cleaned of every mention of the server.
#include <algorithm>
#include <cctype>
#include <set>

#include "app/core/errors.hpp"
#include "app/net/net.hpp"
#include "app/update/update.hpp"

namespace tolmar::update::detail {
namespace {

// The exception `e` holds; it stays alive as long as `e` does.
const std::exception* view(const std::exception_ptr& e) noexcept {
  if (!e) return nullptr;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& held) {
    return &held;
  } catch (...) {
    return nullptr;
  }
}


bool word_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || u >= 0x80;
}

// Every whole-word occurrence of `word` in `text` replaced by `by`: not
// preceded by a letter, digit, "_", "." or "-", not followed by a letter,
// digit, "_" or "-".
std::string replace_word(const std::string& text, const std::string& word, const std::string& by) {
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(word, from);
    if (at == std::string::npos) break;
    const std::size_t end = at + word.size();
    const bool starts =
        at == 0 || !(word_char(text[at - 1]) || text[at - 1] == '.' || text[at - 1] == '-');
    const bool ends = end == text.size() || !(word_char(text[end]) || text[end] == '-');
    if (starts && ends) {
      out.append(text, from, at - from).append(by);
      from = end;
    } else {
      out.append(text, from, at + 1 - from);
      from = at + 1;
    }
  }
  return out.append(text, from);
}

}  // namespace

std::string text_of(const std::exception_ptr& e) {
  const std::exception* x = view(e);
  return x ? x->what() : std::string();
}

std::string cleaned(const std::string& text, std::string_view base_view,
                    std::string_view name_view) {
  const std::string base(base_view), name(name_view);
  const std::string address = base + "/" + name;
  std::string out = text;
  const std::string prefix = "giving up on " + address + ": ";
  if (out.starts_with(prefix)) out.erase(0, prefix.size());

  std::string netloc;
  if (const std::size_t scheme = base.find("://"); scheme != std::string::npos) {
    netloc = base.substr(scheme + 3);
    netloc = netloc.substr(0, netloc.find_first_of("/?#"));
  }
  std::vector<std::string> words = {address, base, netloc, netloc.substr(0, netloc.find(':'))};
  words.erase(std::remove(words.begin(), words.end(), std::string()), words.end());
  std::stable_sort(words.begin(), words.end(), [](const std::string& a, const std::string& b) {
    return a.size() > b.size();
  });
  for (const std::string& word : words) {
    out = replace_word(out, word, word == address ? name : std::string("the mirror"));
  }
  return out;
}

bool missing(const std::exception_ptr& e) noexcept {
  return dynamic_cast<const net::NotFound*>(view(e)) != nullptr;
}

bool unreachable(const std::exception_ptr& e) noexcept {
  const std::exception* x = view(e);
  if (!x) return false;
  if (dynamic_cast<const net::Offline*>(x) || net::is_offline(*x)) return true;
  std::set<const std::exception*> seen;
  std::exception_ptr at = e;
  while (const std::exception* step = view(at)) {
    if (!seen.insert(step).second) break;
    if (dynamic_cast<const net::TlsError*>(step)) return true;
    const auto* own = dynamic_cast<const Error*>(step);
    if (!own) break;
    at = own->cause();
  }
  return false;
}

std::string said(const std::exception_ptr& e, std::string_view base_view,
                 std::string_view name_view) noexcept {
  try {
    if (missing(e)) return "not there";
    const std::string text = text_of(e);
    if (text.find("CERTIFICATE_VERIFY_FAILED") != std::string::npos) {
      return "the secure connection did not verify";
    }
    if (unreachable(e)) return "did not answer";
    if (dynamic_cast<const net::Blocked*>(view(e))) {
      std::string code = text.substr(0, text.find(" from "));
      return "refused (" + (code.empty() ? std::string("HTTP 403") : code) + ")";
    }
    if (text.find("[SSL") != std::string::npos || text.find("SSLError") != std::string::npos) {
      return "the secure connection failed";
    }

    return cleaned(text, base_view, name_view);
  } catch (...) {
    return "did not answer";
  }
}

}  // namespace tolmar::update::detail
