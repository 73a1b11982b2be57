// The controller's requests: register writes, JSON requests, the signal document, and the
// result of the last write.
#include <json/reader.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>

#include "plugin/device/pelmora.h"

int Pelmora::DeviceIoControl(int code, const void* in, int in_len, void* out, int out_size, int& out_len) {
    try {
        return io_control(code, in, in_len, out, out_size, out_len);
    } catch (const std::exception& e) {
        std::printf("Pelmora::DeviceIoControl %d failed: %s\n", code, e.what());
    } catch (...) {
        if (uni_data_detail::cancelled_thread_unwinding()) throw;  // its locks are released on the way
        std::printf("Pelmora::DeviceIoControl %d failed\n", code);
    }
    std::fflush(stdout);
    return -1;
}

int Pelmora::io_control(int code, const void* in, int in_len, void* out, int out_size, int& out_len) {
    std::cout << "Pelmora::DeviceIoControl " << code << std::endl;
    if (out == nullptr || out_size < 0) out_size = 0;
    switch (code) {
    case kIoWriteRegister: return write_register(in, in_len);
    case kIoWriteRegisters: return write_registers(in, in_len);
    case kIoSignalRequest:
    case kIoModeSignalRequest: return json_request(code, in, in_len, out, out_size, out_len);
    case kIoDocumentText:
    case kIoDocumentAddress: return document_request(code, out, out_size, out_len);
    default: {
        if (out_size >= 4) {
            const int32_t result = control_result_;
            std::memcpy(out, &result, sizeof(result));
            out_len = 4;
        } else {
            out_len = 0;
        }
        return NorvVDevice::DeviceIoControl(code, in, in_len, out, out_size, out_len);
    }
    }
}

// The write goes out on the line now, or once the exchange the line awaits is over, or right
// after the call of the thread that holds the line. Its outcome is pending from now on; -1 and
// "not sent" when there is no room left to queue it.
int Pelmora::write_register(const void* in, int in_len) {
    if (in == nullptr || in_len < 4) return -1;
    return run_on_line("DeviceIoControl", {LineQueue::Kind::request, kIoWriteRegister, 4}, in, 0, -1);
}

int Pelmora::write_registers(const void* in, int in_len) {
    if (in == nullptr || in_len < 4) return -1;
    const int count = in_len / 2 - 1;
    if (count > kMaxWriteRegisters) return -1;
    const auto length = static_cast<uint32_t>(2 + 2 * count);
    return run_on_line("DeviceIoControl", {LineQueue::Kind::request, kIoWriteRegisters, length}, in, 0, -1);
}

// A request is read first: one that is refused changes nothing. It goes on to the framework
// only once the device is sure to await its exchange.
int Pelmora::json_request(int code, const void* in, int in_len, void* out, int out_size, int& out_len) {
    if (in_len < 0 || (in == nullptr && in_len > 0)) return -1;
    if (code == kIoSignalRequest || b_mode_ != 1) {
        const char* text = in_len > 0 ? static_cast<const char*>(in) : "";
        Json::Value request;
        Json::Reader reader;
        // The reader throws on nesting past its depth limit: refused like any bad text.
        try {
            if (!reader.parse(text, text + in_len, request, true)) return -1;
        } catch (const Json::Exception&) {
            return -1;
        }
        // Only an object (or null) can carry a signal id; anything else is a bad request.
        if (!request.isObject() && !request.isNull()) return -1;
        const Json::Value& signal_id = request["signal_id"];
        if (code == kIoModeSignalRequest && !signal_id.isConvertibleTo(Json::stringValue)) return -1;
    }
    if (run_on_line("DeviceIoControl", {LineQueue::Kind::takeover, code, 0}, nullptr, 0, -1) < 0) return -1;
    return NorvVDevice::DeviceIoControl(code, in, in_len, out, out_size, out_len);
}

// Says so when a write could not go out (port closed, unit address out of range): the
// control result stays "pending" either way, as for a write that gets no answer.
void Pelmora::report_unsent_write(int code) {
    std::cout << "Pelmora::DeviceIoControl " << code << ": the write was not sent" << std::endl;
}

int Pelmora::document_request(int code, void* out, int out_size, int& out_len) {
    std::lock_guard<std::mutex> lock(doc_mutex_);
    const pelmora::signals::DocumentCache::Request request(doc_cache_, code == kIoDocumentText);
    render_if_new_cycle();
    if (code == kIoDocumentAddress) {
        // The controller's pointers are 4 bytes; a 64-bit host needs all 8 to use the address.
        const Json::Value* document = &signal_doc_;
        out_len = static_cast<int>(sizeof(const Json::Value*));
        if (out_size < out_len) return -1;
        std::memcpy(out, &document, sizeof(const Json::Value*));
        doc_cache_.hand_out();
        return 0;
    }
    // Written while the mutex is held, so a render on another thread cannot change the
    // document under the writer.
    const std::string& text = doc_cache_.text();
    out_len = static_cast<int>(text.size());
    if (out_size < out_len) return -1;
    std::memcpy(out, text.data(), text.size());
    return 0;
}
