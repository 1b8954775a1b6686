#pragma once

#include <functional>
#include <memory>

namespace qa {

// Run by a source, outside its own lock, whenever it may have become ready. Shared so that a source
// that has just copied the hook can still call it after the waiter removed it.
using ReadyHook = std::shared_ptr<std::function<void()>>;

}  // namespace qa
