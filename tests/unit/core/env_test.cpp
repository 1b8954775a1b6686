/*
 * Checks that env_raw reports a set variable even when it is empty and returns its bytes
 * unchanged, while env_text returns nothing for a value that is not valid UTF-8.
 */
#include "core/env.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qa {
namespace {

TEST(Env, PresentEvenWhenEmptyAndTextMustBeUtf8) {
  ::setenv("QA_TEST_EMPTY", "", 1);
  ::setenv("QA_TEST_BYTES", "dossier\xFF", 1);
  ::unsetenv("QA_TEST_ABSENT");
  EXPECT_EQ(env_raw("QA_TEST_EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(env_text("QA_TEST_EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(env_raw("QA_TEST_BYTES"), std::optional<std::string>("dossier\xFF"));
  // The trailing 0xFF byte is not UTF-8, so the text form is absent though the variable is set.
  EXPECT_EQ(env_text("QA_TEST_BYTES"), std::nullopt);
  EXPECT_EQ(env_raw("QA_TEST_ABSENT"), std::nullopt);
}

}  // namespace
}  // namespace qa
