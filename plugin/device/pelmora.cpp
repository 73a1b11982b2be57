#include "plugin/device/pelmora.h"

#include <cstdint>
#include <stdexcept>

template class UniDataDevice<Pelmora_Data_t, SPModbus, kPelmoraDataId>;

Pelmora::Pelmora() {
    device_type_ = "pelmora";
    baud_rate_ = 9600;
    serial_option_ = 1;
    set_line_runner(&Pelmora::line_task);
    set_line_ender(&Pelmora::line_task_ended);
    set_request_outcome({&control_result_, kWritePending, kWriteFailed});
}

Pelmora::~Pelmora() = default;

// The device's own entry in the controller's table; the data-device base does the work (the
// device id into the record, the mode, the thresholds).
int Pelmora::InitSetting(const Json::Value& settings) { return UniDataDevice::InitSetting(settings); }

// The device serves no single values: the answer says why, and the data goes out as the
// published record and the signal document instead.
double Pelmora::Get_Value(unsigned int id, const std::string& name) const {
    (void)id;
    (void)name;
    boost::posix_time::ptime updated;
    if (!ready_since(updated)) throw std::out_of_range("数据未就绪");
    const int64_t age = static_cast<int64_t>((clock_() - updated).total_seconds());
    if (age > 60) throw std::out_of_range("数据已超时");
    throw std::out_of_range("不支持变量");
}
