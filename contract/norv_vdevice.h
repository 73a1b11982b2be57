// A device the controller manages: settings, publication, history and alarm rules.
#pragma once

#include <json/value.h>

#include <atomic>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "contract/export.h"
#include "contract/rule_value.h"
#include "contract/vdevice_interface.h"

class NorvController;
class NorvFramework;  // the framework's own access to its devices

class NORV_API NorvVDevice : public VDeviceInterface {
public:
    NorvVDevice();
    ~NorvVDevice() override;

    int DeviceIoControl(int code, const void* in, int in_len, void* out, int out_size, int& out_len) override;

    virtual void Reset();
    virtual void InitV(NorvVDevice* parent, unsigned int device_id, Json::Value settings);
    virtual void Init(std::weak_ptr<NorvController> controller, unsigned int device_id, Json::Value settings);
    virtual int InitSetting(const Json::Value& settings);
    virtual bool IsSupportDevice(const std::string& type) const;
    virtual std::shared_ptr<NorvVDevice> GetChildVDevice(unsigned int id) {
        (void)id;
        return {};
    }
    virtual std::vector<std::shared_ptr<NorvVDevice>> GetAllChildVDevices() { return {}; }
    virtual int SendSP(int data_id, const unsigned char* data, unsigned int length, bool flag);
    virtual int SendDelayData(int data_id);
    virtual int SendDoData(int channel, char value);
    virtual int ReadDi(int channel);
    virtual double ReadAi(int channel);
    virtual double Get_SP_Value(unsigned int id, const std::string& name);

    // Threshold checks: one rule into the cycle's rule vector, and the batch hand-over.
    int CheckThresholdBool(int type, const std::string& code, const std::string& code_name, const std::string& signal,
                           const std::string& signal_name, bool state, uint16_t sequence);
    bool DoBatchCheckThreshold(std::vector<rule_value>& rules);
    int SaveDeviceHistory(const unsigned char* data, unsigned int length);

protected:
    uint16_t rule_seq_ = 1;
    boost::posix_time::ptime update_time_;  // local time of the last closed cycle
    std::atomic<bool> data_ready_{false};
    std::vector<rule_value> rule_vector_;
    bool cycle_alarm_ = false;
    std::map<std::string, int> threshold_level_;
    std::map<std::string, float> threshold_value_;
    std::atomic<int> current_cmd_{0};  // exchange awaited: poll step 11..20 or a control code

private:
    friend class NorvFramework;
};
