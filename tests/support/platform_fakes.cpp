/*
 * Puts in-memory doubles in place of the platform services and the web-view host, and adds a clock
 * that fires scheduled events. A service double registers itself in its constructor and clears the
 * registration in its destructor, so two of one kind must not overlap: the first to end would
 * remove the other. Calls from the code under test are recorded in public members, and public
 * flags set by the test decide what is answered or thrown.
 */
#include "platform_fakes.hpp"

#include <stdexcept>

#include "app/core/errors.hpp"

namespace tolmar::test {

ScriptedClock::ScriptedClock() : start_(FakeClock::monotonic()) {}

void ScriptedClock::at(double seconds, std::function<void()> event) {
  // Events with the same time keep the order in which they were added, as a multimap inserts equal
  // keys at the end of their range.
  events_.emplace(seconds, std::move(event));
}

void ScriptedClock::sleep(double seconds) {
  // The whole step is taken before events run: one set for 2 s, met by a first sleep of 5 s, sees
  // elapsed() at 5.
  FakeClock::sleep(seconds);
  while (!events_.empty() && events_.begin()->first <= elapsed()) {
    auto event = std::move(events_.begin()->second);
    // Removed before it runs, so the event may call `at` or sleep itself without being run twice.
    // A new event that is already due runs in this same loop.
    events_.erase(events_.begin());
    event();
  }
}

double ScriptedClock::elapsed() { return FakeClock::monotonic() - start_; }

// ---- FakeNames ----

FakeNames::FakeNames() { platform::set_instance_names(this); }
FakeNames::~FakeNames() { platform::set_instance_names(nullptr); }

platform::NameAnswer FakeNames::open(const std::string&) {
  if (broken) throw OsError(ENOSYS, "no names on this machine");
  ++opens;
  const platform::NameHandle h = next_--;
  // Inserted before the size is looked at, so a size above 1 means an earlier handle is still
  // open: the first open answers false and a second one true, unless the name is held elsewhere.
  open_handles.insert(h);
  // The name lives while any handle on it is open, here or elsewhere.
  return {h, elsewhere_ || open_handles.size() > 1};
}

bool FakeNames::close(platform::NameHandle handle) {
  if (broken) throw OsError(ENOSYS, "no names on this machine");
  closed.push_back(handle);
  // An unknown or already closed handle erases nothing and answers false, though it is still
  // recorded in `closed`.
  return open_handles.erase(handle) == 1;
}

// ---- FakeWindows ----

FakeWindows::FakeWindows() { platform::set_top_windows(this); }
FakeWindows::~FakeWindows() { platform::set_top_windows(nullptr); }

platform::WindowHandle FakeWindows::add(Window w) {
  windows_.push_back(std::move(w));
  // The size after the push is the index plus one, so the first window gets handle 1. Windows are
  // not removed, so handles stay good.
  return windows_.size();
}

std::vector<platform::WindowHandle> FakeWindows::list() {
  if (broken) throw std::runtime_error("the window list failed");
  std::vector<platform::WindowHandle> all;
  for (std::size_t i = 1; i <= windows_.size(); ++i) all.push_back(i);
  return all;
}

// A handle that `add` did not give makes `at` throw std::out_of_range; for 0 the index wraps to a
// huge number.
bool FakeWindows::visible(platform::WindowHandle w) { return windows_.at(w - 1).visible; }

int FakeWindows::caption_length(platform::WindowHandle w) {
  return static_cast<int>(windows_.at(w - 1).caption.size());
}

std::string FakeWindows::caption(platform::WindowHandle w, int room) {
  // `room` includes the terminating null, as in the Win32 call for window text: "Editor" with room
  // 5 gives "Edit", and a room of 1 or less gives an empty string.
  return windows_.at(w - 1).caption.substr(0, static_cast<std::size_t>(std::max(0, room - 1)));
}

std::string FakeWindows::class_name(platform::WindowHandle w, int room) {
  return windows_.at(w - 1).cls.substr(0, static_cast<std::size_t>(std::max(0, room - 1)));
}

bool FakeWindows::minimised(platform::WindowHandle w) { return windows_.at(w - 1).minimised; }
// Recorded without touching the window, so `minimised` answers as before.
void FakeWindows::show(platform::WindowHandle w, int how) { shown.emplace_back(w, how); }
void FakeWindows::bring_forward(platform::WindowHandle w) { brought.push_back(w); }

// ---- FakeBoxes ----

FakeBoxes::FakeBoxes() { platform::set_message_boxes(this); }
FakeBoxes::~FakeBoxes() { platform::set_message_boxes(nullptr); }

void FakeBoxes::show(const std::string& text, const std::string& caption, unsigned style) {
  boxes.push_back({text, caption, platform::detail::style_word(style),
                   platform::detail::right_to_left(style), style});
}

// ---- FakePrograms ----

FakePrograms::FakePrograms() { platform::set_programs(this); }
FakePrograms::~FakePrograms() { platform::set_programs(nullptr); }

std::shared_ptr<platform::Process> FakePrograms::start(const std::vector<std::string>& argv) {
  // Thrown before anything is recorded, so `started` and `processes` stay in step: the same index
  // is the same start.
  if (refuse_start) throw OsError(ENOENT, "cannot start the program", argv.at(0));
  started.push_back(argv);
  processes.push_back(std::make_shared<FakeProcess>());
  return processes.back();
}

platform::Captured FakePrograms::run_captured(const std::vector<std::string>& argv, double) {
  // Recorded before the check, so a run that fails to start is in `ran` too, unlike in `start`.
  ran.push_back(argv);
  if (!captured) throw OsError(ENOENT, "cannot start the program", argv.at(0));
  return captured(argv);
}

bool FakePrograms::open_address(const std::string& address) {
  opened.push_back(address);
  return opens;
}

std::optional<std::string> FakePrograms::find_on_path(const std::string& name) {
  const auto it = on_path.find(name);
  if (it == on_path.end()) return std::nullopt;
  return it->second;
}

bool FakePrograms::is_program(const std::string& path) { return installed.count(path) != 0; }

// ---- FakeWebView ----

FakeWebView::FakeWebView() { window::set_host(this); }
FakeWebView::~FakeWebView() { window::set_host(nullptr); }

bool FakeWebView::available() {
  // Runs before both flags are read, so the hook can still change what this very call does.
  if (when_asked) when_asked();
  if (throws) throw std::runtime_error("the web-view runtime check fell over");
  return can;
}

bool FakeWebView::show(const std::string& url, const std::string& title) {
  calls.emplace_back(url, title);
  return shows;
}

}  // namespace tolmar::test
