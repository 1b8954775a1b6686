#pragma once

// Every X header of this folder comes in through here. Xlib defines Status as a macro, which
// would rename qa::Status, so it is undefined once all of them are in; Xlib's own functions
// return int under that name.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#undef Status

namespace qa::platform::x11 {

// Frees what Xlib hands over to be released with XFree, for std::unique_ptr.
struct XFreeDeleter {
  void operator()(void* p) const {
    if (p != nullptr) XFree(p);
  }
};

}  // namespace qa::platform::x11
