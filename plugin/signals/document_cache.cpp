#include "plugin/signals/document_cache.h"

#include <cstdio>
#include <cstring>

namespace pelmora::signals {

void DocumentCache::begin_render() {
    if (handed_out_) mend_kind();
    // Until this render ends, nothing is known of what the members hold, nor of the text.
    const bool kept = rendered_kept_ && !handed_out_;
    rendered_kept_ = false;
    members_.begin(kept ? &rendered_ : nullptr);
    // A text written from the shape takes the values this render touches in place.
    update_text_ = kept && members_.replaying() && text_current_ && shaped_ok_;
    text_current_ = false;
    if (!members_.replaying()) {
        // Members found by name may be created: the shape is learnt again once they are.
        shaped_ok_ = false;
        shape_checked_ = false;
    }
}

void DocumentCache::end_render(const Pelmora_Data_t& record) {
    members_.finish();
    if (handed_out_ || !members_.complete()) return;
    if (!shape_checked_) {
        // Learning the shape writes the text: the keys are escaped once, here.
        shaped_ok_ = shape_.learn(doc_, members_.written(), shaped_);
        shape_checked_ = true;
        text_current_ = shaped_ok_;
    } else if (update_text_) {
        text_current_ = shape_.update(members_.written(), members_.touched(), shaped_);
    }
    std::memcpy(&rendered_, &record, sizeof rendered_);
    rendered_kept_ = true;
}

// The controller may have set the document, or its "AlertArray", to something that holds no
// members: the render starts that part afresh rather than fail halfway, with two cycles' values.
void DocumentCache::mend_kind() {
    if (!doc_.isObject() && !doc_.isNull()) {
        std::printf("Pelmora: the signal document is no JSON object; rendered anew\n");
        std::fflush(stdout);
        doc_ = Json::Value(Json::objectValue);
        return;
    }
    static constexpr char kAlerts[] = "AlertArray";
    const Json::Value* alerts = doc_.isObject() ? doc_.find(kAlerts, kAlerts + sizeof kAlerts - 1) : nullptr;
    if (alerts != nullptr && !alerts->isObject() && !alerts->isNull()) {
        std::printf("Pelmora: the signal document's AlertArray is no JSON object; rendered anew\n");
        std::fflush(stdout);
        doc_["AlertArray"] = Json::Value(Json::objectValue);
    }
}

Json::Value* DocumentCache::hand_out() {
    handed_out_ = true;
    members_.stop_keeping();
    shaped_ok_ = false;
    shape_checked_ = false;
    shaped_ = CompactShape::Text();
    text_current_ = false;
    return &doc_;
}

const std::string& DocumentCache::text() {
    if (!text_current_ || handed_out_) {
        text_current_ = false;
        // A text cut short is no source of literals: the shape is learnt again, from the
        // document as it stands.
        if (shaped_ok_ && !shape_.write(members_.written(), shaped_))
            shaped_ok_ = shape_.learn(doc_, members_.written(), shaped_);
        if (!shaped_ok_) write_compact(doc_, text_);
        text_current_ = true;
    }
    return shaped_ok_ ? shaped_.str() : text_;
}

}  // namespace pelmora::signals
