// Bodies of the controller framework that device plug-ins import from the host process.
#include <atomic>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <mutex>
#include <unordered_map>

#include "contract/provider.h"
#include "contract/spmodbus.h"
#include "rtu/rtu.h"
#include "standin/framework_access.h"
#include "standin/host_link.h"
#include "standin/transport.h"

namespace rtu = norv::rtu;

namespace {

// The context as the framework keeps it: the header length a device reads, then its own.
struct HostContext : vexa_t {
    int checksum_length;
    int slave;                    // unit address of the peer
    SPModbus* owner;              // the device this context belongs to
    unsigned int request_length;  // bytes of the outstanding request
};

// The unchecked cast holds because SPModbus's constructor puts a HostContext behind ctx_. A vexa_t
// made in another way must not be passed here.
HostContext& host_context(vexa_t* ctx) { return *static_cast<HostContext*>(ctx); }

// Which host link each device is attached to. Kept here, not in the device: a device's layout
// is the controller's contract.
std::mutex g_links_mutex;
// Built on first use, so a device created during static initialisation already finds it. Callers
// hold g_links_mutex.
std::unordered_map<const NorvVDevice*, NorvHostLink*>& links() {
    static std::unordered_map<const NorvVDevice*, NorvHostLink*> table;
    return table;
}
// Counts the changes to the table. A device is attached once and detached once, but asked for
// its link some thirty times a poll cycle (every request, answer check and publication):
// each thread keeps its last answer, good while the table has not changed since.
std::atomic<std::uint64_t> g_links_changes{0};

struct LastLink {
    const NorvVDevice* device = nullptr;
    NorvHostLink* link = nullptr;
    // Differs from the counter's starting value of 0, so a thread's first lookup goes to the table
    // instead of matching the empty entry.
    std::uint64_t changes = ~std::uint64_t{0};
};
thread_local LastLink t_last_link;

// The usual call costs one atomic load and no lock. If an answer was kept at count 4 and another
// device is attached, the count becomes 5 and the next call looks in the table again. A missing
// link is remembered as null in the same way. The lock covers the lookup only, so a link has to
// outlive the calls its device makes through it.
NorvHostLink* link_of(const NorvVDevice* device) {
    LastLink& last = t_last_link;
    if (last.device == device && last.changes == g_links_changes.load(std::memory_order_acquire)) return last.link;
    std::lock_guard<std::mutex> lock(g_links_mutex);
    const auto it = links().find(device);
    // Relaxed is enough here: attach changes the counter under the same mutex, so the count read
    // belongs to the table just searched.
    last = {device, it == links().end() ? nullptr : it->second, g_links_changes.load(std::memory_order_relaxed)};
    return last.link;
}

}  // namespace

// ---- the framework's own access ---------------------------------------------------------

void NorvFramework::attach(NorvVDevice& device, NorvHostLink* link) {
    // A null link detaches, and detaching a device that is not in the table does no harm.
    // Attaching again replaces the earlier link.
    std::lock_guard<std::mutex> lock(g_links_mutex);
    if (link)
        links()[&device] = link;
    else
        links().erase(&device);
    // Raised after the table has changed and still under the lock. Raised earlier, the new count
    // could be seen by a thread that then keeps the old link as current.
    g_links_changes.fetch_add(1, std::memory_order_release);
}

int NorvFramework::unit_address(const SPModbus& device) { return static_cast<const HostContext*>(device.ctx_)->slave; }

// Takes the number unchecked; send_request refuses anything outside 0 to 247 before a byte is
// written.
void NorvFramework::set_unit_address(SPModbus& device, int unit) { host_context(device.ctx_).slave = unit; }

// Puts the unit address before the PDU and the CRC after it: a 5-byte read PDU becomes an 8-byte
// frame. The caller must pass at least the function code and no more than request_ can hold with
// those three bytes added. Returns what SendData returns, or -1 for a bad unit address.
int NorvFramework::send_request(SPModbus& device, const uint8_t* pdu, unsigned int pdu_length,
                                unsigned int answer_header) {
    HostContext& ctx = host_context(device.ctx_);
    if (ctx.slave < 0 || ctx.slave > 247) return -1;
    device.request_[0] = static_cast<uint8_t>(ctx.slave);
    std::memcpy(device.request_ + 1, pdu, pdu_length);
    // Stored before sending, so resend_request can repeat the frame even when this attempt fails,
    // for instance because the port would not open.
    ctx.request_length = static_cast<unsigned int>(rtu::append_crc(device.request_, 1 + pdu_length));
    device.request_function_ = pdu[0];
    device.header_length_ = answer_header;
    // The receive state is cleared before the frame leaves, so bytes left from an earlier answer
    // are not counted into the new one.
    device.expected_length_ = 0;
    device.recv_count_ = 0;
    return device.SendData(device.request_, ctx.request_length);
}

// Sends the stored frame again as it stands, address and CRC included, so a unit address changed
// in the meantime shows only in the next new request. The function code and header length kept
// from the first sending still apply. Returns -1 if no request has been built yet.
int NorvFramework::resend_request(SPModbus& device) {
    const unsigned int length = host_context(device.ctx_).request_length;
    if (length == 0) return -1;
    device.expected_length_ = 0;
    device.recv_count_ = 0;
    return device.SendData(device.request_, length);
}

unsigned int NorvFramework::receive_count(const NorvSPDevice& device) { return device.recv_count_; }
int NorvFramework::baud_rate(const NorvSPDevice& device) { return device.baud_rate_; }
uint8_t NorvFramework::serial_option(const NorvSPDevice& device) { return device.serial_option_; }

// Codes other than 1 to 4 have no framing here, so callers must be ready for an empty result.
std::optional<norv::Framing> NorvFramework::framing(const NorvSPDevice& device) {
    switch (device.serial_option_) {
    case 1: return norv::Framing{norv::Parity::none, 1};
    case 2: return norv::Framing{norv::Parity::even, 1};
    case 3: return norv::Framing{norv::Parity::odd, 1};
    case 4: return norv::Framing{norv::Parity::none, 2};
    default: return std::nullopt;
    }
}

// ---- VDeviceInterface, NorvVDevice ------------------------------------------------------

VDeviceInterface::VDeviceInterface() = default;
VDeviceInterface::~VDeviceInterface() = default;

NorvVDevice::NorvVDevice() = default;
// Removes the table entry, which is keyed by address: a later device allocated at the same place
// would otherwise inherit this one's link. The counter raised on the way also outdates the answers
// that threads have kept.
NorvVDevice::~NorvVDevice() { NorvFramework::attach(*this, nullptr); }

// Without a link the result is 0 and `out_len` is left as the caller set it.
int NorvVDevice::DeviceIoControl(int code, const void* in, int in_len, void* out, int out_size, int& out_len) {
    NorvHostLink* host = link_of(this);
    return host ? host->on_io_control(code, in, in_len, out, out_size, out_len) : 0;
}

void NorvVDevice::Reset() {}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the framework's signature
void NorvVDevice::InitV(NorvVDevice* parent, unsigned int device_id, Json::Value settings) {
    (void)parent;
    (void)settings;
    device_id_ = static_cast<int>(device_id);
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the framework's signature
void NorvVDevice::Init(std::weak_ptr<NorvController> controller, unsigned int device_id, Json::Value settings) {
    InitV(nullptr, device_id, std::move(settings));
    (void)controller;
}

int NorvVDevice::InitSetting(const Json::Value& settings) {
    (void)settings;
    return 0;
}

bool NorvVDevice::IsSupportDevice(const std::string& type) const { return type == device_type_; }

// Returns the full length with or without a link, so the result does not tell whether anybody
// received the data.
int NorvVDevice::SendSP(int data_id, const unsigned char* data, unsigned int length, bool flag) {
    if (NorvHostLink* host = link_of(this)) host->on_publish(data_id, data, length, flag);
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

// Only queues the rule; nothing is evaluated here. DoBatchCheckThreshold passes on the vector its
// caller gives it and does not fetch this queue itself.
int NorvVDevice::CheckThresholdBool(int type, const std::string& code, const std::string& code_name,
                                    const std::string& signal, const std::string& signal_name, bool state,
                                    uint16_t sequence) {
    rule_vector_.push_back(rule_value{type, code, code_name, signal, signal_name, state, sequence});
    return 0;
}

bool NorvVDevice::DoBatchCheckThreshold(std::vector<rule_value>& rules) {
    NorvHostLink* host = link_of(this);
    return host ? host->on_rules(rules) : false;
}

int NorvVDevice::SaveDeviceHistory(const unsigned char* data, unsigned int length) {
    if (NorvHostLink* host = link_of(this)) host->on_history(data, length);
    return 0;
}

// ---- NorvSPDevice -----------------------------------------------------------------------

NorvSPDevice::NorvSPDevice() = default;
NorvSPDevice::~NorvSPDevice() = default;

// Forgets the bytes received so far but leaves the stored request alone, so it can still be sent
// again.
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

// Opens the line on demand, so a device may send without calling OpenPort first, and sending works
// again after ClosePort. Returns the transport's own count, or -1 without a link, a transport or
// an open line.
int NorvSPDevice::SendData(const unsigned char* data, unsigned int length) {
    NorvHostLink* host = link_of(this);
    if (!host || !host->transport()) return -1;
    norv::Transport& line = *host->transport();
    if (!line.is_open() && !line.open()) return -1;
    const long sent = line.write(data, length);
    // The host hears only of frames that went out whole; a short write shows in the return value
    // alone.
    if (sent == static_cast<long>(length)) host->on_sent(data, length);
    return static_cast<int>(sent);
}

int NorvSPDevice::SendParityData(const unsigned char* data, unsigned int length, EnumParity parity) {
    (void)parity;  // the line's parity is fixed when the port is opened
    return SendData(data, length);
}

// A line that is already open counts as success and is not opened again.
int NorvSPDevice::OpenPort() {
    NorvHostLink* host = link_of(this);
    if (!host || !host->transport()) return -1;
    norv::Transport& line = *host->transport();
    return (line.is_open() || line.open()) ? 0 : -1;
}

void NorvSPDevice::ClosePort() {
    NorvHostLink* host = link_of(this);
    if (host && host->transport()) host->transport()->close();
}

// ---- SPModbus ---------------------------------------------------------------------------

SPModbus::SPModbus() : ctx_(new HostContext{{rtu::kHeaderLength}, rtu::kChecksumLength, 1, this, 0}) {}

// Deleted as the HostContext it was created as: vexa_t has no virtual destructor, so deleting
// through the base pointer would be undefined.
SPModbus::~SPModbus() { delete &host_context(ctx_); }

// A missing `unit` is no error and leaves the address alone, which is 1 from the constructor. An
// unusable one returns -1 and also keeps the old address. Zero is refused because it is the
// broadcast address, which no unit answers.
int SPModbus::InitSetting(const Json::Value& settings) {
    // Comes first because looking up a key in a JSON value of another type, such as a string, is
    // an error in JsonCpp.
    if (!settings.isObject()) return 0;
    const Json::Value& unit = settings["unit"];
    if (unit.isNull()) return 0;
    if (!unit.isInt() || unit.asInt() < 1 || unit.asInt() > 247) {
        std::cout << "InitSetting: unit must be a Modbus unit address from 1 to 247; keeping "
                  << host_context(ctx_).slave << std::endl;
        return -1;
    }
    host_context(ctx_).slave = unit.asInt();
    return 0;
}

namespace {

// Modbus sends the high byte first: 0x1234 becomes 0x12, 0x34. Higher bits are cut off, so callers
// check the range beforehand.
unsigned int put_be16(uint8_t* p, int value) {
    p[0] = static_cast<uint8_t>((value >> 8) & 0xFF);
    p[1] = static_cast<uint8_t>(value & 0xFF);
    return 2;
}

bool in_range(int value, int low, int high) { return value >= low && value <= high; }

}  // namespace

// Reading 20 bits from address 16 gives the PDU 02 00 10 00 14.
int SPModbus::modbus_read_input_bits(int address, int count) {
    if (!in_range(address, 0, 0xFFFF) || !in_range(count, 1, kMaxBits)) return -1;
    uint8_t pdu[5] = {2};
    put_be16(pdu + 1, address);
    put_be16(pdu + 3, count);
    // Kept because the answer packs eight bits to a byte: 20 bits come back as 3 bytes, the same
    // as 24 would, so the answer alone cannot tell how many were asked for.
    requested_bits_ = count;
    return NorvFramework::send_request(*this, pdu, sizeof(pdu), rtu::answer_header_length(2));
}

int SPModbus::modbus_read_input_registers(int address, int count) {
    if (!in_range(address, 0, 0xFFFF) || !in_range(count, 1, kMaxRegisters)) return -1;
    uint8_t pdu[5] = {4};
    put_be16(pdu + 1, address);
    put_be16(pdu + 3, count);
    // Zero marks a request that asks for no bits and clears the count an earlier bit read left
    // behind.
    requested_bits_ = 0;
    return NorvFramework::send_request(*this, pdu, sizeof(pdu), rtu::answer_header_length(4));
}

int SPModbus::modbus_write_register(int address, int value) {
    // Without the check a value of -1 would go out as 65535, since put_be16 keeps only the low 16
    // bits.
    if (!in_range(address, 0, 0xFFFF) || !in_range(value, 0, 0xFFFF)) return -1;
    uint8_t pdu[5] = {6};
    put_be16(pdu + 1, address);
    put_be16(pdu + 3, value);
    requested_bits_ = 0;
    return NorvFramework::send_request(*this, pdu, sizeof(pdu), rtu::answer_header_length(6));
}

int SPModbus::modbus_write_registers(int address, int count, const unsigned short* values) {
    // The upper bound on `count` also protects the fixed buffer below, which is sized for exactly
    // the largest permitted write.
    if (!in_range(address, 0, 0xFFFF) || !in_range(count, 1, rtu::kMaxWriteRegisters) || values == nullptr) return -1;
    uint8_t pdu[6 + 2 * rtu::kMaxWriteRegisters] = {16};
    put_be16(pdu + 1, address);
    put_be16(pdu + 3, count);
    pdu[5] = static_cast<uint8_t>(2 * count);
    for (int i = 0; i < count; ++i) put_be16(pdu + 6 + 2 * i, values[i]);
    requested_bits_ = 0;
    // Sends only the part in use: three registers make 6 + 6 = 12 bytes, with a byte count of 6 in
    // pdu[5].
    return NorvFramework::send_request(*this, pdu, 6u + 2u * static_cast<unsigned int>(count),
                                       rtu::answer_header_length(16));
}

// ---- free functions ---------------------------------------------------------------------

int vexa_compute_data_length_after_meta(vexa_t* ctx, uint8_t* msg, int msg_type) {
    (void)ctx;
    (void)msg_type;  // only confirmations (answers) reach the master
    return rtu::data_length_after_meta(msg);
}

// Returns the item count of a good answer, 1 for a write whose echo differs, and -1 for anything
// else. `confirmation` receives the answer's function code, or -1. The context must belong to an
// SPModbus, because its owner leads to the host link, and `req` is checked as a buffer of
// kMaxFrame bytes.
int vexa_check_confirmation(vexa_t* ctx, uint8_t* req, uint8_t* rsp, int rsp_length, int* confirmation) {
    // A negative length is taken as 0; cast directly to size_t it would become a huge one.
    const rtu::Check check =
        rtu::check_answer(req, rtu::kMaxFrame, rsp, rsp_length < 0 ? 0u : static_cast<std::size_t>(rsp_length));
    // The host gets the verdict as checked, so a differing write echo still reaches it as
    // bad_count although the device is told the answer is sound.
    if (NorvHostLink* link = link_of(host_context(ctx).owner)) link->on_checked(check);
    // A write's echo that does not match is a sound answer all the same: whether it confirms
    // the write is the device's to judge, against what it sent.
    const bool sound = check.verdict == rtu::Verdict::ok ||
                       (check.verdict == rtu::Verdict::bad_count && rtu::is_write_function(req[ctx->header_length]));
    if (confirmation) *confirmation = sound ? rsp[ctx->header_length] : -1;
    if (!sound) return -1;
    return check.verdict == rtu::Verdict::ok ? check.items : 1;
}

// Writes the year low byte first, unlike the registers: 2024 is 0x07E8, so out[0] is 0xE8 and
// out[1] is 0x07. Fractions of a second are dropped.
void get_ttime(const boost::posix_time::ptime& time, unsigned char out[7]) {
    std::memset(out, 0, 7);
    // not_a_date_time and the infinities have no calendar fields to take, so they leave all seven
    // bytes zero.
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
