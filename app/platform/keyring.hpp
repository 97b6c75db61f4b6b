// The desktop's keyring (the Secret Service on the session bus), where the
// program keeps the key that protects the shop session in the profile.
//
// The keyring is asked only when a session bus is named
// (DBUS_SESSION_BUS_ADDRESS set, and not "disabled:..."): no bus is ever
// started for it. Nothing here prompts the person to unlock anything; a
// locked keyring counts as none. Every call gives up after its limit and
// then answers as a keyring that is not there.
#pragma once

#include <optional>
#include <string>

namespace tolmar::platform {

class Keyring {
 public:
  virtual ~Keyring() = default;
  // The secret kept under `name`: nullopt when there is no keyring, it is
  // locked, it holds nothing under that name, or it did not answer within
  // `limit` seconds. Never throws.
  virtual std::optional<std::string> find(const std::string& name, double limit);
  // Keeps `secret` under `name`, replacing an earlier one; whether the
  // keyring took it within `limit` seconds. Never throws.
  virtual bool keep(const std::string& name, const std::string& secret, double limit);
};

Keyring& keyring();
// Puts `k` in place of the desktop's keyring; nullptr puts it back.
void set_keyring(Keyring* k);

// Whether a session bus is named in this process's environment.
bool session_bus_named();

}  // namespace tolmar::platform
