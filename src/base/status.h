#pragma once
// The one error value of the program.
//
// Operations a user sees (saving a note, adding a manual, starting the
// program) return a Status, or a Result<T> when they also hand back a value.
// A failed Status carries the message the user reads, word for word, and
// optionally the HTTP status that answers it; a successful one carries
// nothing. Parsers of outside input return std::optional instead (there is
// nothing to tell the user beyond "not understood"). No unit lets an
// exception cross its boundary. Plain values; any thread.
#include <optional>
#include <string>
#include <utility>
#include <variant>

class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  static Status OK() { return Status(); }
  // `code` is the HTTP status that answers the failure where one is known, else 0.
  static Status Error(std::string message, int code = 0) { return Status(std::move(message), code); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& message() const { return message_; }
  int code() const { return code_; }

 private:
  Status(std::string message, int code) : failed_(true), message_(std::move(message)), code_(code) {}
  bool failed_ = false;
  std::string message_;
  int code_ = 0;
};

// A value or the Status that says why there is none.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: a value converts
  Result(Status failure) : v_(std::move(failure)) {}  // NOLINT: so does a failure (never an ok one)

  bool ok() const { return std::holds_alternative<T>(v_); }
  explicit operator bool() const { return ok(); }
  // The failure; Status::OK() when there is a value.
  Status status() const { return ok() ? Status::OK() : std::get<Status>(v_); }
  const T& value() const& { return std::get<T>(v_); }
  T& value() & { return std::get<T>(v_); }
  T&& value() && { return std::get<T>(std::move(v_)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

 private:
  std::variant<T, Status> v_;
};
