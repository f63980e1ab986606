// The process environment of the host in UTF-8, on POSIX and on Windows alike.
#pragma once

#include <string>

namespace zorbinax {

// The value of an environment variable; false when it is not set (on Windows also when it is
// empty). Windows reads it through the wide call, so that a value outside the code page (a
// path, say) arrives intact.
bool HostEnvironmentVariable(const char* name, std::string* value);

}  // namespace zorbinax
