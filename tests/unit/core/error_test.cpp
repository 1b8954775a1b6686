/*
 * Checks how Error chains context messages and the text os_error builds from an errno value.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace qa {
namespace {

TEST(Error, LongFormJoinsCausesOutermostFirst) {
  const Error inner("Connection refused");
  // Each context call wraps the error, so the last one added becomes the message and the earlier
  // ones become causes.
  const Error outer = inner.context("connect").context("échec de l'envoi");
  EXPECT_EQ(outer.message(), "échec de l'envoi");
  EXPECT_EQ(outer.long_form(), "échec de l'envoi: connect: Connection refused");
  EXPECT_EQ(outer.causes(), (std::vector<std::string>{"connect", "Connection refused"}));
  EXPECT_EQ(inner.long_form(), "Connection refused");
}

TEST(Error, OsErrorTextNamesDescriptionAndNumber) {
  // The text is the C library's description followed by the errno number.
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error(ENOSPC).message(), "No space left on device (os error 28)");
}

}  // namespace
}  // namespace qa
