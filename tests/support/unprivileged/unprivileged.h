#pragma once

// Permission cases as a user meets them. The suite runs as root (network namespaces, tmpfs
// mounts), and root reads and writes everything, so a case that expects "Permission denied"
// would otherwise have to be skipped exactly where the suite runs.

#include <functional>
#include <string>

#include "core/error.h"

namespace qa::test {

// Runs `body` in a forked child and returns the text it returned. When the test runs as root,
// `folder` is first given to the user "nobody" and the child becomes that user (groups
// included) before `body` runs; otherwise the child keeps the test's own user. `folder` is where
// `body` makes what it needs: a child that cannot reach it is an error, never a permission case
// that passes for the wrong reason. `body` must not use the test framework's assertions, which
// would fail in the child only: it returns what the test checks.
Result<std::string> run_unprivileged(const std::string& folder,
                                     const std::function<std::string()>& body);

}  // namespace qa::test
