// --verbose trace on stderr: one line per request and per piece written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace upssim {

void log_bytes(unsigned long number, const char* what, const uint8_t* bytes, size_t length,
               const std::string& note = {});

void log_note(const std::string& text);

}  // namespace upssim
