/*
 * Answers whether the desktop has a handler for each known chat program's address scheme, and
 * opens those addresses. The scheme is cut from the program's address and put to xdg-mime, and the
 * opening functions consult that answer before handing an address to the platform. Failures come
 * back as JSON with an error sentence, except that a Telegram chat first falls back to its web
 * page.
 */
#include "app/desktop/apps.hpp"

#include <optional>

#include "app/core/text.hpp"
#include "app/platform/programs.hpp"

namespace tolmar::apps {
namespace {

// How long the desktop's handler question may take.
constexpr double ASK_LIMIT = 5;

std::string_view scheme_of(std::string_view address) {
  return address.substr(0, address.find(':'));
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

namespace detail {

bool registered(std::string_view scheme) {
  try {
    const std::optional<std::string> ask = platform::programs().find_on_path("xdg-mime");
    if (!ask) return false;
    const platform::Captured got = platform::programs().run_captured(
        {*ask, "query", "default", "x-scheme-handler/" + std::string(scheme)}, ASK_LIMIT);
    // Status 0 with nothing but blanks printed still means that no handler was named.
    return !got.timed_out && got.status == 0 && !text::trim(got.out).empty();
  } catch (...) {
    return false;
  }
}

bool telegram_name(std::string_view name) {
  if (name.size() < 5 || name.size() > 32 || !ascii_letter(name.front())) return false;
  for (std::size_t i = 1; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '_') {
      // Looking one character ahead refuses both a final and a doubled underscore: "ab__cd" fails
      // at its first one.
      if (i + 1 == name.size() || !(ascii_letter(name[i + 1]) || ascii_digit(name[i + 1])))
        return false;
    } else if (!ascii_letter(c) && !ascii_digit(c)) {
      return false;
    }
  }
  return true;
}

}  // namespace detail

json present() {
  json out = json::object();
  for (const Program& p : KNOWN)
    out[std::string(p.name)] = detail::registered(scheme_of(p.address));
  return out;
}

json open_app(const std::string& name) {
  // The names in KNOWN are lower case, so " Telegram " matches after this.
  const std::string wanted = text::lower(text::trim(name));
  const Program* found = nullptr;
  for (const Program& p : KNOWN) {
    if (p.name == wanted) found = &p;
  }
  if (!found) return {{"ok", false}, {"error", NOT_OFFERED}};
  if (!detail::registered(scheme_of(found->address))) return {{"ok", false}, {"error", NOT_HERE}};
  if (!platform::can_open_paths()) return {{"ok", false}, {"error", NO_OPENER}};
  if (!platform::programs().open_address(std::string(found->address))) {
    return {{"ok", false},
            {"error", "OSError: this system could not open " + std::string(found->address)}};
  }
  return {{"ok", true}};
}

json open_telegram_chat(const std::string& name) {
  std::string chat = text::trim(name);
  // "@@chat_1" becomes "chat_1". A text of only "@" becomes empty and then fails the length rule.
  const std::size_t first = chat.find_first_not_of('@');
  chat = first == std::string::npos ? "" : chat.substr(first);
  if (!detail::telegram_name(chat)) return {{"ok", false}, {"error", NOT_A_NAME}, {"how", ""}};
  // If any of these three fails, control drops to the browser. The name needs no escaping in
  // either address, as telegram_name admits only letters, digits and underscores.
  if (detail::registered("tg") && platform::can_open_paths() &&
      platform::programs().open_address("tg://resolve?domain=" + chat)) {
    return {{"ok", true}, {"how", "telegram"}};
  }
  const bool opened = platform::programs().open_address(std::string(TELEGRAM_WEB) + chat);
  return {{"ok", opened}, {"how", opened ? "browser" : ""}, {"error", opened ? "" : NO_BROWSER}};
}

}  // namespace tolmar::apps
