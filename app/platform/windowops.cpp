#include "app/platform/windowops.hpp"

#include <atomic>

namespace tolmar::platform {
namespace {

WindowOps g_none;
std::atomic<WindowOps*> g_desktop{nullptr};
std::atomic<WindowOps*> g_ops{nullptr};

}  // namespace

WindowOps& window_ops() {
  if (WindowOps* ops = g_ops.load()) return *ops;
  if (WindowOps* ops = g_desktop.load()) return *ops;
  return g_none;
}

void set_window_ops(WindowOps* ops) { g_ops.store(ops); }
void set_desktop_window_ops(WindowOps* ops) { g_desktop.store(ops); }

}  // namespace tolmar::platform
