// The modular three-phase UPS on a Modbus RTU line.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "contract/io_control_codes.h"
#include "contract/spmodbus.h"
#include "plugin/device/uni_data_device.h"
#include "plugin/record/pelmora_data.h"
#include "plugin/signals/document_cache.h"

constexpr int kPelmoraDataId = 5156;

// The data device is built once, in pelmora.cpp: each source that used it would otherwise
// carry copies of its larger members and their guards, which the link does not fold.
extern template class UniDataDevice<Pelmora_Data_t, SPModbus, kPelmoraDataId>;

class Pelmora : public UniDataDevice<Pelmora_Data_t, SPModbus, kPelmoraDataId> {
public:
    // Control results of a register write.
    static constexpr int kWritePending = -1;
    static constexpr int kWriteConfirmed = 1;
    static constexpr int kWriteFailed = 3;
    static constexpr int kMaxWriteRegisters = 123;  // the most one write-multiple request carries

    Pelmora();
    ~Pelmora() override;

    double Get_Value(unsigned int id, const std::string& name) const override;
    int DeviceIoControl(int code, const void* in, int in_len, void* out, int out_size, int& out_len) override;
    int InitSetting(const Json::Value& settings) override;
    int RefreshStatus() override;
    int process(unsigned char* data, unsigned int length) override;
    int process_payload(SPModbus::tab_type type, unsigned int count) override;
    void RunCheckThreshold() override;

    // Group renderers (signal document) and their alarm walkers (bytes the group occupies).
    // The battery-cell ones belong to the device's interface; this unit's record holds no
    // cells, so only the module group is rendered and walked.
    void _pelmora_ModuleData1(char* data, const char* prefix, int index, const char* index_text);
    void _pelmora_BatteryV(char* data, const char* prefix, int index, const char* index_text);
    void _pelmora_BatteryT(char* data, const char* prefix, int index, const char* index_text);
    void _pelmora_BatteryR(char* data, const char* prefix, int index, const char* index_text);
    void _pelmora_BatteryInfo(char* data, const char* prefix, int index, const char* index_text);
    int _pelmora_ModuleData1_alert(char* data, const char* prefix, int index, const char* index_text);
    int _pelmora_BatteryV_alert(char* data, const char* prefix, int index, const char* index_text);
    int _pelmora_BatteryT_alert(char* data, const char* prefix, int index, const char* index_text);
    int _pelmora_BatteryR_alert(char* data, const char* prefix, int index, const char* index_text);
    int _pelmora_BatteryInfo_alert(char* data, const char* prefix, int index, const char* index_text);

    int control_result() const { return control_result_; }
    int expected_echo() const { return expected_echo_; }
    int current_command() const { return current_cmd_; }

private:
    static int line_task(UniDataDevice& device, const LineQueue::Task& task, const unsigned char* data);
    static void line_task_ended(UniDataDevice& device, const LineQueue::Task& task);
    int send_write(const LineQueue::Task& task, const unsigned char* in);
    void await_exchange(int code);
    void settle_write(int outcome);
    int io_control(int code, const void* in, int in_len, void* out, int out_size, int& out_len);
    void report_unsent_write(int code);
    int write_register(const void* in, int in_len);
    int write_registers(const void* in, int in_len);
    int json_request(int code, const void* in, int in_len, void* out, int out_size, int& out_len);
    int document_request(int code, void* out, int out_size, int& out_len);
    bool render_if_new_cycle();
    int file_poll_answer(int step);
    void send_poll_request(int step);
    int receive(const unsigned char* data, unsigned int length);
    bool strip_foreign_request();
    void dump_rejected_answer() const;

    std::atomic<int> control_result_{kWritePending};
    std::atomic<int> expected_echo_{-1};
    std::atomic<int> written_start_{-1};    // start address of the outstanding multi-register write
    std::atomic<int> written_address_{-1};  // address of the outstanding single-register write
    uint32_t write_number_ = 0;             // the outstanding write's request number (line holder only)
    int echoed_address_ = -1;               // address a single-register write's answer echoed
    // Guarded by the document mutex: the number of closes the document shows, and the document
    // with what is kept about it between renders.
    uint64_t rendered_closes_ = 0;
    pelmora::signals::DocumentCache doc_cache_{signal_doc_};
};
