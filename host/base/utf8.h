// Text that came in from outside (a URL's query) checked before it is echoed into JSON,
// whose text must be UTF-8.
#pragma once

#include <string_view>

namespace pelhost {

// True when `text` is well-formed UTF-8: every sequence as short as its code point allows
// (no overlong forms), no UTF-16 surrogates (U+D800..U+DFFF), nothing above U+10FFFF, no
// sequence cut short. The empty text is valid; a NUL byte is U+0000 and valid too.
bool valid_utf8(std::string_view text);

}  // namespace pelhost
