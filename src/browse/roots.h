#pragma once

#include <optional>
#include <string>
#include <vector>

#include "browse/browse_entry.h"

namespace qa {

// The home folder for browsing and received files: USERPROFILE, else HOME, as raw path bytes.
// A variable set to the empty text still counts.
std::optional<std::string> home_folder();

// The starting places offered when no folder is named: the home folder (when known), then "/".
std::vector<BrowseEntry> browse_roots();

// One folder entry per place, in order; a place that is the home folder as a path is named
// "Dossier personnel".
std::vector<BrowseEntry> root_entries(const std::vector<std::string>& places,
                                      const std::optional<std::string>& home);

}  // namespace qa
