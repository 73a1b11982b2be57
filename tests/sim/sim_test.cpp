// pelmora-upssim seen from a libmodbus master: the poll cycle, the register image file,
// register writes, the faults on request and the command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <modbus.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/sim/sim_process.h"

namespace {

using simtest::SimProcess;

using Master = std::unique_ptr<modbus_t, void (*)(modbus_t*)>;

void close_master(modbus_t* ctx) {
    modbus_close(ctx);
    modbus_free(ctx);
}

// A master on the simulator's line, as the host would open it; at the simulator's speed and
// framing ("8E1"), or it hears garbage.
Master open_master(const std::string& path, int unit = 1, uint32_t timeout_us = 500000, int baud = 9600,
                   const char* framing = "8N1") {
    modbus_t* ctx = modbus_new_rtu(path.c_str(), baud, framing[1], 8, framing[2] - '0');
    EXPECT_NE(ctx, nullptr);
    modbus_set_slave(ctx, unit);
    EXPECT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);
    modbus_set_response_timeout(ctx, 0, timeout_us);
    return Master(ctx, close_master);
}

std::string write_temp_file(const std::string& text) {
    char name[] = "/tmp/upssim-image-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    return name;
}

// CRC-16/MODBUS, written here independently of the simulator and of libmodbus.
constexpr uint16_t crc16(const uint8_t* data, size_t length) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}
constexpr uint8_t kForeign[] = {0x0B, 0x03, 0x00, 0x00, 0x00, 0x01};
static_assert(crc16(kForeign, 6) == 0xA084, "the foreign request ends in 84 A0");

std::vector<uint8_t> with_crc(std::vector<uint8_t> frame) {
    const uint16_t crc = crc16(frame.data(), frame.size());
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

// Reads exactly `count` bytes from `fd`, with a guard against a silent line.
std::vector<uint8_t> read_bytes(int fd, size_t count) {
    std::vector<uint8_t> bytes;
    while (bytes.size() < count) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) break;
        uint8_t buffer[256];
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
        if (n <= 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

// What arrives within `wait_ms` of quiet; empty when nothing does.
std::vector<uint8_t> read_bytes_within(int fd, int wait_ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) return {};
    uint8_t buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return {};
    return {buffer, buffer + n};
}

// Every test ends the simulator with SIGTERM and expects a clean exit with nothing more on
// stdout than the PTY line.
class SimTest : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& args = {}, bool capture_log = false) {
        sim_ = std::make_unique<SimProcess>(args, true, capture_log);
        path_ = sim_->pty_path();
        ASSERT_EQ(sim_->first_line().rfind("PTY /dev/", 0), 0u) << sim_->first_line();
    }
    void TearDown() override {
        if (sim_ == nullptr) return;
        EXPECT_EQ(sim_->stop(SIGTERM), 0);
        EXPECT_EQ(sim_->later_output(), "");
    }

    std::unique_ptr<SimProcess> sim_;
    std::string path_;
};

TEST_F(SimTest, AnswersTheDevicePollCycleAsAUpsOnMains) {
    start();
    Master m = open_master(path_);
    struct Block {
        int address;
        int count;
    };
    // The ten requests of one poll cycle: two discrete-input blocks, eight register blocks.
    const Block bit_blocks[] = {{10000, 31}, {10064, 33}};
    const Block register_blocks[] = {{30000, 40}, {30060, 8}, {30080, 1}, {30081, 4},
                                     {30085, 4},  {30089, 1}, {30090, 1}, {30099, 21}};
    uint8_t bits[2][40] = {};
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(modbus_read_input_bits(m.get(), bit_blocks[i].address, bit_blocks[i].count, bits[i]),
                  bit_blocks[i].count)
            << bit_blocks[i].address << ": " << modbus_strerror(errno);
    uint16_t regs[8][40] = {};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(modbus_read_input_registers(m.get(), register_blocks[i].address, register_blocks[i].count, regs[i]),
                  register_blocks[i].count)
            << register_blocks[i].address << ": " << modbus_strerror(errno);

    const uint16_t* unit = regs[0];
    for (int phase = 0; phase < 3; ++phase) {
        EXPECT_EQ(unit[0 + phase], 2200) << "input voltage 220.0 V, phase " << phase;
        EXPECT_EQ(unit[10 + phase], 2200) << "output voltage 220.0 V, phase " << phase;
        EXPECT_EQ(unit[20 + phase], 40) << "load rate 40 %, phase " << phase;
    }
    EXPECT_EQ(unit[3], 500);   // input 50.0 Hz
    EXPECT_EQ(unit[13], 500);  // output 50.0 Hz
    EXPECT_EQ(unit[32], 0);    // no battery discharge, either group
    EXPECT_EQ(unit[33], 0);
    EXPECT_EQ(unit[36], 100);  // battery capacity
    EXPECT_EQ(regs[2][0], 4);  // run state: on mains
    for (int i = 0; i < 33; ++i) EXPECT_EQ(bits[1][i], 0) << "alarm input " << 10064 + i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(regs[4][i], 0) << "alarm word " << 30085 + i;
}

TEST_F(SimTest, ImageFileOverridesTheDefaultsAndWritesLand) {
    const std::string image = write_temp_file(R"({"30000": 2201, "10064": 1, "30080": 11, "5": 1234})");
    start({"--image", image});
    std::remove(image.c_str());
    Master m = open_master(path_);

    uint16_t regs[2] = {};
    ASSERT_EQ(modbus_read_input_registers(m.get(), 30000, 2, regs), 2);
    EXPECT_EQ(regs[0], 2201);
    EXPECT_EQ(regs[1], 2200);  // not in the file: default kept
    ASSERT_EQ(modbus_read_input_registers(m.get(), 30080, 1, regs), 1);
    EXPECT_EQ(regs[0], 11);
    uint8_t bits[2] = {};
    ASSERT_EQ(modbus_read_input_bits(m.get(), 10064, 2, bits), 2);
    EXPECT_EQ(bits[0], 1);
    EXPECT_EQ(bits[1], 0);
    ASSERT_EQ(modbus_read_registers(m.get(), 5, 1, regs), 1);
    EXPECT_EQ(regs[0], 1234);

    ASSERT_EQ(modbus_write_register(m.get(), 7, 500), 1);
    const uint16_t values[3] = {1, 2, 65535};
    ASSERT_EQ(modbus_write_registers(m.get(), 998, 2, values), 2);
    uint16_t back[3] = {};
    ASSERT_EQ(modbus_read_registers(m.get(), 7, 1, back), 1);
    EXPECT_EQ(back[0], 500);
    ASSERT_EQ(modbus_read_registers(m.get(), 998, 2, back), 2);
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(back[1], 2);
    // The writable block ends at 999.
    EXPECT_EQ(modbus_write_registers(m.get(), 999, 2, values), -1);
    EXPECT_EQ(errno, EMBXILADD);
}

// The host closes and reopens the line after errors. The sim serves on, and an answer left
// unread is gone once the sim has seen the hang-up, as closing a real port discards it.
TEST_F(SimTest, KeepsServingACleanLineAcrossReopens) {
    start({"--verbose"}, true);
    const char* hang_up = "the peer has closed the line";  // logged once per close
    for (int round = 0; round < 3; ++round) {
        {
            Master m = open_master(path_);
            const uint8_t read_input_voltage[] = {0x01, 0x04, 0x75, 0x30, 0x00, 0x01};
            ASSERT_GT(modbus_send_raw_request(m.get(), read_input_voltage, 6), 0);
            pollfd p{modbus_get_socket(m.get()), POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 5000), 1) << "no answer on the line";
        }  // closed with the answer unread
        ASSERT_TRUE(sim_->wait_for_log(hang_up)) << "round " << round;
        {
            Master m = open_master(path_);
            uint16_t run_state = 0;
            ASSERT_EQ(modbus_read_input_registers(m.get(), 30080, 1, &run_state), 1)
                << "round " << round << ": " << modbus_strerror(errno);
            EXPECT_EQ(run_state, 4);  // not 2200, the unread answer
        }
        ASSERT_TRUE(sim_->wait_for_log(hang_up)) << "round " << round;
    }
}

// The bench times each master by the simulator's clock: one report line per master, when it
// closes the line, counting only its own requests; on a paced line its exchanges take no
// less than a wire needs to carry each request and its answer.
TEST_F(SimTest, ReportsEachMastersExchangesWhenItClosesTheLine) {
    start({"--pace", "--turnaround-ms", "5", "--report-exchanges", "--verbose"}, true);
    const char* hang_up = "the peer has closed the line";
    for (int requests : {4, 2}) {
        Master m = open_master(path_);
        uint16_t values[40];
        for (int i = 0; i < requests; ++i)
            ASSERT_EQ(modbus_read_input_registers(m.get(), 30000, 40, values), 40) << modbus_strerror(errno);
        m.reset();
        ASSERT_TRUE(sim_->wait_for_log(hang_up));
    }
    // A request for another unit is none of this master's exchanges.
    {
        Master m = open_master(path_, 2, 100000);
        uint16_t value = 0;
        EXPECT_EQ(modbus_read_input_registers(m.get(), 30000, 1, &value), -1);
    }
    ASSERT_TRUE(sim_->wait_for_log(hang_up));
    ASSERT_EQ(sim_->stop(SIGTERM), 0);
    const std::string out = sim_->later_output();
    sim_.reset();

    unsigned long counts[2] = {};
    double span_us[2] = {};
    double reaction_us[2] = {};
    ASSERT_EQ(std::sscanf(out.c_str(),
                          "EXCHANGES requests=%lu span_us=%lf reaction_us=%lf\n"
                          "EXCHANGES requests=%lu span_us=%lf reaction_us=%lf\n",
                          &counts[0], &span_us[0], &reaction_us[0], &counts[1], &span_us[1], &reaction_us[1]),
              6)
        << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    EXPECT_EQ(counts[0], 4u);
    EXPECT_EQ(counts[1], 2u);
    // 8 request bytes, the 3.5-character gap, 5 ms, 85 answer bytes, at 10 bits / 9600 Bd.
    const double exchange_us = (8 + 3.5 + 85) * 10.0 / 9600 * 1e6 + 5000;
    for (int i = 0; i < 2; ++i) {
        EXPECT_GE(span_us[i], static_cast<double>(counts[i]) * exchange_us) << out;
        EXPECT_GT(reaction_us[i], 0.0) << out;
    }
}

TEST_F(SimTest, IgnoresRequestsForAnotherUnitWithoutLosingTheNext) {
    start({"--unit", "3"});
    Master m = open_master(path_, 1, 200000);
    uint16_t value = 0;
    EXPECT_EQ(modbus_read_input_registers(m.get(), 30000, 1, &value), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    modbus_set_slave(m.get(), 3);
    EXPECT_EQ(modbus_read_input_registers(m.get(), 30000, 1, &value), 1) << modbus_strerror(errno);
    EXPECT_EQ(value, 2200);
}

TEST_F(SimTest, DropsEveryNthAnswer) {
    start({"--drop-every", "2"});
    Master m = open_master(path_, 1, 300000);
    uint16_t value = 0;
    for (int request = 1; request <= 4; ++request) {
        const int rc = modbus_read_input_registers(m.get(), 30003, 1, &value);
        if (request % 2 == 0) {
            EXPECT_EQ(rc, -1) << "request " << request;
            EXPECT_EQ(errno, ETIMEDOUT);
        } else {
            EXPECT_EQ(rc, 1) << "request " << request << ": " << modbus_strerror(errno);
        }
    }
}

// On a two-wire line the master hears its own request; another master's request and noise
// can come before the answer. Checked byte by byte on the raw line.
TEST_F(SimTest, EchoGarbageAndForeignRequestComeBeforeTheAnswer) {
    start({"--echo", "--garbage-every", "1", "--foreign-every", "1"});
    Master m = open_master(path_);
    const std::vector<uint8_t> request = with_crc({0x01, 0x04, 0x75, 0x30, 0x00, 0x01});
    ASSERT_EQ(write(modbus_get_socket(m.get()), request.data(), request.size()), 8);

    std::vector<uint8_t> expected = request;
    expected.insert(expected.end(), {0xFF, 0x00, 0x5A, 0xA5});
    expected.insert(expected.end(), {0x0B, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0xA0});
    const std::vector<uint8_t> answer = with_crc({0x01, 0x04, 0x02, 0x08, 0x98});  // 2200
    expected.insert(expected.end(), answer.begin(), answer.end());
    EXPECT_EQ(read_bytes(modbus_get_socket(m.get()), expected.size()), expected);
}

enum class Op { read_unit_values, read_alarm_words, write_7, write_8, write_5_to_8 };

struct FaultCase {
    const char* name;
    std::vector<std::string> args;
    Op op;
    int expected_errno;  // 0: the exchange succeeds
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultTest : public SimTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, MasterSeesTheFault) {
    const FaultCase& c = GetParam();
    start(c.args);
    Master m = open_master(path_);
    uint16_t regs[40] = {};
    const uint16_t values[4] = {10, 11, 12, 13};
    int rc = 0, expected_rc = 0;
    switch (c.op) {
    case Op::read_unit_values: rc = modbus_read_input_registers(m.get(), 30000, 40, regs), expected_rc = 40; break;
    case Op::read_alarm_words: rc = modbus_read_input_registers(m.get(), 30085, 4, regs), expected_rc = 4; break;
    case Op::write_7: rc = modbus_write_register(m.get(), 7, 99), expected_rc = 1; break;
    case Op::write_8: rc = modbus_write_register(m.get(), 8, 99), expected_rc = 1; break;
    case Op::write_5_to_8: rc = modbus_write_registers(m.get(), 5, 4, values), expected_rc = 4; break;
    }
    if (c.expected_errno == 0) {
        EXPECT_EQ(rc, expected_rc) << modbus_strerror(errno);
        if (c.op == Op::read_unit_values) {
            EXPECT_EQ(regs[39], 240);  // last register of the answer: ambient 24.0 degrees
        }
    } else {
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(errno, c.expected_errno) << modbus_strerror(errno);
    }
}

const FaultCase kFaultCases[] = {
    {"exception", {"--exception-every", "1"}, Op::read_unit_values, EMBXILADD},
    {"exception_code", {"--exception-every", "1", "--exception-code", "4"}, Op::read_unit_values, EMBXSFAIL},
    {"exception_at_its_block", {"--exception-at", "30087"}, Op::read_alarm_words, EMBXILADD},
    {"exception_at_other_block", {"--exception-at", "30087"}, Op::read_unit_values, 0},
    {"bad_crc", {"--bad-crc-every", "1"}, Op::read_unit_values, EMBBADCRC},
    {"split_answer_reassembles", {"--split-every", "1"}, Op::read_unit_values, 0},
    {"refused_single_write", {"--refuse-write", "7"}, Op::write_7, EMBXILADD},
    {"refused_within_multiple_write", {"--refuse-write", "7"}, Op::write_5_to_8, EMBXILADD},
    {"neighbour_of_refused_register", {"--refuse-write", "7"}, Op::write_8, 0},
    {"bad_crc_on_exception", {"--exception-every", "1", "--bad-crc-every", "1"}, Op::read_alarm_words, EMBBADCRC},
};

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const auto& test) { return std::string(test.param.name); });

// A master whose end of the pseudo-terminal is set to another speed or framing than the
// simulator's gets what a real line would hand its UART: the answer's bits sampled at its own
// pace. Unit 3, so the unit byte has an even number of ones: its even parity bit is 0.
TEST_F(SimTest, MasterAtOtherLineSettingsGetsGarbage) {
    start({"--baud", "19200", "--framing", "8E1", "--unit", "3"});
    // Input register 30013 holds 500 (0x01F4).
    const std::vector<uint8_t> request = with_crc({0x03, 0x04, 0x75, 0x3D, 0x00, 0x01});
    const std::vector<uint8_t> answer = with_crc({0x03, 0x04, 0x02, 0x01, 0xF4});
    struct Case {
        int baud;
        const char* framing;
    };
    for (const Case c : {Case{19200, "8E1"}, Case{19200, "8N1"}, Case{19200, "8O1"}, Case{9600, "8E1"}}) {
        SCOPED_TRACE(std::to_string(c.baud) + " " + c.framing);
        Master m = open_master(path_, 3, 500000, c.baud, c.framing);
        const int fd = modbus_get_socket(m.get());
        ASSERT_EQ(write(fd, request.data(), request.size()), 8);
        std::vector<uint8_t> got = read_bytes(fd, 1);
        // The rest of what comes, until the line falls quiet.
        for (std::vector<uint8_t> more; !(more = read_bytes_within(fd, 200)).empty();)
            got.insert(got.end(), more.begin(), more.end());
        const std::string framing = c.framing;
        if (c.baud == 19200 && framing == "8E1") {
            EXPECT_EQ(got, answer);
        } else if (framing == "8N1") {
            // The parity bit falls where the stop bit is looked for: 0 there is a framing error.
            ASSERT_EQ(got.size(), answer.size());
            EXPECT_EQ(got[0], 0x00);
        } else if (framing == "8O1") {
            // Every even parity bit is wrong for odd parity.
            EXPECT_EQ(got, std::vector<uint8_t>(answer.size(), 0x00));
        } else {
            // Twice the bit time: fewer characters, none the answer's.
            EXPECT_FALSE(got.empty());
            EXPECT_NE(got, answer);
        }
    }
}

// Pacing, seen from the master: byte k of what follows a request arrives no sooner than a
// wire could carry it there. Only lower bounds: a loaded machine may make anything later.
struct PaceCase {
    const char* name;
    std::vector<std::string> args;
    int baud;
    int bits;      // per character: start, 8 data, parity, stop; 0 when not paced
    int wait_ms;   // turnaround, or the delay of a delayed answer
    size_t noise;  // bytes of noise in front of the answer
    const char* framing = "8N1";
};

void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }

class PaceTest : public SimTest, public ::testing::WithParamInterface<PaceCase> {};

TEST_P(PaceTest, NoByteArrivesBeforeTheWireCouldCarryIt) {
    using Clock = std::chrono::steady_clock;
    const PaceCase& c = GetParam();
    start(c.args);
    Master m = open_master(path_, 1, 500000, c.baud, c.framing);
    const int fd = modbus_get_socket(m.get());
    // 40 registers from 30000: 8 request bytes, 85 answer bytes.
    const std::vector<uint8_t> request = with_crc({0x01, 0x04, 0x75, 0x30, 0x00, 0x28});
    const size_t answer_length = 5 + 80;
    const size_t total = c.noise + answer_length;

    const Clock::time_point sent = Clock::now();
    ASSERT_EQ(write(fd, request.data(), request.size()), 8);
    std::vector<uint8_t> bytes;
    std::vector<Clock::time_point> arrived;
    while (bytes.size() < total) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1) << "silent after " << bytes.size() << " bytes";
        uint8_t buffer[256];
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, total - bytes.size()));
        ASSERT_GT(n, 0);
        bytes.insert(bytes.end(), buffer, buffer + n);
        arrived.insert(arrived.end(), static_cast<size_t>(n), Clock::now());
    }
    const std::vector<uint8_t> answer(bytes.end() - static_cast<long>(answer_length), bytes.end());
    EXPECT_EQ(answer[0], 0x01);
    EXPECT_EQ(answer[2], 80);
    EXPECT_EQ(crc16(answer.data(), answer_length - 2), answer[83] | answer[84] << 8);

    // A character takes bits / baud; the request ends 8 of them after it was written, and a
    // frame ends after 3.5 characters of silence (fixed 1.75 ms only above 19200 Bd).
    const double character = static_cast<double>(c.bits) / c.baud;
    const double gap = 3.5 * character;
    for (size_t k = 0; k < total; ++k) {
        const double earliest = (8 + static_cast<double>(k) + 1) * character + gap + c.wait_ms / 1000.0;
        const double at = std::chrono::duration<double>(arrived[k] - sent).count();
        ASSERT_GE(at, earliest) << "byte " << k << " of " << total;
    }
}

// clang-format off
const PaceCase kPaceCases[] = {
    {"paced_9600_8N1", {"--pace", "--turnaround-ms", "20"}, 9600, 10, 20, 0},
    {"paced_1200_8E1", {"--pace", "--baud", "1200", "--framing", "8E1", "--turnaround-ms", "20"}, 1200, 11, 20, 0, "8E1"},
    {"paced_2400_8N2", {"--pace", "--baud", "2400", "--framing", "8N2", "--turnaround-ms", "0"}, 2400, 11, 0, 0, "8N2"},
    {"paced_delay_instead_of_turnaround", {"--pace", "--delay-every", "1", "--delay-ms", "300"}, 9600, 10, 300, 0},
    {"paced_noise_before_the_answer", {"--pace", "--noise-every", "1", "--noise-bytes", "64"}, 9600, 10, 5, 64},
    {"unpaced_delay", {"--delay-every", "1", "--delay-ms", "200"}, 9600, 0, 200, 0},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Pacing, PaceTest, ::testing::ValuesIn(kPaceCases),
                         [](const auto& test) { return std::string(test.param.name); });

// --port: the simulator serves a line someone else created and prints nothing on stdout.
TEST(SimPort, ServesAGivenSerialDevice) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string port = ptsname(master);
    // A fresh pty echoes and translates; make it a raw line before the sim opens it.
    const int slave = open(port.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios tio{};
    ASSERT_EQ(tcgetattr(slave, &tio), 0);
    cfmakeraw(&tio);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &tio), 0);

    SimProcess sim({"--port", port, "--baud", "19200"}, false);
    modbus_t* ctx = modbus_new_rtu(port.c_str(), 19200, 'N', 8, 1);
    modbus_set_slave(ctx, 1);
    modbus_set_socket(ctx, master);
    modbus_set_response_timeout(ctx, 0, 200000);
    uint16_t value = 0;
    int rc = -1;
    // The sim discards what arrived before it opened the port: ask until it is there.
    for (int attempt = 0; attempt < 50 && rc != 1; ++attempt) rc = modbus_read_input_registers(ctx, 30013, 1, &value);
    EXPECT_EQ(rc, 1) << modbus_strerror(errno);
    EXPECT_EQ(value, 500);
    modbus_free(ctx);

    EXPECT_EQ(sim.stop(SIGINT), 0);
    EXPECT_EQ(sim.later_output(), "");
    close(slave);
    close(master);
}

// clang-format off
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* image;      // written to a file passed with --image, when not null
    const char* mentions;   // the error line must name this
};
// clang-format on

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageTest, OneLineOnStderrAndExit2) {
    const UsageCase& c = GetParam();
    std::vector<std::string> args = c.args;
    std::string image;
    if (c.image != nullptr) {
        image = write_temp_file(c.image);
        args.insert(args.end(), {"--image", image});
    }
    const test::Finished r = simtest::run_to_exit(args);
    if (!image.empty()) std::remove(image.c_str());
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
}

// clang-format off
const UsageCase kUsageCases[] = {
    {         "unknown_option",                    {"--speed", "9600"},                       nullptr,                 "--speed"},
    {          "missing_value",                             {"--port"},                       nullptr,                  "--port"},
    {               "odd_baud",                     {"--baud", "1234"},                       nullptr,                  "--baud"},
    {              "unit_zero",                        {"--unit", "0"},                       nullptr,                  "--unit"},
    {          "unit_too_high",                      {"--unit", "248"},                       nullptr,                  "--unit"},
    {             "every_zero",                  {"--drop-every", "0"},                       nullptr,            "--drop-every"},
    {     "every_not_a_number",                   {"--split-every=3x"},                       nullptr,           "--split-every"},
    {        "flag_with_value",                           {"--echo=1"},                       nullptr,                  "--echo"},
    {          "missing_image", {"--image", "/nonexistent/image.json"},                       nullptr, "/nonexistent/image.json"},
    {         "image_not_json",                                     {},            R"({"30000": 1,})",                    "JSON"},
    {    "image_not_an_object",                                     {},                      "[2200]",                  "object"},
    { "image_unmapped_address",                                     {},             R"({"30200": 1})",                   "30200"},
    { "image_key_not_a_number",                                     {},             R"({"input": 1})",                   "input"},
    {       "image_padded_key",                                     {},            R"({"030000": 1})",                  "030000"},
    {   "image_bit_not_0_or_1",                                     {},             R"({"10064": 2})",                   "10064"},
    { "image_register_too_big",                                     {},         R"({"30000": 65536})",                   "30000"},
    {"image_register_negative",                                     {},            R"({"30000": -1})",                   "30000"},
    {    "image_value_is_text",                                     {},        R"({"30000": "2200"})",                   "30000"},
    {"image_value_is_fraction",                                     {},         R"({"30000": 220.5})",                   "30000"},
    {    "image_duplicate_key",                                     {}, R"({"30000": 1, "30000": 2})",                    "JSON"},
    {        "framing_unknown",                   {"--framing", "7N1"},                       nullptr,               "--framing"},
    {        "pace_with_value",                           {"--pace=1"},                       nullptr,                  "--pace"},
    {       "noise_bytes_zero",                 {"--noise-bytes", "0"},                       nullptr,           "--noise-bytes"},
    {       "delay_every_zero",                 {"--delay-every", "0"},                       nullptr,           "--delay-every"},
    {            "outage_zero",                     {"--outage-s=0"},                       nullptr,              "--outage-s"},
    {"outage_without_scenario",                   {"--outage-s", "30"},                       nullptr,           "mains-failure"},
    {"fail_after_for_the_load", {"--scenario=load", "--fail-after-s=5"},                       nullptr,           "mains-failure"},
    {          "tcp_no_port",                  {"--tcp", "localhost"},                       nullptr,                   "--tcp"},
    {       "tcp_port_range",          {"--tcp", "127.0.0.1:65536"},                       nullptr,                   "--tcp"},
    {        "tcp_and_port",  {"--tcp=127.0.0.1:0", "--port=/dev/null"},                       nullptr,                  "--port"},
    {"drop_connection_no_tcp",     {"--drop-connection-after", "3"},                       nullptr,                   "--tcp"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(BadUsage, UsageTest, ::testing::ValuesIn(kUsageCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
