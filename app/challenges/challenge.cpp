#include "app/challenges/challenge.hpp"

#include <optional>

#include "app/challenges/crypt.hpp"
#include "app/core/base64.hpp"
#include "app/core/errors.hpp"
#include "app/store/portable.hpp"

namespace tolmar::challenge {
namespace {

[[noreturn]] void refuse(std::string_view sentence) { throw Refusal(std::string(sentence)); }

}  // namespace

bool falsy(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return true;
    case json::value_t::boolean: return !value.get<bool>();
    case json::value_t::number_integer: return value.get<long long>() == 0;
    case json::value_t::number_unsigned: return value.get<unsigned long long>() == 0;
    case json::value_t::number_float: return value.get<double>() == 0.0;
    case json::value_t::string: return value.get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object: return value.empty();
    default: return false;
  }
}

std::string make(const json& payload) { return detail::make_under(payload, portable::publisher_key()); }

json open_(const json& data) { return detail::open_under(data, portable::publisher_key()); }

namespace detail {

std::string make_under(const json& payload, std::string_view key) {
  if (!payload.is_object() || jsonio::deeper_than(payload, MOST_LEVELS)) refuse(NOT_READABLE);
  for (const char* name : {"symbol", "from", "to"}) {
    const auto found = payload.find(name);
    if (found == payload.end() || falsy(*found)) refuse(std::string(NEEDS) + name);
  }
  const json& from = payload["from"];
  const json& to = payload["to"];
  if (!from.is_number() || !to.is_number() || !(from < to)) refuse(BACKWARDS);
  // The payload with `kind` last, as `body["kind"] = KIND` would leave it;
  // written without a copy of the payload unless it names a kind of its own.
  std::string text;
  if (payload.contains("kind")) {
    json body = payload;
    body["kind"] = std::string(KIND);
    text = jsonio::dump(body, jsonio::LINE);
  } else {
    text = jsonio::dump(payload, jsonio::LINE);
    text.pop_back();  // the closing brace
    if (!payload.empty()) text += jsonio::LINE.item_sep;
    text.append("\"kind\"").append(jsonio::LINE.key_sep).append(jsonio::dump(json(std::string(KIND)))).push_back('}');
  }
  return base64::encode(crypt::encrypt(text, key));
}

json open_under(const json& data, std::string_view key) {
  if (!data.is_string()) refuse(NOT_A_FILE);
  const std::optional<std::string> sealed = base64::decode(data.get_ref<const std::string&>());
  if (!sealed) refuse(NOT_A_FILE);
  if (!crypt::looks_encrypted(*sealed)) refuse(NOT_SEALED);
  std::optional<json> body;
  try {
    body = jsonio::parse(crypt::decrypt(*sealed, key));
  } catch (const crypt::WrongKey&) {
    refuse(OTHER_COPY);
  }
  // The reader refuses a forged seal nested deep enough to end the program
  // when it is copied or written; no real one comes near the limit.
  if (!body) refuse(OTHER_COPY);
  const auto kind = body->is_object() ? body->find("kind") : body->end();
  if (kind == body->end() || !kind->is_string() || kind->get_ref<const std::string&>() != KIND) {
    refuse(NOT_A_CHALLENGE);
  }
  return std::move(*body);
}

}  // namespace detail
}  // namespace tolmar::challenge
