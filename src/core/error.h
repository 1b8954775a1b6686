#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qa {

// An error with its chain of causes. message() is the outermost text; long_form() joins it with
// every cause after ": ", outermost first.
class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // Wraps this error as the cause of a new outer message.
  Error context(std::string outer) const&;
  Error context(std::string outer) &&;

  const std::string& message() const { return chain_.front(); }
  std::string long_form() const;
  // The causes, outermost first, without message().
  std::vector<std::string> causes() const { return {chain_.begin() + 1, chain_.end()}; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::vector<std::string> chain_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

// "{description} (os error {n})", the system's words for an error number.
std::string os_error_text(int errnum);
Error os_error(int errnum);
// os_error(errno), read at the call.
Error last_os_error();

// Ends the calling thread's work for good: prints "{what}" and the detail on standard error and
// aborts. Used for the few fatal conditions the program names (an abandoned lock, a random
// generator or key derivation that cannot deliver).
[[noreturn]] void fatal(std::string_view what, std::string_view detail = {});

}  // namespace qa
