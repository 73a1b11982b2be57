// --utf8: the plug-in writes every non-ASCII character of its documents as a \uXXXX escape;
// this turns those escapes back into UTF-8 text so grep finds the Chinese names.
#pragma once

#include <string>

namespace pelhost {

// The same JSON with \uXXXX escapes (surrogate pairs included) written as UTF-8. Escapes of
// control characters, quotes and backslashes stay: the text remains valid JSON.
std::string unescape_unicode(const std::string& json);

}  // namespace pelhost
