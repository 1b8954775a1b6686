#pragma once

// The names of the machine and of its user that "hello" tells the technician.

#include <string>

namespace qa {

// The computer name: COMPUTERNAME, else HOSTNAME (set and valid UTF-8, even empty), else the
// output of the `hostname` command trimmed of white space, else "Ordinateur".
std::string computer_name();
// USERNAME, else USER (set and valid UTF-8), else empty.
std::string user_name();

}  // namespace qa
