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
      // Bidirectional controls would show "exe.txt" for "\u202etxt.exe": escaped, and so are
      // the direction marks and the line and paragraph separators; their neighbours are left
      // alone.
      {"Fichier re\xc3\xa7u : /tmp/\u202etxt.exe", "Fichier re\xc3\xa7u : /tmp/\\u{202e}txt.exe"},
      {"\u202a\u202b\u202c\u202d \u2066\u2067\u2068\u2069",
       "\\u{202a}\\u{202b}\\u{202c}\\u{202d} \\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
      {"Fichier re\xc3\xa7u : /tmp/a\u200fb\u200ec\u061cd\u2028e\u2029f",
       "Fichier re\xc3\xa7u : /tmp/a\\u{200f}b\\u{200e}c\\u{61c}d\\u{2028}e\\u{2029}f"},
      {"\u200d\u2027\u202f\u206a\u061b\u061d", "\u200d\u2027\u202f\u206a\u061b\u061d"},
  };
  for (const auto& c : cases) EXPECT_EQ(printable_line(c.line), c.printed) << c.line;
}

// A service reply of megabytes ends up in one line: it is cut, between escapes, at the bound.
TEST(PrintableLine, LongLinesAreCutAtTheBound) {
  const std::string fits(kMaxPrintedLine, 'a');
  EXPECT_EQ(printable_line(fits), fits);
  for (const std::string& line :
       {std::string(kMaxPrintedLine + 1, 'a'), std::string(kMaxPrintedLine, '\x1b')}) {
    const std::string printed = printable_line(line);
    EXPECT_LE(printed.size(), kMaxPrintedLine);
    EXPECT_GT(printed.size(), kMaxPrintedLine - 16);
    EXPECT_TRUE(printed.ends_with(line[0] == 'a' ? "a […]" : "\\u{1b} […]"));
  }
}

// What a line quotes of foreign text: whole up to the bound, else cut between characters.
TEST(Echoed, KeepsAtMostTheBoundCutBetweenCharacters) {
  const std::string at_bound(kMaxEchoed, 'a');
  EXPECT_EQ(echoed(""), "");
  EXPECT_EQ(echoed(at_bound), at_bound);
  EXPECT_EQ(echoed(at_bound + "b"), at_bound + "…");
  // "é" is two bytes: one that would straddle the bound is left out whole.
  const std::string straddling = std::string(kMaxEchoed - 1, 'a') + "\xc3\xa9";
  EXPECT_EQ(echoed(straddling), std::string(kMaxEchoed - 1, 'a') + "…");
  const std::string emoji_at_end = std::string(kMaxEchoed - 2, 'a') + "\xf0\x9f\x98\x80z";
  EXPECT_EQ(echoed(emoji_at_end), std::string(kMaxEchoed - 2, 'a') + "…");
}

}  // namespace
}  // namespace qa
