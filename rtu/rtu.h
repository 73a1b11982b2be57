// Modbus RTU framing on the master's side: request frames, answer lengths, validation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace norv::rtu {

constexpr int kHeaderLength = 1;  // unit address in front of the function code
constexpr int kChecksumLength = 2;
constexpr int kExceptionLength = 5;  // unit, function | 0x80, code, CRC
constexpr int kMaxFrame = 256;
constexpr int kMaxWriteRegisters = 123;

// CRC-16/MODBUS (poly 0xA001 reflected, init 0xFFFF); sent low byte first.
uint16_t crc16(const uint8_t* data, std::size_t length);

// Appends the CRC to `frame` holding `length` bytes; returns the new length.
std::size_t append_crc(uint8_t* frame, std::size_t length);

// `body` with its CRC appended: a whole frame.
inline std::vector<uint8_t> with_crc(std::vector<uint8_t> body) {
    const uint16_t crc = crc16(body.data(), body.size());
    body.push_back(static_cast<uint8_t>(crc & 0xFF));
    body.push_back(static_cast<uint8_t>(crc >> 8));
    return body;
}

// Answer bytes needed before its full length can be worked out.
// A read request (functions 1 to 4) to `unit`, with its CRC.
inline std::vector<uint8_t> read_request(uint8_t function, uint16_t start, uint16_t count, uint8_t unit = 1) {
    return with_crc({unit, function, static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start & 0xFF),
                     static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count & 0xFF)});
}

unsigned int answer_header_length(int function);

// Functions whose answer echoes the request (write single/multiple coils/registers).
constexpr bool is_write_function(int function) {
    return function == 5 || function == 6 || function == 15 || function == 16;
}

// Bytes of an answer after its fixed part (data and CRC), given at least the fixed part.
int data_length_after_meta(const uint8_t* answer);

enum class Verdict { ok, bad_length, bad_crc, bad_unit, exception, bad_function, bad_count };

struct Check {
    Verdict verdict;
    int items;           // what the answer carries: data bytes, registers, or 1 for an echo
    int exception_code;  // for Verdict::exception
};

// Validates an answer against the request that asked for it, in a fixed order:
// length, CRC, unit, exception, function, counts and echoes.
Check check_answer(const uint8_t* request, std::size_t request_length, const uint8_t* answer,
                   std::size_t answer_length);

const char* verdict_text(Verdict verdict);

// Full length of the well-formed answer to `request`.
std::size_t expected_answer_length(const uint8_t* request);

// What a request asks, in words with decimal numbers: "read input registers 30099+21",
// "write register 40", "write registers 40+3".
std::string describe_request(const uint8_t* request, std::size_t length);

// The standard name of a Modbus exception code, e.g. "illegal data address"; "" when unknown.
const char* exception_name(int code);

// "exception 02 illegal data address on read input registers 30099+21"
std::string describe_exception(int code, const uint8_t* request, std::size_t request_length);

}  // namespace norv::rtu
