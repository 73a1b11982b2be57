#include "sim/line/rtu_slave.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "rtu/rtu.h"

namespace upssim {

RtuSlave::RtuSlave(int fd, std::string path, int baud, std::vector<int> units)
    : fd_(fd), path_(std::move(path)), baud_(baud), units_(std::move(units)), ctx_(nullptr), pipe_{-1, -1} {
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("cannot create a pipe: ") + std::strerror(errno));
    ctx_ = make_context();
}

RtuSlave::~RtuSlave() {
    modbus_free(ctx_);  // no modbus_close: the line belongs to the caller
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

modbus_t* RtuSlave::make_context() const {
    // The context only borrows our descriptor: modbus_connect would open and configure the
    // device itself, which a pty master cannot go through.
    modbus_t* ctx = modbus_new_rtu(path_.c_str(), baud_, 'N', 8, 1);
    if (ctx == nullptr || modbus_set_slave(ctx, units_.front()) != 0 || modbus_set_socket(ctx, fd_) != 0) {
        const std::string reason = modbus_strerror(errno);
        if (ctx != nullptr) modbus_free(ctx);
        throw std::runtime_error("cannot set up the Modbus RTU context: " + reason);
    }
    return ctx;
}

void RtuSlave::use_fd(int fd) {
    fd_ = fd;
    // A fresh context: nothing of the last master's half-read frame carries over.
    modbus_t* fresh = make_context();
    modbus_free(ctx_);
    ctx_ = fresh;
}

int RtuSlave::receive(uint8_t* request) {
    const int length = modbus_receive(ctx_, request);
    if (length == 0) {
        // libmodbus now expects that unit's answer and would swallow the next frame as it;
        // a fresh context keeps the next request of our own master from being lost.
        modbus_t* fresh = make_context();
        modbus_free(ctx_);
        ctx_ = fresh;
        // libmodbus filters on one unit before the CRC; the request, read whole, may be for
        // another unit we serve.
        const int whole = request_length(request);
        if (whole > 0 && std::find(units_.begin() + 1, units_.end(), request[0]) != units_.end() &&
            norv::rtu::crc16(request, static_cast<std::size_t>(whole)) == 0)
            return whole;
    }
    return length;
}

int RtuSlave::request_length(const uint8_t* request) {
    switch (request[1]) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: return 8;
    case 15:
    case 16: return 9 + request[6];
    default: return 0;
    }
}

template <typename Build>
std::vector<uint8_t> RtuSlave::capture(Build build) {
    modbus_set_socket(ctx_, pipe_[1]);
    build();
    modbus_set_socket(ctx_, fd_);
    std::vector<uint8_t> bytes;
    uint8_t buffer[MODBUS_RTU_MAX_ADU_LENGTH];
    ssize_t n;
    while ((n = ::read(pipe_[0], buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    return bytes;
}

std::vector<uint8_t> RtuSlave::reply(const uint8_t* request, int length, modbus_mapping_t* mapping) {
    return capture([&] { modbus_reply(ctx_, request, length, mapping); });
}

std::vector<uint8_t> RtuSlave::reply_exception(const uint8_t* request, int code) {
    return capture([&] { modbus_reply_exception(ctx_, request, static_cast<unsigned>(code)); });
}

}  // namespace upssim
