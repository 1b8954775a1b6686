#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace qa {

// The one JSON writer of the program. nlohmann's object type is a std::map, so members come out
// in ascending byte order of their keys. Compact; \b \t \n \f \r and the other control
// characters as \u00xx (lowercase hex); everything else, non-ASCII included, written raw.
// Ill-formed UTF-8 in a string is written as U+FFFD rather than failing.
using Json = nlohmann::json;

std::string to_compact_json(const Json& value);

}  // namespace qa
