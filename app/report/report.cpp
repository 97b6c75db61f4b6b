#include "app/report/report.hpp"

#include <openssl/rand.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/log/log.hpp"
#include "app/profile/paths.hpp"

namespace tolmar::report {
namespace fs = std::filesystem;

namespace detail {

std::string state_path() { return (fs::path(log::folder()) / "sent.json").string(); }

json read_state() {
  try {
    std::ifstream in(state_path(), std::ios::binary);
    if (!in) return json::object();
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string raw = bytes.str();
    if (!text::valid_utf8(raw)) return json::object();
    std::optional<json> state = jsonio::parse(raw);
    return state && state->is_object() ? *state : json::object();
  } catch (...) {
    return json::object();
  }
}

void write_state(const json& state) {
  try {
    paths::make_folder(log::folder());
    paths::write_aside(state_path(), jsonio::dump(state));
  } catch (const OsError&) {
    // The file stays as it was.
  }
}

}  // namespace detail

bool wanted() {
  const json state = detail::read_state();
  const auto it = state.find("send");
  return !(it != state.end() && it->is_boolean() && !it->get<bool>());
}

void set_wanted(bool on) {
  json state = detail::read_state();
  state["send"] = on;
  detail::write_state(state);
  log::info("report", std::string("sending faults was turned ") + (on ? "on" : "off"));
}

std::string installation() {
  json state = detail::read_state();
  const auto it = state.find("install");
  if (it != state.end() && it->is_string() && text::length(it->get<std::string>()) >= 8) {
    return it->get<std::string>();
  }
  // A random (version 4) UUID without its hyphens.
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string number;
  for (const unsigned char c : b) number += {HEX[c >> 4], HEX[c & 15]};
  state["install"] = number;
  detail::write_state(state);
  return number;
}

}  // namespace tolmar::report
