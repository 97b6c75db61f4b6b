// Self-update: signed update manifests, the choice of version, withdrawals.
#pragma once

#include "app/core/jsonio.hpp"

namespace tolmar::update {

// The verdict of the last successful update check, from what that check left
// behind; never asks the network and never throws. Until this copy has made
// a check there is nothing against it: "ok".
json standing() noexcept;

}  // namespace tolmar::update
