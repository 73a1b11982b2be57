// A data device: one fixed-size record filled by polling, closed once per cycle
// (stamp, publish, evaluate alarms, store), plus the settings and the signal document.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <json/value.h>

#include "framework/spmodbus.h"

namespace uni_data_detail {

// Whole seconds, so two cycles closed within the same second get equal stamps.
inline boost::posix_time::ptime local_now() { return boost::posix_time::second_clock::local_time(); }

// A setting value as text, or false when the JSON library could not convert it.
inline bool setting_text(const Json::Value& value, std::string& text) {
    // asString throws for arrays and objects, so the type is asked first. Numbers and booleans do
    // convert: 3 becomes "3".
    if (!value.isConvertibleTo(Json::stringValue)) return false;
    text = value.asString();
    return true;
}

inline void log_unusable(const std::string& where) {
    std::cout << "InitSetting: " << where << " is neither a text nor a number; ignored" << std::endl;
}

}  // namespace uni_data_detail

// Record is cleared, copied and sent as raw bytes, so it must be trivially copyable, start with
// the four-byte device id and have an update_time field with room for seven bytes. DataIdV is the
// id the record is published under. Base supplies the serial device and the alarm calls.
template <typename Record, typename Base, int DataIdV>
class UniDataDevice : public Base {
public:
    using Clock = boost::posix_time::ptime (*)();
    static constexpr int kRecordSize = static_cast<int>(sizeof(Record));

    // Fields that no poll has filled yet read as zero, padding included.
    UniDataDevice() { std::memset(&data_, 0, sizeof(data_)); }
    ~UniDataDevice() override = default;

    // The mode is read first because it decides whether the thresholds are looked at; a mode kept
    // from an earlier call counts as well. Base gets the settings even when they were ignored
    // here.
    int InitSetting(const Json::Value& settings) override {
        store_device_id();
        if (settings.isObject()) {
            read_b_mode(settings);
            if (b_mode_ == 3) read_threshold_settings(settings);
        } else if (!settings.isNull()) {
            std::cout << "InitSetting: the settings are not a JSON object; ignored" << std::endl;
        }
        return Base::InitSetting(settings);
    }

    // Closes a cycle, whether it was polled or loaded from the cache. The stamp goes in first, so
    // the published and the stored record both carry the time of this cycle.
    void RoundDone() override {
        this->data_ready_ = true;
        {
            // The time and its copy in the record change under one lock, so a render, which copies
            // both under the same lock, gets a matching pair.
            std::lock_guard<std::mutex> lock(record_mutex_);
            this->update_time_ = clock_();
            unsigned char stamp[7];
            get_ttime(this->update_time_, stamp);
            std::memcpy(data_.update_time, stamp, sizeof(stamp));
        }
        this->SendSP(DataIdV, reinterpret_cast<const unsigned char*>(&data_), kRecordSize, false);
        this->Reset();
        // Numbering and the alarm flag start over before the rules are gathered, so nothing
        // carries over from the previous cycle.
        this->rule_seq_ = 1;
        this->cycle_alarm_ = false;
        RunCheckThreshold();
        std::cout << "rvSize is " << this->rule_vector_.size() << std::endl;
        const bool raised = this->DoBatchCheckThreshold(this->rule_vector_);
        // Keeps an alarm that was already flagged while the rules were being gathered, even if the
        // batch check raises none.
        this->cycle_alarm_ = raised || this->cycle_alarm_;
        this->SaveDeviceHistory(reinterpret_cast<const unsigned char*>(&data_), kRecordSize);
        this->rule_vector_.clear();
    }

    using Base::LoadFromCache;
    bool LoadFromCache(const unsigned char* bytes, int size) override {
        // Only a record of exactly this layout's size is taken; a refusal leaves the present
        // record untouched.
        if (size != kRecordSize || bytes == nullptr) return false;
        {
            // This lock must be released before RoundDone, which takes the same non-recursive
            // mutex and would otherwise deadlock.
            std::lock_guard<std::mutex> lock(record_mutex_);
            std::memcpy(&data_, bytes, sizeof(data_));
        }
        this->data_ready_ = true;
        // A cached record goes through the full close: it gets a new stamp in place of the cached
        // one, then is published, checked for alarms and stored.
        this->RoundDone();
        return true;
    }

    // Override to gather the alarm rules of the closed cycle; without an override this step adds
    // none.
    virtual void RunCheckThreshold() {}

    // Test seam: where "now" comes from (local wall-clock time, whole seconds).
    void set_clock(Clock clock) { clock_ = clock ? clock : &uni_data_detail::local_now; }

    const Record& record() const { return data_; }
    int b_mode() const { return b_mode_; }
    const std::map<std::string, std::string>& threshold_map() const { return threshold_map_; }
    const std::map<std::string, std::string>& signal_name_map() const { return signal_name_map_; }

protected:
    // Writes the id into the first four record bytes, low byte first on any host: 258 is stored as
    // 2, 1, 0, 0.
    void store_device_id() {
        std::lock_guard<std::mutex> lock(record_mutex_);
        const auto id = static_cast<uint32_t>(this->device_id_);
        unsigned char bytes[4] = {static_cast<unsigned char>(id), static_cast<unsigned char>(id >> 8),
                                  static_cast<unsigned char>(id >> 16), static_cast<unsigned char>(id >> 24)};
        std::memcpy(&data_, bytes, sizeof(bytes));
    }

    Record data_;
    int b_mode_ = 1;
    // Keyed by threshold name; the value is three fields, each closed by a semicolon, as
    // read_threshold_entry builds them.
    std::map<std::string, std::string> threshold_map_;
    std::map<std::string, std::string> signal_name_map_;
    // A render is skipped while this equals update_time_.
    boost::posix_time::ptime render_time_;  // not-a-date-time until the first render
    // Held by the caller of render_if_new_cycle, which then takes record_mutex_; keep that order
    // wherever both are needed.
    std::mutex doc_mutex_;
    Json::Value signal_doc_;
    // Keeps the poll path's block copies and stamps apart from readers on other threads.
    mutable std::mutex record_mutex_;
    Clock clock_ = &uni_data_detail::local_now;

private:
    void read_b_mode(const Json::Value& settings) {
        const Json::Value& app = settings["appSetting"];
        // Indexing by name is valid only on an object or null, hence the check before b_mode is
        // looked up. A missing setting leaves the mode as it was.
        if (app.isNull() || !app.isObject()) return;
        const Json::Value& mode = app["b_mode"];
        if (mode.isNull()) return;
        std::string text;
        if (!uni_data_detail::setting_text(mode, text)) {
            uni_data_detail::log_unusable("appSetting.b_mode");
            return;
        }
        // Text without a leading number gives 0, which unit_rules_enabled treats as a mode with
        // the whole-unit rules on; "3" gives 3.
        b_mode_ = std::atoi(text.c_str());
        std::cout << "InitSetting " << static_cast<uint32_t>(this->device_id_) << " b_mode_:" << b_mode_
                  << std::endl;
    }

    void read_threshold_settings(const Json::Value& settings) {
        std::cout << "here 1" << std::endl;
        const Json::Value& thresholds = settings["thresholdSetting"];
        if (thresholds.isNull()) return;
        std::cout << "here 2" << std::endl;
        if (!thresholds.isObject()) {
            std::cout << "InitSetting: thresholdSetting is not an object; ignored" << std::endl;
            return;
        }
        // Entries are merged into the maps, so a key absent from these settings keeps what earlier
        // ones gave it.
        for (auto it = thresholds.begin(); it != thresholds.end(); ++it) {
            const std::string key = it.name();
            std::cout << "here " << key << std::endl;
            if (it->isObject()) read_threshold_entry(key, *it);
        }
    }

    void read_threshold_entry(const std::string& key, const Json::Value& entry) {
        const std::string where = "thresholdSetting." + key + ".";
        const Json::Value& signal_name = entry["SignalName"];
        // The name is stored on its own, even if the fields below turn out unusable.
        if (!signal_name.isNull()) {
            std::string text;
            if (uni_data_detail::setting_text(signal_name, text))
                signal_name_map_[key] = text;
            else
                uni_data_detail::log_unusable(where + "SignalName");
        }

        static const char* const kFields[] = {"NMAlarmID", "ID", "SignalNumber"};
        std::string built;
        // The loop goes on after a bad field so that each one gets logged.
        bool usable = true;
        for (const char* field : kFields) {
            const Json::Value& value = entry[field];
            if (value.isNull()) {
                std::cout << static_cast<uint32_t>(this->device_id_) << " " << field << " is missing"
                          << std::endl;
            } else {
                std::string text;
                if (uni_data_detail::setting_text(value, text)) {
                    built += text;
                } else {
                    uni_data_detail::log_unusable(where + field);
                    usable = false;
                }
            }
            // Added for a missing field too, which keeps positions fixed: NMAlarmID 7, no ID and
            // SignalNumber 12 give "7;;12;".
            built += ";";
        }
        if (!usable) return;  // keep the entry the earlier settings gave
        // Indexing these maps inserts a zero level and value for a new key, so this log line also
        // creates the entries.
        std::cout << "mobile:" << key << ":" << built << " level:" << this->threshold_level_[key]
                  << " value:" << this->threshold_value_[key] << std::endl;
        threshold_map_[key] = built;
    }
};
