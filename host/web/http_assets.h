// The live page's files, built into the program (page, script, style, the chart library):
// nothing is loaded from outside the machine, nor from disk at run time.
#pragma once

#include <cstddef>

namespace pelhost {

struct WebAsset {
    const char* path;  // as requested, e.g. "/page.js"
    const char* content_type;
    const unsigned char* data;
    std::size_t size;
};

extern const WebAsset kWebAssets[];
extern const std::size_t kWebAssetCount;

}  // namespace pelhost
