// The folder and screenshot-file routes. The folder routes and the
// screenshots folder's route answer a folder the file system refused
// themselves, with the folder sentence, and write no event-log row for it;
// the others refuse through the pipeline.
#include <atomic>
#include <filesystem>

#include "app/core/errors.hpp"
#include "app/desktop/folders.hpp"
#include "app/platform/programs.hpp"
#include "app/profile/paths.hpp"
#include "app/routes/folders.hpp"
#include "app/routes/routes.hpp"
#include "app/shots/shots.hpp"

namespace tolmar::server {
namespace fs = std::filesystem;

// Each row ties an id to two functions, the folder in use and its default. Functions are kept
// instead of paths, so a lookup after a move sees the new folder. A new row also needs its own
// branch in `move_folder`, whose last line takes every id other than "shots" and "export" for the
// indicators folder.
const std::array<MovableFolder, 3> FOLDERS = {{
    {"shots", paths::shot_dir, paths::default_shot_dir},
    {"export", paths::export_dir, paths::default_export_dir},
    {"indicators", paths::indicators_dir, paths::default_indicators_dir},
}};

namespace {

// The match is exact, so "Shots" is refused just as a number or null is. The reference points into
// `FOLDERS` and stays valid after the call.
const MovableFolder& folder_of(const json& which) {
  if (which.is_string()) {
    for (const MovableFolder& f : FOLDERS) {
      if (f.id == which.get_ref<const std::string&>()) return f;
    }
  }
  throw Refusal(std::string(NO_SUCH_FOLDER));
}

// A missing key becomes the empty text, which matches no row of `FOLDERS`, so a body without "id"
// ends in the same Refusal as an unknown one.
json member(const json& body, const char* key) {
  const auto it = body.find(key);
  return it == body.end() ? json("") : *it;
}

void refused(Call& c, const std::string& sentence) { c.handler.json({{"error", sentence}}, 400); }

}  // namespace

std::string folder_now(const json& which) { return folder_of(which).now(); }

// `bring` counts for the indicators folder alone; the other two setters never receive it. What a
// setter throws is left to the caller.
std::string move_folder(const json& which, std::string_view where, bool bring) {
  const MovableFolder& f = folder_of(which);
  if (f.id == "shots") return paths::set_shot_dir(where);
  if (f.id == "export") return paths::set_export_dir(where);
  return paths::set_indicators_dir(where, bring);
}

// `make_folder` runs before the path is handed back, so if it throws, the caller has nothing to
// open.
std::string folder_to_open(const json& which) {
  const std::string path = folder_of(which).now();
  paths::make_folder(path);
  return path;
}

json folder_rows() {
  json rows = json::array();
  for (const MovableFolder& f : FOLDERS) {
    const std::string dir = f.now(), starts = f.starts_at();
    // With an error code passed, `is_directory` answers false where it would otherwise throw, so
    // one unreachable folder cannot cost the page the whole list.
    std::error_code ec;
    rows.push_back({{"id", f.id},
                    {"dir", dir},
                    {"default", starts},
                    {"moved", paths::detail::normal_form(dir) != paths::detail::normal_form(starts)},
                    {"there", fs::is_directory(dir, ec)}});
  }
  return rows;
}

namespace {
// Atomic, so the finder can be set while another thread reads it; null until then.
std::atomic<long long (*)()> g_window_finder{nullptr};
}  // namespace

// 0 stands for no window: no finder set, or one that threw. The pointer is loaded once, so the one
// tested is the one called.
long long window_handle() noexcept {
  try {
    const auto finder = g_window_finder.load();
    return finder ? finder() : 0;
  } catch (...) {
    return 0;
  }
}

void set_window_finder(long long (*finder)()) { g_window_finder.store(finder); }

// A failed check counts as no picker, so the "folders" route still answers its rows.
bool can_pick() noexcept {
  try {
    return folders::available();
  } catch (...) {
    return false;
  }
}

void add_folder_routes() {
  add_route(Group::Folders, 0, "shotdir", Methods::Post, [](Call& c) {
    const std::string dir = text(c.handler.body(), "dir");
    std::string now;
    // Only an OsError is answered here; a Refusal rises to the pipeline, unlike in "setfolder".
    try {
      now = paths::set_shot_dir(dir);
    } catch (const OsError& e) {
      return refused(c, paths::why_not(e));
    }
    c.handler.json({{"dir", now}, {"default", paths::default_shot_dir()}});
  });
  add_route(Group::Folders, 0, "shotdir", Methods::Any, [](Call& c) {
    c.handler.json({{"dir", paths::shot_dir()}, {"default", paths::default_shot_dir()}});
  });
  add_route(Group::Folders, 2, "reveal", Methods::Post, [](Call& c) {
    const std::string path = text(c.handler.body(), "path");
    c.handler.json(shots::reveal(shots::revealable(path)));
  });
  add_route(Group::Folders, 3, "shotremove", Methods::Post,
            [](Call& c) { c.handler.json(shots::remove(text(c.handler.body(), "path"))); });
  add_route(Group::Folders, 4, "folders", Methods::Any,
            [](Call& c) { c.handler.json({{"folders", folder_rows()}, {"canpick", can_pick()}}); });
  add_route(Group::Folders, 5, "setfolder", Methods::Post, [](Call& c) {
    const json body = c.handler.body();
    // The body is read before the try, so its refusal goes to the pipeline, while a refused "dir"
    // or "id" is answered here with 400.
    try {
      const std::string dir = text(body, "dir");
      const auto bring = body.find("bring");
      move_folder(member(body, "id"), dir, bring != body.end() && truthy(*bring));
    } catch (const OsError& e) {
      return refused(c, paths::why_not(e));
    } catch (const Refusal& e) {
      return refused(c, e.what());
    }
    c.handler.json({{"folders", folder_rows()}});
  });
  add_route(Group::Folders, 6, "openfolder", Methods::Post, [](Call& c) {
    std::string path;
    try {
      path = folder_to_open(member(c.handler.body(), "id"));
    } catch (const OsError& e) {
      return refused(c, paths::why_not(e));
    } catch (const Refusal& e) {
      return refused(c, e.what());
    }
    if (!platform::can_open_paths()) return refused(c, std::string(paths::NO_GOOD));
    platform::open_path(path);
    c.handler.json({{"ok", true}, {"opened", path}});
  });
  add_route(Group::Folders, 7, "pickfolder", Methods::Post, [](Call& c) {
    const json body = c.handler.body();
    const json id = member(body, "id");
    std::string now;
    // Looking the folder up first refuses an unknown id before any dialog is shown.
    try {
      now = folder_now(id);
    } catch (const Refusal& e) {
      return refused(c, e.what());
    }
    if (!folders::available()) return refused(c, std::string(folders::CANNOT_ASK));
    std::string chosen;
    try {
      chosen = folders::ask(now, text(body, "title"), text(body, "ok"), window_handle());
    } catch (const folders::PickerFailed&) {
      return refused(c, std::string(folders::CANNOT_ASK));
    }
    // An empty choice is no error: nothing moves, and the page gets the unchanged rows.
    if (chosen.empty()) return c.handler.json({{"picked", false}, {"folders", folder_rows()}});
    try {
      const auto bring = body.find("bring");
      move_folder(id, chosen, bring != body.end() && truthy(*bring));
    } catch (const OsError& e) {
      return refused(c, paths::why_not(e));
    } catch (const Refusal& e) {
      return refused(c, e.what());
    }
    c.handler.json({{"picked", true}, {"folders", folder_rows()}});
  });
  add_route(Group::Folders, 8, "shotfile", Methods::Any, [](Call& c) {
    // A file error and a refused path get the same 404, so the answer does not tell which it was.
    shots::Picture picture;
    try {
      picture = shots::read(c.q.get("path"));
    } catch (const OsError&) {
      return c.handler.json({{"error", std::string(shots::NO_SUCH)}}, 404);
    } catch (const Refusal&) {
      return c.handler.json({{"error", std::string(shots::NO_SUCH)}}, 404);
    }
    c.handler.send(200, picture.bytes, picture.type);
  });
}

}  // namespace tolmar::server
