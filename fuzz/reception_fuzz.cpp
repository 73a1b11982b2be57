// Frame reception: a request of each kind outstanding, then arbitrary bytes in arbitrary chunks.
//
// Input: byte 0 picks the outstanding exchange (poll steps 11 to 20, reached with well-formed
// answers; a single-register write, 206; a multiple-register write, 210). Byte 1 holds flags:
// bit 0 "frames", where each piece of input is a frame body that gets a valid CRC before it is
// cut into chunks (so answers that pass the checksum are common), and bit 1, where the op byte
// 0xFF starts a new cycle. The rest is a sequence of op bytes each followed by its bytes.
//
// After every call of process: the receive count is at most 4096; the record changed only in
// the block of the step that was outstanding (and in update_time when step 20 closed the
// cycle); bit blocks hold only 0 and 1; the current command stayed or moved one step on, and
// then the next step's read went out; at most one publication, only from step 20, equal to
// the record; the control result is -1, 1 or 3, and only a write's answer changes it.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_device.h"
#include "standin/framework_access.h"

namespace {

using fuzz::Bytes;

constexpr int kWriteOne = 206;
constexpr int kWriteMany = 210;

void prime(fuzz::Device& d, FuzzedDataProvider& in) {
    const uint8_t pick = in.ConsumeIntegral<uint8_t>() % 12;
    int out_len = 0;
    if (pick < 10) {
        const int step = 11 + pick;
        d.device.RefreshStatus();
        for (int s = 11; s < step; ++s) d.feed(fuzz::zero_answer(*fuzz::block_of(s)));
        FUZZ_CHECK(d.device.current_command() == step, "well-formed answers should lead to step %d, at %d", step,
                   d.device.current_command());
    } else if (pick == 10) {
        const uint16_t words[2] = {in.ConsumeIntegral<uint16_t>(), in.ConsumeIntegral<uint16_t>()};
        d.device.DeviceIoControl(kWriteOne, words, sizeof(words), nullptr, 0, out_len);
        FUZZ_CHECK(d.device.current_command() == kWriteOne, "206 should await its answer");
    } else {
        const int count = in.ConsumeIntegralInRange<int>(1, 123);
        std::vector<uint16_t> words(static_cast<std::size_t>(count) + 1);
        for (uint16_t& w : words) w = in.ConsumeIntegral<uint16_t>();
        d.device.DeviceIoControl(kWriteMany, words.data(), static_cast<int>(2 * words.size()), nullptr, 0, out_len);
        FUZZ_CHECK(d.device.current_command() == kWriteMany, "210 should await its answer");
    }
}

void feed_checked(fuzz::Device& d, Bytes chunk) {
    const Bytes before = d.record_copy();
    const int command = d.device.current_command();
    const int control = d.device.control_result();
    const std::size_t publications = d.link.publications.size();
    const std::size_t sent = d.line.sent().size();

    const int result = d.feed(chunk);

    FUZZ_CHECK(result == 0 || result == 1, "process returned %d", result);
    FUZZ_CHECK(NorvFramework::receive_count(d.device) <= fuzz::kReceiveLimit, "receive count %u",
               NorvFramework::receive_count(d.device));

    const fuzz::Block* block = fuzz::block_of(command);
    const uint8_t* after = d.record();
    for (std::size_t i = 0; i < fuzz::kRecordSize; ++i) {
        if (before[i] == after[i]) continue;
        const bool in_block = block && i >= block->offset && i < block->offset + block->size;
        const bool stamped = command == 20 && i >= fuzz::kUpdateTimeOffset;
        FUZZ_CHECK(in_block || stamped, "record byte %zu changed from %02X to %02X while step %d was awaited", i,
                   before[i], after[i], command);
    }
    for (std::size_t i = 4; i < 68; ++i) FUZZ_CHECK(after[i] <= 1, "bit byte %zu holds %u", i, after[i]);

    const int now = d.device.current_command();
    if (command >= 11 && command <= 19) {
        FUZZ_CHECK(now == command || now == command + 1, "step %d became %d", command, now);
        if (now == command + 1) {
            const fuzz::Block& next = *fuzz::block_of(now);
            FUZZ_CHECK(d.line.sent().size() == sent + 1, "step %d filed but %zu frames sent", command,
                       d.line.sent().size() - sent);
            FUZZ_CHECK(d.line.sent().back() == fuzz::read_request(next.function, next.start, next.quantity),
                       "the read after step %d is %s", command,
                       fuzz::hex(d.line.sent().back().data(), d.line.sent().back().size()).c_str());
        }
    } else {
        FUZZ_CHECK(now == command, "current command %d became %d", command, now);
        FUZZ_CHECK(d.line.sent().size() == sent, "step %d sent a frame", command);
    }

    const std::size_t published = d.link.publications.size() - publications;
    FUZZ_CHECK(published <= 1, "%zu publications from one chunk", published);
    if (published == 1) {
        const norv::Publication& p = d.link.publications.back();
        FUZZ_CHECK(command == 20, "published while step %d was awaited", command);
        FUZZ_CHECK(p.data_id == kPelmoraDataId && p.bytes.size() == fuzz::kRecordSize && !p.flag,
                   "publication id %d size %zu", p.data_id, p.bytes.size());
        FUZZ_CHECK(std::memcmp(p.bytes.data(), after, fuzz::kRecordSize) == 0,
                   "published bytes differ from the record");
        const Bytes stamp = fuzz::stamp_of(fuzz::now());
        FUZZ_CHECK(std::memcmp(after + fuzz::kUpdateTimeOffset, stamp.data(), stamp.size()) == 0, "update_time is %s",
                   fuzz::hex(after + fuzz::kUpdateTimeOffset, 7).c_str());
    }

    const int control_now = d.device.control_result();
    FUZZ_CHECK(control_now == -1 || control_now == 1 || control_now == 3, "control result %d", control_now);
    if (command != kWriteOne && command != kWriteMany)
        FUZZ_CHECK(control_now == control, "control result moved %d -> %d on step %d", control, control_now, command);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    fuzz::Device d;
    prime(d, in);
    const uint8_t flags = in.ConsumeIntegral<uint8_t>();
    const bool frames = flags & 1;
    const bool restarts = flags & 2;

    while (in.remaining_bytes() > 0) {
        const uint8_t op = in.ConsumeIntegral<uint8_t>();
        if (restarts && op == 0xFF) {
            d.device.RefreshStatus();
            FUZZ_CHECK(d.device.current_command() == 11, "a tick should await step 11");
            FUZZ_CHECK(NorvFramework::receive_count(d.device) == 0, "a tick should start with an empty buffer");
            continue;
        }
        if (!frames) {
            // op is the chunk's length; zero-length chunks are legal deliveries too.
            feed_checked(d, in.ConsumeBytes<uint8_t>(op));
            continue;
        }
        const Bytes frame = fuzz::with_crc(in.ConsumeBytes<uint8_t>(op));
        std::size_t at = 0;
        while (at < frame.size()) {
            const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(1, frame.size() - at);
            feed_checked(d, Bytes(frame.begin() + static_cast<long>(at), frame.begin() + static_cast<long>(at + n)));
            at += n;
        }
    }
    return 0;
}
