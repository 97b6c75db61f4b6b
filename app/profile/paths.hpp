// The profile module as one include: where the program keeps things, how it
// replaces a kept file, its settings file config.json, the sweep of what dead
// writers left, the room on the disk, and the sentences that tell the user
// about disk trouble. Each part has a header of its own.
#pragma once

#include "app/profile/disk.hpp"
#include "app/profile/folders.hpp"
#include "app/profile/room.hpp"
#include "app/profile/safe_write.hpp"
#include "app/profile/settings.hpp"
#include "app/profile/sweep.hpp"
#include "app/profile/user_folders.hpp"
