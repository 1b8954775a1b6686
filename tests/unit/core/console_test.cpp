#include "core/console.h"

#include <gtest/gtest.h>

#include <string>

namespace qa {
namespace {

TEST(PrintableLine, ControlCharactersFromOutsideAreWrittenEscaped) {
  struct Case {
    std::string line;
    std::string printed;
  };
  const Case cases[] = {
      {"Session terminée.", "Session terminée."},
      {"Commande illisible : unknown variant `\x1b[2J\x1b[31mforged`",
       "Commande illisible : unknown variant `\\u{1b}[2J\\u{1b}[31mforged`"},
      {"a\nSession terminée.", "a\\u{a}Session terminée."},
      {"cr\rtab\tbell\a", "cr\\u{d}tab\\u{9}bell\\u{7}"},
      {std::string("nul\0end", 7), "nul\\u{0}end"},
      {"del\x7f", "del\\u{7f}"},
      {"csi\xc2\x9b"
       "2J",
       "csi\\u{9b}2J"},                      // C1, as UTF-8
      {"nbsp\xc2\xa0ok", "nbsp\xc2\xa0ok"},  // just past C1: printable
      {"stray\x9b"
       "byte",
       "stray\xef\xbf\xbd"
       "byte"},  // not UTF-8: U+FFFD
      {"emoji \xf0\x9f\x98\x80", "emoji \xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(printable_line(c.line), c.printed) << c.line;
}

}  // namespace
}  // namespace qa
