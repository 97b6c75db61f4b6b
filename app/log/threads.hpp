// Background threads. Every thread of the program is started here: it gets
// its name, and a fault that escapes it reaches the event log with its mark.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <thread>

namespace tolmar::threads {

// Starts `body` on a new thread named `name`; the body honours its stop token.
std::jthread start(std::string name, std::function<void(std::stop_token)> body);

// The name the current thread was started with; "main" on the main thread,
// "?" on a thread not started here.
std::string current_name();

}  // namespace tolmar::threads
