// The Modbus RTU side, all of it libmodbus: request framing and checking on the way in,
// answer building (data, exceptions, CRC) on the way out. Answers are built into a pipe and
// handed back as bytes, so the fault injector can shape them without framing them itself.
#pragma once

#include <modbus.h>

#include <cstdint>
#include <string>
#include <vector>

namespace upssim {

class RtuSlave {
public:
    // Serves requests for `units` arriving on `fd` (not owned). Throws std::runtime_error.
    RtuSlave(int fd, std::string path, int baud, std::vector<int> units);
    ~RtuSlave();
    RtuSlave(const RtuSlave&) = delete;
    RtuSlave& operator=(const RtuSlave&) = delete;

    // Serves on `fd` from now on: the connection of a new master.
    void use_fd(int fd);

    // modbus_receive: the request length, 0 for a request meant for a unit not served, -1
    // with errno on a bad or incomplete frame.
    int receive(uint8_t* request);

    std::vector<uint8_t> reply(const uint8_t* request, int length, modbus_mapping_t* mapping);
    std::vector<uint8_t> reply_exception(const uint8_t* request, int code);

private:
    modbus_t* make_context() const;
    // Bytes of the request frame from its function, CRC included; 0 when unknown.
    static int request_length(const uint8_t* request);
    template <typename Build>
    std::vector<uint8_t> capture(Build build);

    int fd_;
    std::string path_;
    int baud_;
    std::vector<int> units_;  // the first is the context's own
    modbus_t* ctx_;
    int pipe_[2];
};

}  // namespace upssim
