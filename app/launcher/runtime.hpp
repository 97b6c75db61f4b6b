// The web-view runtime's quiet install: an errand run in the background a
// while after start, so that the next start can open the program's own
// window. This desktop has no such runtime to fetch, so the errand has
// nothing to do; the launcher schedules it all the same.
#pragma once

namespace tolmar::runtime {

// Schedules the install errand `delay` seconds from now and returns at once.
void ensure_later(double delay = 60);
// Whether the errand may download: not when the setting `runtime_fetch` is
// the JSON value false.
bool wanted();

}  // namespace tolmar::runtime
