/*
 * Builds a shell script that appends a line to a starts file and then replaces itself with the
 * given program, and reads back the JSON record that program leaves. An empty or unparsable
 * record, such as one still being written, reads as null.
 */
#include "tests/support/installer_script.hpp"

#include "tests/support/support.hpp"

namespace tolmar::test {
namespace {

// `text` in single quotes for the shell.
std::string quoted(const std::string& text) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
  // escaped quote and reopens it: it's becomes 'it'\''s'.
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::string installer_script(const std::string& program, const std::string& record,
                             const std::string& lock) {
  std::string line = "exec " + quoted(program) + " --record " + quoted(record);
  if (!lock.empty()) line += " --lock " + quoted(lock);
  return "#!/bin/sh\necho started >> " + quoted(record + ".starts") + "\n" + line + " -- \"$@\"\n";
}

json installer_record(const std::string& record) {
  const std::string raw = read_file(record);
  if (raw.empty()) return nullptr;
  try {
    return json::parse(raw);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace tolmar::test
