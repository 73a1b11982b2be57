/*
 * Prints one message per call to stderr, adding the newline itself.
 */
#include "host/base/say.h"

#include <cstdio>

namespace pelhost {

void say(const std::string& text) { std::fprintf(stderr, "pelmora-host: %s\n", text.c_str()); }

}  // namespace pelhost
