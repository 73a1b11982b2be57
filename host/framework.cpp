// Bodies of the controller framework that device plug-ins import from the host process.
#include <cstring>
#include <iostream>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "framework/provider.h"
#include "framework/spmodbus.h"
#include "host/host_link.h"
#include "host/rtu.h"
#include "host/transport.h"

namespace rtu = norv::rtu;

// The context's status codes are the framing verdicts, number for number.
static_assert(static_cast<int>(rtu::Verdict::bad_crc) == VEXA_BAD_CRC, "verdict numbering");
// vexa_check_confirmation() stores the verdict in last_error by a plain cast, so renumbering
// either side has to stop the build.
static_assert(static_cast<int>(rtu::Verdict::exception) == VEXA_EXCEPTION, "verdict numbering");
static_assert(static_cast<int>(rtu::Verdict::bad_count) == VEXA_BAD_COUNT, "verdict numbering");

// ---- VDeviceInterface, NorvVDevice ------------------------------------------------------

VDeviceInterface::VDeviceInterface() = default;
VDeviceInterface::~VDeviceInterface() = default;

NorvVDevice::NorvVDevice() = default;
NorvVDevice::~NorvVDevice() = default;

// Without a host link the answer is 0 and out_len is left untouched, so a caller should set it
// beforehand.
int NorvVDevice::DeviceIoControl(int code, const void* in, int in_len, void* out, int out_size, int& out_len) {
    return host_ ? host_->on_io_control(code, in, in_len, out, out_size, out_len) : 0;
}

void NorvVDevice::Reset() {}

// Keeps nothing but the device id; settings are applied through InitSetting().
void NorvVDevice::InitV(NorvVDevice* parent, unsigned int device_id, Json::Value settings) {
    (void)parent;
    (void)settings;
    device_id_ = static_cast<int>(device_id);
}

void NorvVDevice::Init(std::weak_ptr<NorvController> controller, unsigned int device_id, Json::Value settings) {
    InitV(nullptr, device_id, std::move(settings));
    (void)controller;
}

int NorvVDevice::InitSetting(const Json::Value& settings) {
    (void)settings;
    return 0;
}

bool NorvVDevice::IsSupportDevice(const std::string& type) const { return type == device_type_; }

// Reports the full length whether or not a host is attached, so a device running without one sees
// its publication as accepted.
int NorvVDevice::SendSP(int data_id, const unsigned char* data, unsigned int length, bool flag) {
    if (host_) host_->on_publish(data_id, data, length, flag);
    return static_cast<int>(length);
}

int NorvVDevice::SendDelayData(int data_id) {
    (void)data_id;
    return 0;
}

int NorvVDevice::SendDoData(int channel, char value) {
    (void)channel;
    (void)value;
    return -1;  // no digital outputs on this host
}

int NorvVDevice::ReadDi(int channel) {
    (void)channel;
    return -1;
}

double NorvVDevice::ReadAi(int channel) {
    (void)channel;
    return 0.0;
}

double NorvVDevice::Get_SP_Value(unsigned int id, const std::string& name) { return Get_Value(id, name); }

// Only queues the rule with its current state; nothing is evaluated here. The host sees rules when
// a batch is handed to DoBatchCheckThreshold().
int NorvVDevice::CheckThresholdBool(int type, const std::string& code, const std::string& code_name,
                                    const std::string& signal, const std::string& signal_name, bool state,
                                    uint16_t sequence) {
    rule_vector_.push_back(rule_value{type, code, code_name, signal, signal_name, state, sequence});
    return 0;
}

// The host gets the vector by reference from the caller, and its verdict is passed back; with no
// host the answer is false.
bool NorvVDevice::DoBatchCheckThreshold(std::vector<rule_value>& rules) {
    return host_ ? host_->on_rules(rules) : false;
}

int NorvVDevice::SaveDeviceHistory(const unsigned char* data, unsigned int length) {
    if (host_) host_->on_history(data, length);
    return 0;
}

// ---- NorvSPDevice -----------------------------------------------------------------------

NorvSPDevice::NorvSPDevice() = default;
NorvSPDevice::~NorvSPDevice() = default;

// Empties the receive buffer by its count alone; the old bytes stay until new ones overwrite them.
void NorvSPDevice::Reset() { recv_count_ = 0; }

void NorvSPDevice::Init(std::weak_ptr<NorvController> controller, unsigned int device_id, Json::Value settings) {
    NorvVDevice::Init(std::move(controller), device_id, std::move(settings));
}

int NorvSPDevice::RefreshStatus() {
    current_cmd_ = 11;  // the first answer of every cycle is filed as step 11
    return 0;
}

int NorvSPDevice::process(unsigned char* data, unsigned int length) {
    (void)data;
    (void)length;
    return 0;
}

bool NorvSPDevice::IsProcessing() { return false; }
bool NorvSPDevice::IsStalled() { return false; }

// Opens the line on first use, so a device may send without calling OpenPort(). Returns what the
// transport wrote, or -1 when there is no host, no transport or the line does not open.
int NorvSPDevice::SendData(const unsigned char* data, unsigned int length) {
    if (!host_ || !host_->transport()) return -1;
    norv::Transport& line = *host_->transport();
    if (!line.is_open() && !line.open()) return -1;
    const long sent = line.write(data, length);
    // The host is told only of frames that went out whole; a short write shows just in the return
    // value.
    if (sent == static_cast<long>(length)) host_->on_sent(data, length);
    return static_cast<int>(sent);
}

int NorvSPDevice::SendParityData(const unsigned char* data, unsigned int length, EnumParity parity) {
    (void)parity;  // the line's parity is fixed when the port is opened
    return SendData(data, length);
}

// Succeeds at once on a line already open, so repeated calls are harmless. The result is 0 or -1,
// not a descriptor.
int NorvSPDevice::OpenPort() {
    if (!host_ || !host_->transport()) return -1;
    norv::Transport& line = *host_->transport();
    return (line.is_open() || line.open()) ? 0 : -1;
}

void NorvSPDevice::ClosePort() {
    if (host_ && host_->transport()) host_->transport()->close();
}

// ---- SPModbus ---------------------------------------------------------------------------

SPModbus::SPModbus() : ctx_(new vexa_t{rtu::kHeaderLength, rtu::kChecksumLength, 1, 0, 0, this}) {}

// The context was allocated in the constructor with this object as its owner, so it must not be
// used once the device is gone.
SPModbus::~SPModbus() { delete ctx_; }

// Missing settings or a missing "unit" leave the current address and count as success. An address
// out of range also leaves it, but returns -1. For example, 247 is taken and 248 is refused.
int SPModbus::InitSetting(const Json::Value& settings) {
    if (!settings.isObject()) return 0;
    const Json::Value& unit = settings["unit"];
    if (unit.isNull()) return 0;
    if (!unit.isInt() || unit.asInt() < 1 || unit.asInt() > 247) {
        std::cout << "InitSetting: unit must be a Modbus unit address from 1 to 247; keeping " << ctx_->slave
                  << std::endl;
        return -1;
    }
    ctx_->slave = unit.asInt();
    return 0;
}

// The framework's own reception, for devices that keep it: assemble, check, decode, deliver.
int SPModbus::process(unsigned char* data, unsigned int length) {
    // A block that would overrun the buffer is dropped together with what was gathered before it.
    // The check has to precede the memcpy().
    if (recv_count_ + length > kReceiveBufferSize) {
        Reset();
        return 0;
    }
    std::memcpy(recv_buf_ + recv_count_, data, length);
    recv_count_ += length;
    // Returning 1 means the answer is still incomplete. header_length_ was set by send_request()
    // for the function asked, and the length cannot be worked out before that many bytes are in.
    if (recv_count_ < header_length_) return 1;
    // Worked out once per answer, then kept while further blocks arrive; send_request() and
    // ResendRequest() set it back to 0. If the header has 3 bytes and 10 more are due, the answer
    // is complete at 13.
    if (expected_length_ == 0)
        expected_length_ = static_cast<int>(header_length_) + vexa_compute_data_length_after_meta(ctx_, recv_buf_, 1);
    if (static_cast<int>(recv_count_) < expected_length_) return 1;
    item_count_ = vexa_check_confirmation(ctx_, request_, recv_buf_, static_cast<int>(recv_count_), &confirmation_);
    // The frame is finished whatever the verdict, so the count is cleared before a handler runs;
    // the bytes themselves stay in recv_buf_ for decoding below.
    recv_count_ = 0;
    if (item_count_ < 0) return on_error();
    // Past the context's header come two more bytes, the function code and the byte count, and
    // then the data.
    const unsigned char* payload = recv_buf_ + ctx_->header_length + 2;
    // Bits come packed eight to a byte, lowest bit first, and the last byte is padded. The
    // requested count ends the loop: for 10 bits, the second byte gives bits 0 and 1 and its other
    // six are ignored.
    if (request_function_ == 1 || request_function_ == 2) {
        int bits = 0;
        for (int i = 0; i < item_count_ && bits < requested_bits_; ++i)
            for (int b = 0; b < 8 && bits < requested_bits_; ++b) bit_table_[bits++] = (payload[i] >> b) & 1;
        return process_payload(TAB_BITS, static_cast<unsigned int>(bits));
    }
    // Registers arrive high byte first: 0x09 0xC4 becomes 0x09C4, which is 2500. The second bound
    // keeps the writes inside reg_table_.
    for (int i = 0; i < item_count_ && i < kMaxRegisters; ++i)
        reg_table_[i] = static_cast<uint16_t>((payload[2 * i] << 8) | payload[2 * i + 1]);
    return process_payload(TAB_REGISTERS, static_cast<unsigned int>(item_count_));
}

// Frames a PDU, which starts at the function code, by putting the unit address in front and the
// CRC behind. request_ keeps the frame because the answer is checked against it and
// ResendRequest() repeats it. Clearing the receive state drops any half-received earlier answer.
int SPModbus::send_request(const uint8_t* pdu, unsigned int pdu_length, unsigned int answer_header) {
    if (ctx_->slave < 0 || ctx_->slave > 247) return -1;
    request_[0] = static_cast<uint8_t>(ctx_->slave);
    std::memcpy(request_ + 1, pdu, pdu_length);
    request_length_ = static_cast<unsigned int>(rtu::append_crc(request_, 1 + pdu_length));
    request_function_ = pdu[0];
    header_length_ = answer_header;
    expected_length_ = 0;
    recv_count_ = 0;
    return SendData(request_, request_length_);
}

// Sends the stored frame again unchanged, CRC included. The function, header length and bit count
// of the original request still hold, so only the receive state is cleared. With no request stored
// it returns -1.
int SPModbus::ResendRequest() {
    if (request_length_ == 0) return -1;
    expected_length_ = 0;
    recv_count_ = 0;
    return SendData(request_, request_length_);
}

namespace {

// Modbus sends addresses and counts high byte first: 300, which is 0x012C, is written as 0x01
// 0x2C. Returns the number of bytes written.
unsigned int put_be16(uint8_t* p, int value) {
    p[0] = static_cast<uint8_t>((value >> 8) & 0xFF);
    p[1] = static_cast<uint8_t>(value & 0xFF);
    return 2;
}

// Both ends are included.
bool in_range(int value, int low, int high) { return value >= low && value <= high; }

}  // namespace

// Asking for 10 bits from address 16 gives the PDU 02 00 10 00 0A. Arguments out of range return
// -1 before any state changes or anything is sent.
int SPModbus::modbus_read_input_bits(int address, int count) {
    if (!in_range(address, 0, 0xFFFF) || !in_range(count, 1, rtu::kMaxReadBits)) return -1;
    uint8_t pdu[5] = {2};
    put_be16(pdu + 1, address);
    put_be16(pdu + 3, count);
    // process() needs this count to leave out the padding bits, as the answer itself carries only
    // a number of bytes.
    requested_bits_ = count;
    return send_request(pdu, sizeof(pdu), rtu::answer_header_length(2));
}

int SPModbus::modbus_read_input_registers(int address, int count) {
    if (!in_range(address, 0, 0xFFFF) || !in_range(count, 1, rtu::kMaxReadRegisters)) return -1;
    uint8_t pdu[5] = {4};
    put_be16(pdu + 1, address);
    put_be16(pdu + 3, count);
    requested_bits_ = 0;
    return send_request(pdu, sizeof(pdu), rtu::answer_header_length(4));
}

int SPModbus::modbus_write_register(int address, int value) {
    if (!in_range(address, 0, 0xFFFF) || !in_range(value, 0, 0xFFFF)) return -1;
    uint8_t pdu[5] = {6};
    put_be16(pdu + 1, address);
    put_be16(pdu + 3, value);
    requested_bits_ = 0;
    return send_request(pdu, sizeof(pdu), rtu::answer_header_length(6));
}

// Unlike the single write, the PDU carries a byte count and then the values. Two registers give a
// byte count of 4 and a PDU of 6 + 4 = 10 bytes. The values are copied into the frame, so the
// caller's array is not needed afterwards.
int SPModbus::modbus_write_registers(int address, int count, const unsigned short* values) {
    if (!in_range(address, 0, 0xFFFF) || !in_range(count, 1, rtu::kMaxWriteRegisters) || values == nullptr)
        return -1;
    // Sized for the largest permitted count, which is why the range check comes first; only the
    // used part is sent.
    uint8_t pdu[6 + 2 * rtu::kMaxWriteRegisters] = {16};
    put_be16(pdu + 1, address);
    put_be16(pdu + 3, count);
    pdu[5] = static_cast<uint8_t>(2 * count);
    for (int i = 0; i < count; ++i) put_be16(pdu + 6 + 2 * i, values[i]);
    requested_bits_ = 0;
    return send_request(pdu, 6u + 2u * static_cast<unsigned int>(count), rtu::answer_header_length(16));
}

// ---- free functions ---------------------------------------------------------------------

int vexa_compute_data_length_after_meta(vexa_t* ctx, uint8_t* msg, int msg_type) {
    (void)ctx;
    (void)msg_type;  // only confirmations (answers) reach the master
    return rtu::data_length_after_meta(msg);
}

// Checks an answer against its request and returns the item count, or -1, which process() turns
// into on_error(). The reason stays in the context as last_error and last_exception, overwritten
// by the next check. A negative length is treated as an empty answer.
int vexa_check_confirmation(vexa_t* ctx, uint8_t* req, uint8_t* rsp, int rsp_length, int* confirmation) {
    const rtu::Check check =
        rtu::check_answer(req, rtu::kMaxFrame, rsp, rsp_length < 0 ? 0u : static_cast<std::size_t>(rsp_length));
    ctx->last_error = static_cast<int>(check.verdict);
    ctx->last_exception = check.exception_code;
    // The host link hears of each check, failed ones included, before the result goes back to the
    // device.
    if (ctx->owner) {
        if (NorvHostLink* link = static_cast<SPModbus*>(ctx->owner)->Host()) link->on_checked(check);
    }
    // The response byte is read only after a good verdict, since a short answer may not have one
    // there.
    if (confirmation) *confirmation = check.verdict == rtu::Verdict::ok ? rsp[ctx->header_length] : -1;
    return check.verdict == rtu::Verdict::ok ? check.items : -1;
}

// Packs a time into seven bytes with the year low byte first: 2024 is 0x07E8, so out[0] is 0xE8
// and out[1] is 0x07. Fractions of a second are dropped and no time zone is applied.
void get_ttime(const boost::posix_time::ptime& time, unsigned char out[7]) {
    std::memset(out, 0, 7);
    // Special values such as not_a_date_time have no calendar fields to read, so they leave seven
    // zero bytes.
    if (time.is_special()) return;
    const auto date = time.date();
    const auto clock = time.time_of_day();
    const auto year = static_cast<unsigned int>(date.year());
    out[0] = static_cast<unsigned char>(year & 0xFF);
    out[1] = static_cast<unsigned char>(year >> 8);
    out[2] = static_cast<unsigned char>(date.month());
    out[3] = static_cast<unsigned char>(date.day());
    out[4] = static_cast<unsigned char>(clock.hours());
    out[5] = static_cast<unsigned char>(clock.minutes());
    out[6] = static_cast<unsigned char>(clock.seconds());
}

// ---- providers --------------------------------------------------------------------------

Provider::~Provider() = default;
NorvSPDeviceProvider::~NorvSPDeviceProvider() = default;
