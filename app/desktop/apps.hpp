// The chat programs the desktop knows, by the address scheme each registers
// ("tg://" opens Telegram wherever it is installed), and bringing one up.
// The page may name a program out of KNOWN and nothing else; every address
// opened is made here, and a chat name passes Telegram's username rule
// before it becomes part of one.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "app/core/jsonio.hpp"

namespace tolmar::apps {

struct Program {
  std::string_view name, address;
};
// The programs that can be asked for, in the order `present` answers them.
inline constexpr std::array<Program, 2> KNOWN = {
    {{"telegram", "tg://"}, {"whatsapp", "whatsapp://"}}};
// Telegram's web page for a chat is this followed by the chat's name.
inline constexpr std::string_view TELEGRAM_WEB = "https://t.me/";

inline constexpr std::string_view NOT_OFFERED = "not a program this offers";
inline constexpr std::string_view NOT_HERE = "that program is not on this computer";
inline constexpr std::string_view NO_OPENER = "no way to open a program on this system";
inline constexpr std::string_view NOT_A_NAME = "not a Telegram username";
inline constexpr std::string_view NO_BROWSER = "no browser could be opened";

// {"telegram": bool, "whatsapp": bool}: whether each is registered.
json present();
// Brings a KNOWN program up on its bare address: {"ok"} or {"ok", "error"}.
json open_app(const std::string& name);
// Brings Telegram up on the chat `name` (leading "@"s dropped), or the
// browser on the chat's web page: {"ok", "how", "error"}.
json open_telegram_chat(const std::string& name);

namespace detail {

// Whether the desktop names a handler for addresses of `scheme`; a question
// that cannot be asked counts as no.
bool registered(std::string_view scheme);
// Telegram's username rule: 5 to 32 ASCII letters, digits and underscores,
// a letter first, every underscore followed by a letter or a digit.
bool telegram_name(std::string_view name);

}  // namespace detail
}  // namespace tolmar::apps
