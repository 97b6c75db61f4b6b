// The desktop integration in a process of its own, for the tests on a virtual
// display: opens one small window of the web-view host and, once it is on
// screen, does one thing from a thread of its own and prints its answer as
// one JSON line:
//   tolmar_desktop_child clip FILE PNG   puts FILE on the clipboard with the
//                                        bytes of PNG beside it, then stays
//                                        up as the clipboard's owner
//   tolmar_desktop_child pick START TITLE OK
//                                        asks for a folder through the picker
//                                        and closes when it has the answer
// Stands beside the web-view module, which it loads like the program does.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "app/core/jsonio.hpp"
#include "app/desktop/clipfile.hpp"
#include "app/desktop/folders.hpp"
#include "app/platform/webview.hpp"
#include "app/profile/safe_write.hpp"

using namespace tolmar;

namespace {

void say(const json& answer) {
  std::printf("%s\n", jsonio::dump(answer).c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string what = argv[1];
  platform::WebViewHost* host = platform::webview_host();
  if (!host || !host->open_display()) {
    say({{"error", "no web-view host or no display"}});
    return 3;
  }
  platform::WindowSpec spec;
  spec.title = "Desktop test";
  spec.url = "about:blank";
  spec.width = 500;
  spec.height = 400;
  std::shared_ptr<platform::WebWindow> window = host->create(spec);
  std::vector<std::string> args(argv + 2, argv + argc);
  window->on_shown([window, what, args] {
    std::thread([window, what, args] {
      if (what == "clip" && args.size() == 2) {
        say(clipfile::copy_files({args[0]}, clipfile::TRIES, paths::read_whole(args[1])));
        return;  // stays up: the clipboard's content is offered by this process
      }
      if (what == "pick" && args.size() == 3) {
        try {
          say({{"path", folders::ask(args[0], args[1], args[2],
                                     static_cast<std::int64_t>(window->native_handle()), 120)}});
        } catch (const std::exception& e) {
          say({{"error", e.what()}});
        }
      }
      window->destroy();
    }).detach();
  });
  const std::string storage = (std::filesystem::temp_directory_path() /
                               ("tolmar-desktop-child-" + std::to_string(::getpid())))
                                  .string();
  platform::StartSpec start;
  start.storage = storage;
  start.private_mode = true;
  host->start(start);
  std::error_code ec;
  std::filesystem::remove_all(storage, ec);
  return 0;
}
