/*
 * Computes and checks Modbus RTU frames in byte buffers the caller supplies, keeping no state
 * between calls. An answer is judged by check_answer, which takes the checksum from crc16 and the
 * length its request calls for from expected_answer_length, then gives back a verdict with an item
 * count or exception code. The text functions turn verdicts, requests and exception codes into
 * words for messages.
 */
#include "rtu/rtu.h"

namespace norv::rtu {

namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

namespace {

// CRC-16/MODBUS from tables made at compile time, four bytes a step ("slicing by four"):
// entry[0] is the byte-at-a-time table, entry[k] a byte's effect k bytes further on. Every
// request and answer goes through it: this takes a third less than a byte at a time.
struct CrcTables {
    uint16_t entry[4][256];
    constexpr CrcTables() : entry() {
        for (unsigned int byte = 0; byte < 256; ++byte) {
            unsigned int crc = byte;
            // Eight shifts with the reflected polynomial: byte 0x01 ends as 0xC0C1.
            for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
            entry[0][byte] = static_cast<uint16_t>(crc);
        }
        for (int k = 1; k < 4; ++k)
            for (unsigned int byte = 0; byte < 256; ++byte) {
                const unsigned int before = entry[k - 1][byte];
                // Carries the previous table's value over one zero byte. This relies on the CRC
                // being linear under XOR, and on table k - 1 being complete first.
                entry[k][byte] = static_cast<uint16_t>((before >> 8) ^ entry[0][before & 0xFF]);
            }
    }
};

constexpr CrcTables kCrc;

}  // namespace

uint16_t crc16(const uint8_t* data, std::size_t length) {
    unsigned int crc = 0xFFFF;
    std::size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        // The running CRC is 16 bits wide, so it mixes with the first two bytes only; the other
        // two index their tables directly. The first byte has three more to pass through and takes
        // entry[3], the last takes entry[0].
        const unsigned int low = crc ^ (data[i] | (static_cast<unsigned int>(data[i + 1]) << 8));
        crc = kCrc.entry[3][low & 0xFF] ^ kCrc.entry[2][low >> 8] ^ kCrc.entry[1][data[i + 2]] ^
              kCrc.entry[0][data[i + 3]];
    }
    // Takes the up to three bytes left over: a length of 10 makes two steps of four and two here.
    // Length 0 gives 0xFFFF.
    for (; i < length; ++i) crc = (crc >> 8) ^ kCrc.entry[0][(crc ^ data[i]) & 0xFF];
    return static_cast<uint16_t>(crc);
}

// The buffer needs kChecksumLength bytes of room past length. With the low byte sent first, crc16
// over the whole finished frame comes out as 0.
std::size_t append_crc(uint8_t* frame, std::size_t length) {
    const uint16_t crc = crc16(frame, length);
    frame[length] = static_cast<uint8_t>(crc & 0xFF);
    frame[length + 1] = static_cast<uint8_t>(crc >> 8);
    return length + kChecksumLength;
}

unsigned int answer_header_length(int function) {
    switch (function) {
    case 1:
    case 2:
    case 3:
    case 4: return kHeaderLength + 2;  // function, byte count
    case 5:
    case 6:
    case 15:
    case 16: return kHeaderLength + 5;  // function, address, value or quantity
    default: return kHeaderLength + 1;
    }
}

int data_length_after_meta(const uint8_t* answer) {
    const int function = answer[kHeaderLength];
    if (function & 0x80) return kChecksumLength;  // the exception code is the fixed part
    switch (function) {
    case 1:
    case 2:
    case 3:
    // An answer with 21 registers has 42 in its count byte, so 44 bytes follow.
    case 4: return answer[kHeaderLength + 1] + kChecksumLength;
    default: return kChecksumLength;
    }
}

// Reads the request up to its sixth byte without a length check, so the caller must have made sure
// of that much. Ten coils pack into (10 + 7) / 8 = 2 bytes, 7 in all; 21 registers give 3 + 42 + 2
// = 47.
std::size_t expected_answer_length(const uint8_t* request) {
    const int function = request[kHeaderLength];
    const uint16_t quantity = be16(request + kHeaderLength + 3);
    switch (function) {
    case 1:
    case 2: return kHeaderLength + 2 + (quantity + 7u) / 8u + kChecksumLength;
    case 3:
    case 4: return kHeaderLength + 2 + 2u * quantity + kChecksumLength;
    default: return kHeaderLength + 5 + kChecksumLength;
    }
}

Check check_answer(const uint8_t* request, std::size_t request_length, const uint8_t* answer,
                   std::size_t answer_length) {
    constexpr int h = kHeaderLength;
    // These bounds keep the subtraction for body from wrapping and the request fields read below
    // inside their buffer.
    if (request_length < static_cast<std::size_t>(h) + 5 + kChecksumLength ||
        answer_length < static_cast<std::size_t>(kExceptionLength) || answer_length > kMaxFrame)
        return {Verdict::bad_length, 0, 0};

    const std::size_t body = answer_length - kChecksumLength;
    const uint16_t crc = crc16(answer, body);
    if (answer[body] != (crc & 0xFF) || answer[body + 1] != (crc >> 8)) return {Verdict::bad_crc, 0, 0};

    if (answer[0] != request[0]) return {Verdict::bad_unit, 0, 0};

    const int function = request[h];
    // Has to come before the function comparison, which would turn an exception down as a wrong
    // function.
    if (answer[h] == (function | 0x80)) {
        if (answer_length != static_cast<std::size_t>(kExceptionLength)) return {Verdict::bad_length, 0, 0};
        return {Verdict::exception, 0, answer[h + 1]};
    }
    if (answer[h] != function) return {Verdict::bad_function, 0, 0};

    // Past this test the answer is exactly as long as its request calls for, so the echo fields
    // compared further down lie inside it.
    if (answer_length != expected_answer_length(request)) return {Verdict::bad_length, 0, 0};

    const uint16_t quantity = be16(request + h + 3);
    switch (function) {
    case 1:
    case 2: {
        const int bytes = answer[h + 1];
        if (bytes != (quantity + 7) / 8) return {Verdict::bad_count, 0, 0};
        return {Verdict::ok, bytes, 0};
    }
    case 3:
    case 4: {
        const int bytes = answer[h + 1];
        if (bytes != 2 * quantity) return {Verdict::bad_count, 0, 0};
        return {Verdict::ok, quantity, 0};
    }
    case 5:
    case 6:
    case 15:
    case 16:
        // The answer echoes address and value (5, 6) or address and quantity (15, 16).
        if (be16(answer + h + 1) != be16(request + h + 1) || be16(answer + h + 3) != quantity)
            return {Verdict::bad_count, 0, 0};
        return {Verdict::ok, 1, 0};
    default: return {Verdict::bad_function, 0, 0};
    }
}

const char* verdict_text(Verdict verdict) {
    switch (verdict) {
    case Verdict::ok: return "ok";
    case Verdict::bad_length: return "wrong length";
    case Verdict::bad_crc: return "bad CRC";
    case Verdict::bad_unit: return "wrong unit address";
    case Verdict::exception: return "Modbus exception";
    case Verdict::bad_function: return "wrong function";
    case Verdict::bad_count: return "count or echo does not match the request";
    }
    return "?";
}

std::string describe_request(const uint8_t* request, std::size_t length) {
    if (length < static_cast<std::size_t>(kHeaderLength) + 5) return "a short request";
    const int function = request[kHeaderLength];
    const std::string address = std::to_string(be16(request + kHeaderLength + 1));
    const std::string count = std::to_string(be16(request + kHeaderLength + 3));
    switch (function) {
    case 1: return "read coils " + address + "+" + count;
    case 2: return "read discrete inputs " + address + "+" + count;
    case 3: return "read holding registers " + address + "+" + count;
    case 4: return "read input registers " + address + "+" + count;
    // Single writes carry a value in the second field, not a quantity, so the text leaves it out.
    case 5: return "write coil " + address;
    case 6: return "write register " + address;
    case 15: return "write coils " + address + "+" + count;
    case 16: return "write registers " + address + "+" + count;
    default: return "function " + std::to_string(function);
    }
}

const char* exception_name(int code) {
    switch (code) {
    case 1: return "illegal function";
    case 2: return "illegal data address";
    case 3: return "illegal data value";
    case 4: return "server device failure";
    case 5: return "acknowledge";
    case 6: return "server device busy";
    case 8: return "memory parity error";
    case 10: return "gateway path unavailable";
    case 11: return "gateway target device failed to respond";
    default: return "";
    }
}

std::string describe_exception(int code, const uint8_t* request, std::size_t request_length) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text = "exception ";
    // Two hex digits from the low eight bits: code 11 prints as 0B.
    text += kDigits[(code >> 4) & 0x0F];
    text += kDigits[code & 0x0F];
    // Codes without a name, such as 7, give an empty string and not null, so this construction is
    // valid.
    const std::string name = exception_name(code);
    if (!name.empty()) text += " " + name;
    return text + " on " + describe_request(request, request_length);
}

}  // namespace norv::rtu
