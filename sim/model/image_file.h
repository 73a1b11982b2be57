// Register image file: a JSON object mapping addresses to values, {"30000": 2201, "10064": 1}.
// Its entries override the built-in image address by address.
#pragma once

#include <string>
#include <vector>

namespace upssim {

struct ImageEntry {
    int address;
    int value;
};

struct ImageFileResult {
    std::vector<ImageEntry> entries;
    std::string error;  // one line; empty when the file is good
};

ImageFileResult read_image_file(const std::string& path);

// The same checks on JSON text already in memory.
ImageFileResult parse_image(const std::string& text);

}  // namespace upssim
