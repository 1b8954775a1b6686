/*
 * Builds the starting places for browsing. home_folder prefers USERPROFILE over HOME, and
 * root_entries turns each place into a folder entry, giving the home one a fixed label.
 */
#include "browse/roots.h"

#include "browse/path_text.h"
#include "core/env.h"
#include "core/utf8.h"

namespace qa {

std::optional<std::string> home_folder() {
  if (auto value = env_raw("USERPROFILE")) return value;
  return env_raw("HOME");
}

std::vector<BrowseEntry> browse_roots() {
  const std::optional<std::string> home = home_folder();
  std::vector<std::string> places;
  if (home) places.push_back(*home);
  places.emplace_back("/");
  return root_entries(places, home);
}

std::vector<BrowseEntry> root_entries(const std::vector<std::string>& places,
                                      const std::optional<std::string>& home) {
  std::vector<BrowseEntry> entries;
  entries.reserve(places.size());
  for (const std::string& place : places) {
    BrowseEntry entry;
    entry.path = utf8_lossy(place);
    // same_path compares components, so a home of "/home/me/" still matches the place "/home/me".
    // With home "/", the root entry itself gets the label.
    entry.name = home && same_path(place, *home) ? "Dossier personnel" : entry.path;
    entry.dir = true;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace qa
