#pragma once

// The recorded table of decoder answers, tests/data/decode-cases.jsonl: one line per input, naming
// the record type that decodes it and what that decoder answered, the record or the exact message.
// The table stays one file, as it was recorded, for the four decoders: the reader's refusals
// repeat across them and must read the same through each. Each decoder's rows are checked beside
// its source (Command in unit/input, the service's replies in unit/signal) through this one loader,
// which also fails on a row that no test would check.

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "core/error.h"

namespace qa {

// The decoded record as JSON (numbers compare by value), or the decoder's error.
using DecodeAsJson = std::function<Result<nlohmann::json>(std::string_view input)>;

// Checks every row whose type is a key of `decoders` (ADD_FAILURE per differing row, at most 40),
// and fails when one of them has no row. A row of a type that no test decodes fails every caller,
// so that none goes unchecked. DECODE_CASES, when set, names another table file.
void check_decode_cases(const std::map<std::string, DecodeAsJson>& decoders);

}  // namespace qa
