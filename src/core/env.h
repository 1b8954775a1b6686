#pragma once

#include <optional>
#include <string>

namespace qa {

// A variable counts as set when it is present, even with an empty value.

// The raw bytes of a variable, for values that name a folder.
std::optional<std::string> env_raw(const char* name);

// A variable that must be text: a value that is not valid UTF-8 counts as not set.
std::optional<std::string> env_text(const char* name);

}  // namespace qa
