/*
 * Puts a list of files on the clipboard, optionally with a PNG picture beside it. copy_files
 * cleans and checks the paths, opens the clipboard with retries, empties it, and then sets the
 * formats that the detail helpers build. The file list is required, while the copy effect and the
 * picture may fail without failing the copy. Results and refusals are returned as JSON.
 */
#include "app/desktop/clipfile.hpp"

#include <filesystem>
#include <new>

#include "app/core/clock.hpp"
#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/platform/dialogs.hpp"

namespace tolmar::clipfile {
namespace fs = std::filesystem;
namespace {

json refused(std::string_view sentence) { return {{"ok", false}, {"error", sentence}}; }

void append_utf16le(std::string& out, std::u16string_view units) {
  for (const char16_t u : units) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
}

// Paths are the program's own, so valid UTF-8; a broken piece reads as U+FFFD.
std::u16string utf16_of(std::string_view utf8) {
  std::u16string out;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    // The call also moves pos forward, which is what ends the loop.
    char32_t cp = text::next_code_point(utf8, pos).value_or(text::REPLACEMENT);
    if (cp >= 0x10000) {
      // Code points above 0xFFFF need two units: U+1F600 leaves 0xF600, giving 0xD800 + 0x3D =
      // 0xD83D and 0xDC00 + 0x200 = 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

namespace detail {

// Each name ends in a zero unit and one more ends the list, so "/a" and "/b" take 20 + 6 + 6 + 2 =
// 34 bytes. An empty path would look like the end of the list; copy_files drops those beforehand.
std::string hdrop_bytes(const std::vector<std::string>& paths) {
  std::string out;
  const auto u32 = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  u32(20);  // pFiles: the names follow the header
  u32(0);   // pt.x
  u32(0);   // pt.y
  u32(0);   // fNC
  u32(1);   // fWide
  for (const std::string& p : paths) {
    append_utf16le(out, utf16_of(p));
    out.append(2, '\0');
  }
  out.append(2, '\0');
  return out;
}

std::vector<std::string> file_addresses(const std::vector<std::string>& paths) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    std::string address = "file://";
    for (const char ch : p) {
      // Needed for the table lookups below, where a negative char would give a negative index. A
      // space becomes %20, and "é" in UTF-8 becomes %C3%A9.
      const unsigned char c = static_cast<unsigned char>(ch);
      if (unreserved(c)) {
        address.push_back(ch);
      } else {
        address += {'%', HEX[c >> 4], HEX[c & 15]};
      }
    }
    out.push_back(std::move(address));
  }
  return out;
}

// Every address is ended by CRLF, the last one too, whereas copied_files puts a newline only
// before each address.
std::string uri_list(const std::vector<std::string>& addresses) {
  std::string out;
  for (const std::string& a : addresses) out += a + "\r\n";
  return out;
}

std::string copied_files(const std::vector<std::string>& addresses) {
  std::string out = "copy";
  for (const std::string& a : addresses) out += "\n" + a;
  return out;
}

}  // namespace detail

json copy_files(const std::vector<std::string>& paths, int tries,
                const std::optional<std::string>& png) {
  std::vector<std::string> list;
  try {
    for (const std::string& p : paths) {
      // Made absolute because the program that pastes has its own working directory. The cleanup
      // is by text only and does not resolve links.
      if (!p.empty()) list.push_back(fs::absolute(p).lexically_normal().string());
    }
  } catch (const std::exception&) {
    return refused(GONE);
  }
  if (list.empty()) return refused(NOTHING);
  for (const std::string& p : list) {
    std::error_code ec;
    if (!fs::exists(p, ec)) return refused(GONE);
  }
  platform::Clipboard* board = platform::desktop().clipboard();
  if (!board) return refused(NO_CLIPBOARD);

  bool opened = false;
  // The pause grows with each failure, so three failed tries wait 0.05 + 0.10 + 0.15 = 0.3
  // seconds. With tries below 1 the clipboard is never opened and the answer is HELD.
  for (int attempt = 1; attempt <= tries; ++attempt) {
    try {
      opened = board->open();
    } catch (...) {
      opened = false;
    }
    if (opened) break;
    clock::sleep(0.05 * attempt);
  }
  if (!opened) return refused(HELD);

  json answer;
  try {
    // From here the former contents are gone, even if a later step fails; that is why the paths
    // are checked first.
    board->empty();
    std::vector<std::string> addresses;
    std::string files;
    try {
      addresses = detail::file_addresses(list);
      files = detail::uri_list(addresses);
    } catch (const std::bad_alloc&) {
      board->close();
      return refused(NO_MEMORY);
    }
    if (!board->set(platform::CF_HDROP, std::move(files))) {
      board->close();
      return refused(LIST_REFUSED);
    }
    try {
      // A format number of 0 means there is nothing to set, and the step is skipped.
      if (const std::uint32_t effect =
              board->register_format(std::string(platform::DROP_EFFECT_FORMAT))) {
        board->set(effect, detail::copied_files(addresses));
      }
    } catch (...) {
      // The file list is on already; a copy without its effect still pastes.
    }
    bool picture = false;
    if (png && !png->empty()) {
      try {
        if (const std::uint32_t format =
                board->register_format(std::string(platform::PNG_FORMAT))) {
          // Whether the picture was taken is only reported in the answer.
          picture = board->set(format, *png);
        }
      } catch (...) {
        picture = false;
      }
    }
    answer = {{"ok", true}, {"files", list}, {"picture", picture}};
  } catch (const std::exception& e) {
    answer = refused(kind_of(e) + ": " + e.what());
  } catch (...) {
    answer = refused("Fault: the clipboard failed");
  }
  // The answer is already settled, so a failure to close does not change it.
  try {
    board->close();
  } catch (...) {
  }
  return answer;
}

}  // namespace tolmar::clipfile
