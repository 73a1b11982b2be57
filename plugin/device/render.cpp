// The signal document: rendered from the record at most once per closed cycle.
#include "plugin/signals/render.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "plugin/device/pelmora.h"

namespace signals = pelmora::signals;

namespace {

// Every device of the process renders the same members in the same order: the first shape
// learnt serves every device whose document fits it, so its escaped keys are held once.
std::shared_ptr<const signals::CompactShape> g_first_shape;

}  // namespace

// Called with the document mutex held; true when the document was rendered anew. Every
// close is rendered, even one within the same second as the last render, and the render
// takes the record as it was closed, not as the next cycle is refilling it.
bool Pelmora::render_if_new_cycle() {
    if (closes() == rendered_closes_) return false;
    Pelmora_Data_t record;
    boost::posix_time::ptime closed_at;
    const uint64_t closes = copy_closed_record(record, closed_at);

    if (handed_out_) mend_document_kind();
    doc_members_.begin();
    if (!doc_members_.replaying()) {
        // Members found by name may be created: the shape is learnt again once they are.
        doc_shape_.reset();
        doc_shape_checked_ = false;
    }
    signals::render_unit_signals(record, doc_members_);
    char module[sizeof(record.module_data_1)];
    std::memcpy(module, record.module_data_1, sizeof(module));
    _pelmora_ModuleData1(module, "", 0, "1");
    signals::render_update_time(record, doc_members_);
    doc_members_.finish();
    if (!handed_out_ && !doc_shape_checked_ && doc_members_.complete()) fit_document_shape();
    // Only a finished render counts: one cut short (out of memory) is made again next time.
    render_time_ = closed_at;
    rendered_closes_ = closes;
    return true;
}

void Pelmora::fit_document_shape() {
    const auto first = std::atomic_load(&g_first_shape);
    if (first && first->fits(signal_doc_, doc_members_.written())) {
        doc_shape_ = first;
    } else {
        // A document the controller reshaped through 803 may still have a shape of its own.
        doc_shape_ = signals::CompactShape::learn(signal_doc_, doc_members_.written());
        if (!first && doc_shape_) std::atomic_store(&g_first_shape, doc_shape_);
    }
    doc_shape_checked_ = true;
}

// The controller may have set the document, or its "AlertArray", to something that holds no
// members: the render starts that part afresh rather than fail halfway, with two cycles' values.
void Pelmora::mend_document_kind() {
    if (!signal_doc_.isObject() && !signal_doc_.isNull()) {
        std::printf("Pelmora: the signal document is no JSON object; rendered anew\n");
        std::fflush(stdout);
        signal_doc_ = Json::Value(Json::objectValue);
        return;
    }
    static constexpr char kAlerts[] = "AlertArray";
    const Json::Value* alerts =
        signal_doc_.isObject() ? signal_doc_.find(kAlerts, kAlerts + sizeof kAlerts - 1) : nullptr;
    if (alerts != nullptr && !alerts->isObject() && !alerts->isNull()) {
        std::printf("Pelmora: the signal document's AlertArray is no JSON object; rendered anew\n");
        std::fflush(stdout);
        signal_doc_["AlertArray"] = Json::Value(Json::objectValue);
    }
}

// 803 gave the controller the document's address, which it may keep: nothing kept about the
// document's members is trusted from now on.
void Pelmora::document_handed_out() {
    handed_out_ = true;
    doc_members_.stop_keeping();
    doc_shape_.reset();
    doc_shape_checked_ = false;
    doc_text_current_ = false;
}

// The 801 text, written only when the document may have changed since the last one.
const std::string& Pelmora::document_text() {
    if (!doc_text_current_ || handed_out_) {
        if (doc_shape_)
            doc_shape_->write(doc_members_.written(), doc_numbers_, doc_text_);
        else
            signals::write_compact(signal_doc_, doc_text_);
        doc_text_current_ = true;
    }
    return doc_text_;
}

void Pelmora::_pelmora_ModuleData1(char* data, const char* prefix, int index, const char* index_text) {
    (void)index;
    signals::render_module_group(data, prefix, index_text, doc_members_);
}

void Pelmora::_pelmora_BatteryV(char* data, const char* prefix, int index, const char* index_text) {
    (void)index;
    signals::render_battery_voltage(data, prefix, index_text, doc_members_);
}

void Pelmora::_pelmora_BatteryT(char* data, const char* prefix, int index, const char* index_text) {
    (void)index;
    signals::render_battery_temperature(data, prefix, index_text, doc_members_);
}

void Pelmora::_pelmora_BatteryR(char* data, const char* prefix, int index, const char* index_text) {
    (void)index;
    signals::render_battery_resistance(data, prefix, index_text, doc_members_);
}

void Pelmora::_pelmora_BatteryInfo(char* data, const char* prefix, int index, const char* index_text) {
    _pelmora_BatteryV(data, prefix, index, index_text);
    _pelmora_BatteryT(data + 2, prefix, index, index_text);
    _pelmora_BatteryR(data + 4, prefix, index, index_text);
}
