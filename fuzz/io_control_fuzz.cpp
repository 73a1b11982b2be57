// DeviceIoControl: every code, arbitrary input, output sizes from 0 up, null buffers.
//
// Input: byte 0 holds flags: bit 0 loads a record from the input first (so 801 renders a real
// document), bit 1 sets b_mode from the next byte. Then a sequence of calls, each drawn from
// the input: the code (206, 210, 310, 320, 801, 803 or any other integer), the input bytes
// (or a null pointer, or wrapped in up to 3000 levels of brackets) with a length that may be
// short or negative, and the output buffer (or a null pointer) sized from 0 up, or just around
// the document text's length.
//
// After every call: the record is unchanged; no byte of `out` past what the code reports is
// touched; 801 reports out_len equal to the length of the text it writes (whatever the
// buffer), copies it only when it fits and returns -1 otherwise; 803 reports the width of an
// address and always the same address; other codes report the control result in 4 bytes or
// out_len 0 and pass on to the framework; writes and JSON requests leave `out` and `out_len`
// alone, and a write that was accepted sent exactly the frame its input asks for (the UPS then
// echoes it, so the line awaits nothing when the next call comes).
//
// Once 803 has handed the document out, the caller keeps the address and, between calls, edits
// the document through it without asking again (members added, removed, of another kind or
// value, the AlertArray or the whole document replaced by no object or by a copy of itself) or
// closes a cycle by a cache load, which 801 or 803 then renders: the 801 that follows is the
// writer's text of the document as it then stands.
#include <fuzzer/FuzzedDataProvider.h>
#include <json/reader.h>
#include <json/writer.h>

#include "fuzz/fuzz_device.h"

namespace {

using fuzz::Bytes;

constexpr uint8_t kCanary = 0xA5;
constexpr int kUntouched = -12345;

uint16_t word(const Bytes& in, std::size_t index) {
    return static_cast<uint16_t>(in[2 * index] | (in[2 * index + 1] << 8));
}

Bytes write_one_frame(uint16_t address, uint16_t value) {
    return fuzz::with_crc({1, 6, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address & 0xFF),
                           static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)});
}

Bytes write_many_frame(const Bytes& in, std::size_t count) {
    const uint16_t start = word(in, 0);
    Bytes body = {1,
                  16,
                  static_cast<uint8_t>(start >> 8),
                  static_cast<uint8_t>(start & 0xFF),
                  0,
                  static_cast<uint8_t>(count),
                  static_cast<uint8_t>(2 * count)};
    for (std::size_t i = 1; i <= count; ++i) {
        body.push_back(static_cast<uint8_t>(word(in, i) >> 8));
        body.push_back(static_cast<uint8_t>(word(in, i) & 0xFF));
    }
    return fuzz::with_crc(body);
}

struct Caller {
    fuzz::Device d;
    std::string document;         // the text 801 gives while no cycle closes
    Bytes document_address;       // what 803 gave first
    Json::Value* kept = nullptr;  // the document, from the address 803 gave
    bool document_known = false;

    // An edit through the kept address, or a cache load, then 801 against the writer.
    void edit(FuzzedDataProvider& in) {
        Json::Value& doc = *kept;
        const uint8_t what = in.ConsumeIntegral<uint8_t>();
        const auto names = doc.isObject() ? doc.getMemberNames() : std::vector<std::string>();
        const std::string name =
            names.empty() ? "none" : names[in.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)];
        switch (what % 10) {
        case 0:
            if (doc.isObject() || doc.isNull()) doc["fuzz " + std::to_string(what)] = what;
            break;
        case 1:
            if (doc.isObject()) doc.removeMember(name);
            break;
        case 2:
            if (doc.isObject()) doc.removeMember("AlertArray");
            break;
        case 3:
            if (doc.isObject()) doc[name] = what & 8 ? Json::Value(Json::arrayValue) : Json::Value("text");
            break;
        case 4:
            if (doc.isObject()) doc["AlertArray"] = what & 8 ? Json::Value(7) : Json::Value("text");
            break;
        case 5: doc = what & 8 ? Json::Value(5) : Json::Value(Json::arrayValue); break;
        case 6:
            // Every member at a new address: of the document, or of its AlertArray.
            if (what & 8)
                doc = Json::Value(doc);
            else if (doc.isObject())
                doc["AlertArray"] = Json::Value(doc["AlertArray"]);
            break;
        case 7:
            if (doc.isObject()) doc[name] = what & 8 ? Json::Value(what) : Json::Value(what & 16 ? true : false);
            break;
        default: {
            Bytes record = in.ConsumeBytes<uint8_t>(fuzz::kRecordSize);
            record.resize(fuzz::kRecordSize, 0);
            FUZZ_CHECK(d.device.LoadFromCache(record.data(), static_cast<int>(record.size())), "cache load refused");
            if (what % 10 == 9) {
                // Rendered by 803, which gives the same address.
                Json::Value* address = nullptr;
                int out_len = 0;
                FUZZ_CHECK(d.device.DeviceIoControl(803, nullptr, 0, &address, sizeof address, out_len) == 0,
                           "803 refused");
                FUZZ_CHECK(address == kept, "803 gave another address");
            }
            break;
        }
        }
        document = d.document_text();
        document_known = true;
        FUZZ_CHECK(document == Json::FastWriter().write(doc), "801 is not the text of the edited document (edit %d)",
                   what % 10);
    }

    const std::string& reference_document() {
        if (!document_known) {
            document = d.document_text();
            document_known = true;
            Json::Value parsed;
            FUZZ_CHECK(Json::Reader().parse(document, parsed), "801 text does not parse: %.200s", document.c_str());
            FUZZ_CHECK(!document.empty() && document.back() == '\n', "801 text does not end in a line feed");
        }
        return document;
    }

    void call(FuzzedDataProvider& in) {
        static const int kCodes[] = {206, 210, 310, 320, 801, 803};
        const uint8_t pick = in.ConsumeIntegral<uint8_t>();
        const int code = pick < 6 * 32 ? kCodes[pick % 6] : in.ConsumeIntegral<int>();

        // Input: bytes from the fuzzer, a length that may claim less (or be negative), or none.
        const uint8_t in_shape = in.ConsumeIntegral<uint8_t>();
        Bytes input = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 600));
        const bool in_null = (in_shape & 3) == 0;
        int in_len = static_cast<int>(input.size());
        if (in_shape & 4) in_len = in.ConsumeIntegralInRange<int>(-8, in_len);
        if (in_null) in_len = in.ConsumeIntegralInRange<int>(-8, 600);
        // Deep nesting around the input: the JSON reader throws past its depth limit.
        std::size_t depth = 0;
        if ((in_shape & 8) && !in_null) {
            depth = in.ConsumeIntegralInRange<std::size_t>(0, 3000);
            Bytes nested(depth, '[');
            nested.insert(nested.end(), input.begin(), input.end());
            nested.insert(nested.end(), depth, ']');
            input.swap(nested);
            in_len = static_cast<int>(input.size());
        }

        // Output: a buffer of exactly out_size bytes (or none), small, large, or around the text.
        const uint8_t out_shape = in.ConsumeIntegral<uint8_t>();
        int out_size;
        switch (out_shape % 4) {
        case 0: out_size = in.ConsumeIntegralInRange<int>(-4, 16); break;
        case 1: out_size = in.ConsumeIntegralInRange<int>(0, 1 << 17); break;
        default:
            out_size = static_cast<int>(reference_document().size()) + in.ConsumeIntegralInRange<int>(-3, 3);
            break;
        }
        const bool out_null = (out_shape & 0x30) == 0;
        Bytes out(static_cast<std::size_t>(out_size > 0 ? out_size : 0), kCanary);
        // A buffer of no size still has an address; nothing may land there.
        uint8_t guard[8];
        std::memset(guard, kCanary, sizeof(guard));
        void* out_ptr = out_null ? nullptr : out.empty() ? static_cast<void*>(guard) : out.data();
        const bool writable = !out_null && out_size > 0;

        const Bytes record_before = d.record_copy();
        const int command_before = d.device.current_command();
        const std::size_t sent_before = d.line.sent().size();
        const std::size_t passed_before = d.link.io_controls.size();
        int out_len = kUntouched;

        const int result =
            d.device.DeviceIoControl(code, in_null ? nullptr : input.data(), in_len, out_ptr, out_size, out_len);

        FUZZ_CHECK(d.record_copy() == record_before, "code %d changed the record", code);
        std::size_t written = 0;  // leading bytes of `out` the call may have written
        switch (code) {
        case 801: {
            const std::string& text = reference_document();
            const bool fits = writable && out_size >= static_cast<int>(text.size());
            FUZZ_CHECK(out_len == static_cast<int>(text.size()), "801 out_len %d, text is %zu bytes (out_size %d)",
                       out_len, text.size(), out_size);
            FUZZ_CHECK(result == (fits ? 0 : -1), "801 returned %d with out_size %d for %zu bytes", result, out_size,
                       text.size());
            if (fits) {
                FUZZ_CHECK(std::memcmp(out.data(), text.data(), text.size()) == 0, "801 wrote another text");
                written = text.size();
            }
            FUZZ_CHECK(d.link.io_controls.size() == passed_before, "801 went on to the framework");
            break;
        }
        case 803: {
            const int width = static_cast<int>(sizeof(void*));
            FUZZ_CHECK(out_len == width, "803 out_len %d", out_len);
            const bool fits = writable && out_size >= width;
            FUZZ_CHECK(result == (fits ? 0 : -1), "803 returned %d with out_size %d", result, out_size);
            if (fits) {
                const Bytes address(out.begin(), out.begin() + width);
                if (document_address.empty()) {
                    document_address = address;
                    std::memcpy(&kept, address.data(), sizeof(kept));
                }
                FUZZ_CHECK(address == document_address, "803 gave another address");
                written = static_cast<std::size_t>(width);
            }
            FUZZ_CHECK(d.link.io_controls.size() == passed_before, "803 went on to the framework");
            break;
        }
        case 206:
        case 210: {
            FUZZ_CHECK(out_len == kUntouched, "write %d set out_len %d", code, out_len);
            FUZZ_CHECK(result == 0 || result == -1, "write %d returned %d", code, result);
            if (result == -1) {
                FUZZ_CHECK(d.device.current_command() == command_before, "a refused write %d moved the command", code);
                FUZZ_CHECK(d.line.sent().size() == sent_before, "a refused write %d sent a frame", code);
                break;
            }
            FUZZ_CHECK(!in_null && in_len >= 4, "write %d accepted %d input bytes", code, in_len);
            FUZZ_CHECK(d.device.current_command() == code, "write %d awaits %d", code, d.device.current_command());
            FUZZ_CHECK(d.device.control_result() == -1, "write %d leaves control result %d", code,
                       d.device.control_result());
            const std::size_t count = code == 206 ? 1 : static_cast<std::size_t>(in_len / 2 - 1);
            if (code == 210 && count == 0) {
                FUZZ_CHECK(d.line.sent().size() == sent_before, "a write of no registers was sent");
                break;
            }
            FUZZ_CHECK(d.line.sent().size() == sent_before + 1, "write %d sent %zu frames", code,
                       d.line.sent().size() - sent_before);
            const Bytes expected =
                code == 206 ? write_one_frame(word(input, 0), word(input, 1)) : write_many_frame(input, count);
            FUZZ_CHECK(d.line.sent().back() == expected, "write %d sent %s", code,
                       fuzz::hex(d.line.sent().back().data(), d.line.sent().back().size()).c_str());
            FUZZ_CHECK(d.device.expected_echo() == (code == 206 ? word(input, 1) : static_cast<int>(count)),
                       "write %d expects echo %d", code, d.device.expected_echo());
            // The UPS echoes it: the exchange is over, and the next request goes out at once.
            Bytes echo =
                code == 206 ? expected : fuzz::with_crc({1, 16, expected[2], expected[3], expected[4], expected[5]});
            d.device.process(echo.data(), static_cast<unsigned int>(echo.size()));
            FUZZ_CHECK(d.device.control_result() == 1, "write %d echoed leaves control result %d", code,
                       d.device.control_result());
            break;
        }
        case 310:
        case 320:
            FUZZ_CHECK(out_len == kUntouched, "%d set out_len %d", code, out_len);
            if (depth > 1000 && (code == 310 || d.device.b_mode() != 1))
                FUZZ_CHECK(result == -1, "%d took JSON nested %zu deep (result %d)", code, depth, result);
            if (result != -1) {
                FUZZ_CHECK(d.device.current_command() == code, "%d awaits %d", code, d.device.current_command());
                FUZZ_CHECK(d.link.io_controls.size() == passed_before + 1, "%d did not go on to the framework", code);
            }
            break;
        default: {
            FUZZ_CHECK(d.link.io_controls.size() == passed_before + 1 && d.link.io_controls.back().code == code,
                       "code %d did not go on to the framework", code);
            FUZZ_CHECK(result == d.link.io_control_result, "code %d returned %d", code, result);
            if (writable && out_size >= 4) {
                FUZZ_CHECK(out_len == 4, "code %d out_len %d with out_size %d", code, out_len, out_size);
                int32_t reported;
                std::memcpy(&reported, out.data(), sizeof(reported));
                FUZZ_CHECK(reported == d.device.control_result(), "code %d reported control result %d, holds %d", code,
                           reported, d.device.control_result());
                written = 4;
            } else {
                FUZZ_CHECK(out_len == 0, "code %d out_len %d with out_size %d", code, out_len, out_size);
            }
            break;
        }
        }
        for (uint8_t g : guard) FUZZ_CHECK(g == kCanary, "code %d wrote through a buffer of size %d", code, out_size);
        for (std::size_t i = written; i < out.size(); ++i)
            FUZZ_CHECK(out[i] == kCanary, "code %d wrote byte %zu of out (out_len %d, out_size %d)", code, i, out_len,
                       out_size);
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Caller caller;
    const uint8_t flags = in.ConsumeIntegral<uint8_t>();
    if (flags & 1) {
        Bytes record = in.ConsumeBytes<uint8_t>(fuzz::kRecordSize);
        record.resize(fuzz::kRecordSize, 0);
        FUZZ_CHECK(caller.d.device.LoadFromCache(record.data(), static_cast<int>(record.size())), "cache load refused");
    }
    if (flags & 2) {
        Json::Value settings;
        settings["appSetting"]["b_mode"] = in.ConsumeIntegralInRange<int>(0, 4);
        caller.d.device.InitSetting(settings);
    }
    for (int calls = 0; calls < 16 && in.remaining_bytes() > 0; ++calls) {
        if (caller.kept != nullptr && (in.ConsumeIntegral<uint8_t>() & 1)) caller.edit(in);
        caller.call(in);
    }
    return 0;
}
