// The host's own lines on standard error: "pelmora-host: " and the text.
#pragma once

#include <string>

namespace pelhost {

void say(const std::string& text);

}  // namespace pelhost
