#pragma once

#include <string>
#include <string_view>

namespace qa {

// Unicode text rules that need the character database (ICU). Inputs are UTF-8; ill-formed
// sequences are read as U+FFFD.

// The full default lower-case mapping (root locale): É becomes é, İ becomes i + U+0307, and a
// capital sigma at the end of a word becomes ς.
std::string to_lower_full(std::string_view text);

// The text without the characters of the White_Space property at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace qa
