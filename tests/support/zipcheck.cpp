/*
 * Puts a ZIP archive before two outside readers and gathers what they made of it. The inspection
 * writes the Python script to a temporary directory, runs it through the shell and turns its one
 * line of JSON into member records; `unzip -t` then runs on the same path whatever Python
 * answered. Both go through one helper that joins the two output streams, so a reader's error text
 * reaches the failure message.
 */
#include "tests/support/zipcheck.hpp"

#include <sys/wait.h>

#include <cstdio>

#include "app/core/jsonio.hpp"
#include "tests/support/support.hpp"

namespace tolmar::test {
namespace {

// Prints one JSON line: whether the archive reads whole, then every member.
constexpr const char* LOOK = R"(
import binascii, json, sys, zipfile
out = {"ok": False, "members": [], "said": ""}
try:
    z = zipfile.ZipFile(sys.argv[1])
    bad = z.testzip()
    out["ok"] = bad is None and z.comment == b""
    if bad is not None:
        out["said"] = "testzip: " + bad
    for i in z.infolist():
        out["members"].append({
            "name": i.filename, "date_time": list(i.date_time), "mode": i.external_attr >> 16,
            "compress_type": i.compress_type, "create_system": i.create_system,
            "create_version": i.create_version, "extract_version": i.extract_version,
            "flag_bits": i.flag_bits, "size": i.file_size, "packed": i.compress_size,
            "no_extra": i.extra == b"", "data": binascii.hexlify(z.read(i)).decode()})
except Exception as e:
    out["said"] = repr(e)
print(json.dumps(out))
)";

// Makes one shell word of `s`. A single quote can't stand inside single quotes, so it closes them,
// adds an escaped quote and opens them again: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Two hex digits make one byte, so "4a4b" gives "JK". An odd last digit is dropped, and a pair
// that starts with no hex digit makes stoi throw.
std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace

std::pair<int, std::string> run_command(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return {-1, ""};
  char buf[4096];
  std::size_t got = 0;
  while ((got = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

ArchiveSeen look_at_archive(const std::string& path) {
  ArchiveSeen seen;
  const TempDir dir;
  put_file(dir / "look.py", LOOK);
  const auto [py_status, py_said] =
      run_command("python3 " + quoted(dir / "look.py") + " " + quoted(path));
  const auto parsed = jsonio::parse(py_said);
  // Standard error is mixed into the output, so a missing python3 or a traceback lands here as
  // text that doesn't parse and is kept for the message.
  if (py_status != 0 || !parsed || !parsed->is_object()) {
    seen.said = "python: " + py_said;
  } else {
    seen.python_ok = parsed->value("ok", false);
    seen.said = parsed->value("said", "");
    // The script prints the members it had gathered before an exception, so this list may be
    // partly filled while python_ok is false.
    for (const json& m : (*parsed)["members"]) {
      MemberSeen member;
      member.name = m["name"];
      member.date_time = m["date_time"].get<std::vector<int>>();
      member.mode = m["mode"];
      member.compress_type = m["compress_type"];
      member.create_system = m["create_system"];
      member.create_version = m["create_version"];
      member.extract_version = m["extract_version"];
      member.flag_bits = m["flag_bits"];
      member.size = m["size"];
      member.packed = m["packed"];
      member.no_extra = m["no_extra"];
      member.data = unhex(m["data"]);
      seen.members.push_back(std::move(member));
    }
  }
  const auto [unzip_status, unzip_said] = run_command("unzip -t " + quoted(path));
  seen.unzip_ok = unzip_status == 0 && unzip_said.find("No errors detected") != std::string::npos;
  if (!seen.unzip_ok) seen.said += "\nunzip: " + unzip_said;
  return seen;
}

::testing::AssertionResult readable_archive(const std::string& path) {
  const ArchiveSeen seen = look_at_archive(path);
  if (seen.python_ok && seen.unzip_ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << " does not read whole: " << seen.said;
}

}  // namespace tolmar::test
