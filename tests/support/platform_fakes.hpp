// Fakes of the desktop stand-ins in app/platform/ and of the web-view host:
// each puts itself in place for its life and records what was asked of it.
// Also a clock that runs scheduled events as the code under test sleeps.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/launcher/window.hpp"
#include "app/platform/instance.hpp"
#include "app/platform/msgbox.hpp"
#include "app/platform/programs.hpp"
#include "app/platform/toplevel.hpp"
#include "support.hpp"

namespace tolmar::test {

// A fake clock that runs each scheduled event once the clock has reached its
// time; the code under test moves the clock by sleeping.
class ScriptedClock : public FakeClock {
 public:
  ScriptedClock();
  // Runs `event` once `seconds` have passed since the clock was made.
  void at(double seconds, std::function<void()> event);
  void sleep(double seconds) override;
  // Seconds since the clock was made.
  double elapsed();

 private:
  double start_;
  std::multimap<double, std::function<void()>> events_;
};

// The single-instance name: another process may hold a name; this process
// gets handles -1, -2, -3 ..., which no real descriptor has, so that a slot
// left over for the real names after a test closes nothing.
class FakeNames : public platform::InstanceNames {
 public:
  FakeNames();
  ~FakeNames() override;
  platform::NameAnswer open(const std::string& name) override;
  bool close(platform::NameHandle handle) override;
  // Another process takes the name, or lets go of it.
  void held_elsewhere(bool held) { elsewhere_ = held; }
  bool broken = false;  // every call throws
  int opens = 0;
  std::vector<platform::NameHandle> closed;
  std::set<platform::NameHandle> open_handles;

 private:
  bool elsewhere_ = false;
  platform::NameHandle next_ = -1;
};

// Top-level windows, as a desktop that lists them would give them.
class FakeWindows : public platform::TopWindows {
 public:
  struct Window {
    std::string caption;
    std::string cls = "Chrome_WidgetWin_1";
    bool visible = true;
    bool minimised = false;
  };
  FakeWindows();
  ~FakeWindows() override;
  // Adds a window at the back; answers its handle.
  platform::WindowHandle add(Window w);
  std::vector<platform::WindowHandle> list() override;
  bool visible(platform::WindowHandle w) override;
  int caption_length(platform::WindowHandle w) override;
  std::string caption(platform::WindowHandle w, int room) override;
  std::string class_name(platform::WindowHandle w, int room) override;
  bool minimised(platform::WindowHandle w) override;
  void show(platform::WindowHandle w, int how) override;
  void bring_forward(platform::WindowHandle w) override;
  std::vector<std::pair<platform::WindowHandle, int>> shown;
  std::vector<platform::WindowHandle> brought;
  bool broken = false;  // list throws

 private:
  std::vector<Window> windows_;
};

// Message boxes, recorded instead of shown.
class FakeBoxes : public platform::MessageBoxes {
 public:
  struct Box {
    std::string text, caption, style;  // style: the icon's word
    bool right_to_left = false;
    unsigned bits = 0;
  };
  FakeBoxes();
  ~FakeBoxes() override;
  void show(const std::string& text, const std::string& caption, unsigned style) override;
  std::vector<Box> boxes;
};

// A started program that ends when told.
class FakeProcess : public platform::Process {
 public:
  bool ended() override {
    ++asked;
    return done;
  }
  int wait() override {
    ++waited;
    done = true;
    return status;
  }
  bool done = false;
  int status = 0;  // what wait answers
  int asked = 0, waited = 0;
};

// Programs: which are on the search path and installed where, and what was
// started or opened.
class FakePrograms : public platform::Programs {
 public:
  FakePrograms();
  ~FakePrograms() override;
  std::shared_ptr<platform::Process> start(const std::vector<std::string>& argv) override;
  bool open_address(const std::string& address) override;
  // Answers through `captured`; throws OsError as a failed start when it is unset.
  platform::Captured run_captured(const std::vector<std::string>& argv, double limit) override;
  std::optional<std::string> find_on_path(const std::string& name) override;
  bool is_program(const std::string& path) override;
  bool as_administrator() override { return administrator; }

  std::map<std::string, std::string> on_path;  // name -> full path
  std::set<std::string> installed;             // full paths of programs
  bool administrator = false;
  bool refuse_start = false;  // start throws OsError
  std::vector<std::vector<std::string>> started;
  std::vector<std::shared_ptr<FakeProcess>> processes;
  std::vector<std::string> opened;
  bool opens = true;  // what open_address answers
  std::function<platform::Captured(const std::vector<std::string>&)> captured;
  std::vector<std::vector<std::string>> ran;  // what run_captured was given
};

// A web-view host: whether it is there, and what showing it answers.
class FakeWebView : public window::Host {
 public:
  FakeWebView();
  ~FakeWebView() override;
  bool available() override;
  bool show(const std::string& url, const std::string& title) override;
  bool can = true;
  bool throws = false;               // available throws
  bool shows = true;                 // what show answers
  std::function<void()> when_asked;  // run each time available is asked
  std::vector<std::pair<std::string, std::string>> calls;
};

}  // namespace tolmar::test
