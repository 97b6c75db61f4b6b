// The clipboard, as an interface: opened, emptied, given payloads under
// formats and closed. The web-view host module answers it with the
// display's clipboard (webview.hpp); dialogs.hpp says whether the program
// has one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolmar::platform {

// The clipboard, opened by one thread at a time.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // False when it cannot be had now (another holds it).
  virtual bool open() = 0;
  // Takes everything off it.
  virtual bool empty() = 0;
  // The number of a named format; 0 when it has none here.
  virtual std::uint32_t register_format(const std::string& name) = 0;
  // Puts `payload` on under `format`; false when refused.
  virtual bool set(std::uint32_t format, std::string payload) = 0;
  // Lets go of it; what was set is offered from now on.
  virtual void close() = 0;
};

// The standard format of a file list.
inline constexpr std::uint32_t CF_HDROP = 15;
// The names of the drop effect's and the picture's formats.
inline constexpr std::string_view DROP_EFFECT_FORMAT = "Preferred DropEffect";
inline constexpr std::string_view PNG_FORMAT = "PNG";

}  // namespace tolmar::platform
