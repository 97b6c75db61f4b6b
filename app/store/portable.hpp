// The publisher key, which names the instrument folders of the store (and
// keys the challenge files). It sits with the store because the store's
// folder names are made from it; the bundle and history-server code above
// builds on it.
#pragma once

#include <string>
#include <string_view>

namespace tolmar::portable {

// The environment variable whose text, when set and not empty, is the key.
inline constexpr std::string_view KEY_VAR = "QUORVANT_KEY";

// The publisher key, worked out on every call: QUORVANT_KEY's text as UTF-8
// bytes when it is set and not empty, else the key written into the build
// (64 ASCII bytes), else the build's default key (32 bytes).
std::string publisher_key();

namespace detail {

// The key written into the build; empty when the build has none.
std::string_view build_key() noexcept;
// The 32 bytes a build without a key of its own uses.
std::string_view default_key() noexcept;

}  // namespace detail
}  // namespace tolmar::portable
