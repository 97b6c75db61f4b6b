// The program's one family of errors.
//
// Every failure the program tells apart has a kind of its own here. A route or
// an operation throws where it fails; the request pipeline and the buttons of
// the page turn the kind into an answer for the user.
#pragma once

#include <cerrno>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace tolmar {

// The base of every error the program throws on purpose. `kind()` is the
// kind's name, as fault marks and the event log show it; `cause()` is the
// error that led to this one, when there was one.
class Error : public std::runtime_error {
 public:
  Error(std::string kind, const std::string& what, std::exception_ptr cause = nullptr)
      : std::runtime_error(what), kind_(std::move(kind)), cause_(std::move(cause)) {}

  const std::string& kind() const noexcept { return kind_; }
  std::exception_ptr cause() const noexcept { return cause_; }

 private:
  std::string kind_;
  std::exception_ptr cause_;
};

// A refusal: the operation will not do what was asked, and `what()` is the
// sentence for the user, shown as it stands (in the page, through the phrase
// table). Distinct from faults, which are the program's own trouble.
class Refusal : public Error {
 public:
  explicit Refusal(const std::string& sentence, std::exception_ptr cause = nullptr)
      : Error("Refusal", sentence, std::move(cause)) {}

  // Whether the event log and fault reports know this refusal by its own
  // kind's name rather than as a ValueError.
  bool keeps_name() const noexcept { return keeps_name_; }

 protected:
  Refusal(std::string kind, const std::string& sentence, bool keeps_name = false)
      : Error(std::move(kind), sentence), keeps_name_(keeps_name) {}

 private:
  bool keeps_name_ = false;
};

// A member that a request or a record must have was missing; `what()` names it.
class MissingKey : public Error {
 public:
  explicit MissingKey(const std::string& key) : Error("MissingKey", key) {}
};

// Windows error codes that the disk sentences tell apart. Nothing on this
// platform raises them; the file-operation fakes of the tests do, to stand for
// what a Windows disk would say.
inline constexpr int WIN_ACCESS_DENIED = 5;
inline constexpr int WIN_SHARING_VIOLATION = 32;
inline constexpr int WIN_LOCK_VIOLATION = 33;
inline constexpr int WIN_HANDLE_DISK_FULL = 39;
inline constexpr int WIN_DISK_FULL = 112;

// A refusal of the operating system: the error number, the file it was about
// and, for operations on two files (a rename), the second file.
class OsError : public Error {
 public:
  OsError(int err, const std::string& what, std::optional<std::string> filename = std::nullopt,
          std::optional<std::string> filename2 = std::nullopt, int winerror = 0,
          std::exception_ptr cause = nullptr)
      : OsError("OsError", err, what, std::move(filename), std::move(filename2), winerror,
                std::move(cause)) {}

  // The error of the last failed system call, `errno`, about `filename`.
  static OsError from_errno(const std::string& what,
                            std::optional<std::string> filename = std::nullopt,
                            std::optional<std::string> filename2 = std::nullopt) {
    const int err = errno;
    return OsError(err, what, std::move(filename), std::move(filename2));
  }

  int err() const noexcept { return err_; }
  int winerror() const noexcept { return winerror_; }
  const std::optional<std::string>& filename() const noexcept { return filename_; }
  const std::optional<std::string>& filename2() const noexcept { return filename2_; }

  bool is_not_found() const noexcept { return err_ == ENOENT; }
  virtual bool is_permission() const noexcept { return err_ == EACCES || err_ == EPERM; }

 protected:
  OsError(std::string kind, int err, const std::string& what,
          std::optional<std::string> filename, std::optional<std::string> filename2,
          int winerror, std::exception_ptr cause = nullptr);

 private:
  int err_;
  int winerror_;
  std::optional<std::string> filename_;
  std::optional<std::string> filename2_;
};

// Something that was looked for is not there: a file, a record, a route.
class NotFound : public OsError {
 public:
  explicit NotFound(const std::string& what, std::optional<std::string> filename = std::nullopt)
      : OsError("NotFound", ENOENT, what, std::move(filename), std::nullopt, 0) {}
};

// A permission refusal of the program's own rules: `what()` is the sentence
// for the user, and there is no error number and no file.
class Denied : public OsError {
 public:
  explicit Denied(const std::string& sentence)
      : OsError("Denied", 0, sentence, std::nullopt, std::nullopt, 0) {}
  bool is_permission() const noexcept override { return true; }
};

inline OsError::OsError(std::string kind, int err, const std::string& what,
                        std::optional<std::string> filename, std::optional<std::string> filename2,
                        int winerror, std::exception_ptr cause)
    : Error(std::move(kind), what, std::move(cause)),
      err_(err),
      winerror_(winerror),
      filename_(std::move(filename)),
      filename2_(std::move(filename2)) {}

// The kind's name of any exception: the program's own kinds by their names,
// anything else as "Fault".
inline std::string kind_of(const std::exception& e) {
  if (auto* own = dynamic_cast<const Error*>(&e)) return own->kind();
  return "Fault";
}

// The name under which the event log, fault marks and fault reports know a
// kind. Readers of the log and the report server know the kinds by these
// names, not by the program's class names: a refusal is a "ValueError", a
// missing key a "KeyError", and the system's refusals are named by what they
// mean ("FileNotFoundError", "PermissionError", "TimeoutError", the three
// ways a caller goes away), else "OSError". Other kinds keep their own
// names; nullopt for an exception that is none of the program's own. A
// refusal that keeps its name (the shop client's three) is known by it.
inline std::optional<std::string> given_name(const std::exception& e) {
  if (auto* refusal = dynamic_cast<const Refusal*>(&e)) {
    return refusal->keeps_name() ? refusal->kind() : std::string("ValueError");
  }
  if (dynamic_cast<const MissingKey*>(&e)) return "KeyError";
  if (auto* os = dynamic_cast<const OsError*>(&e)) {
    if (os->is_permission()) return "PermissionError";
    switch (os->err()) {
      case ENOENT: return "FileNotFoundError";
      case ETIMEDOUT: return "TimeoutError";
      case ECONNRESET: return "ConnectionResetError";
      case EPIPE: return "BrokenPipeError";
      case ECONNABORTED: return "ConnectionAbortedError";
      default: return "OSError";
    }
  }
  if (auto* own = dynamic_cast<const Error*>(&e)) return own->kind();
  return std::nullopt;
}

}  // namespace tolmar
