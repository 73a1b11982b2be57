// The controller's side of one device: its line and the sinks its cycles feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "contract/rule_value.h"
#include "rtu/rtu.h"

namespace norv {
class Transport;
}

class NorvHostLink {
public:
    explicit NorvHostLink(norv::Transport* transport = nullptr) : transport_(transport) {}
    virtual ~NorvHostLink() = default;

    norv::Transport* transport() const { return transport_; }
    void set_transport(norv::Transport* transport) { transport_ = transport; }

    // Hooks the framework calls; the defaults do nothing.
    virtual void on_sent(const uint8_t* frame, std::size_t length) { (void)frame, (void)length; }
    // Every answer the device has checked, with the verdict.
    virtual void on_checked(const norv::rtu::Check& check) { (void)check; }
    virtual void on_publish(int data_id, const uint8_t* data, unsigned int length, bool flag) {
        (void)data_id, (void)data, (void)length, (void)flag;
    }
    virtual void on_history(const uint8_t* data, unsigned int length) { (void)data, (void)length; }
    virtual bool on_rules(const std::vector<rule_value>& rules) {
        (void)rules;
        return false;
    }
    virtual int on_io_control(int code, const void* in, int in_len, void* out, int out_size, int& out_len) {
        (void)code, (void)in, (void)in_len, (void)out, (void)out_size, (void)out_len;
        return 0;
    }

private:
    norv::Transport* transport_;
};
