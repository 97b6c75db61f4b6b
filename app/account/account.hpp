// The shop account, as far as other parts ask it today. Nobody can sign in
// yet, so no account is held and none is on the early channel.
#pragma once

namespace tolmar::account {

// Whether the signed-in account takes versions before everybody: true only
// when an account is held and the shop last said it is early. With no account
// held, false.
inline bool is_early() { return false; }

}  // namespace tolmar::account
