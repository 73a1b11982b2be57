#include "plugin/signals/document_cache.h"

#include <cstdio>
#include <cstring>

namespace pelmora::signals {

void DocumentCache::begin_render() {
    const KeptMembers* proof = nullptr;
    if (handed_out_) {
        mend_kind();
        if (!checked_) {
            // Members added or removed since the document was last walked: it is walked now.
            // Else each member the render writes is proven as it comes.
            if (members_.complete() && kept_.learnt() && doc_.isObject() && doc_.size() == kept_.members_seen())
                proof = &kept_;
            else
                check_kept();
        }
    }
    // Until this render ends, nothing is known of what the members hold, nor of the text.
    const bool kept = rendered_kept_;
    rendered_kept_ = false;
    members_.begin(kept ? &rendered_ : nullptr, proof);
    // A text written from the shape takes the values this render touches in place.
    update_text_ = !handed_out_ && kept && members_.replaying() && text_current_ && shaped_ok_;
    text_current_ = false;
    if (!members_.replaying()) {
        // Members found by name may be created: the shape is learnt again once they are.
        shaped_ok_ = false;
        shape_checked_ = false;
    }
}

// Proves every kept member with one walk of the document; when one is not where it was, the
// next render finds them all by name.
void DocumentCache::check_kept() {
    checked_ = members_.complete() && kept_.check(doc_, extras_);
    if (!checked_) give_up_kept();
}

void DocumentCache::give_up_kept() {
    checked_ = false;
    members_.forget();
    kept_.clear();
    shaped_ok_ = false;
    shape_checked_ = false;
}

void DocumentCache::end_render(const Pelmora_Data_t& record) {
    const bool replayed = members_.replaying();
    members_.finish();
    if (!members_.complete()) {
        checked_ = false;
        return;
    }
    if (handed_out_) {
        // Members found by name: where they lie is learnt from the document as it now is.
        if (!replayed) learn_kept();
        std::memcpy(&rendered_, &record, sizeof rendered_);
        rendered_kept_ = true;
        return;
    }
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

// Learns where the members the render just wrote lie, from the document as it stands: the
// render itself has just written it, and nobody else writes while it is held.
void DocumentCache::learn_kept() {
    shaped_ok_ = false;
    shape_checked_ = false;
    if (!kept_.learn(doc_, members_.written(), extras_)) {
        members_.forget();
        checked_ = false;
        return;
    }
    checked_ = true;
}

Json::Value* DocumentCache::hand_out() {
    checked_ = false;
    if (!handed_out_) {
        handed_out_ = true;
        text_current_ = false;
        // Until now the document was the device's alone: what the render kept is where it
        // was, and so is the text's shape.
        if (members_.complete() && !kept_.learn(doc_, members_.written(), extras_)) members_.forget();
        if (!members_.complete() || extras_) {
            shaped_ok_ = false;
            shape_checked_ = false;
        }
    }
    return &doc_;
}

// The controller may have changed anything since the last text: the kept members are proven
// first (unless the render of this request did), and the text is written from the shape only
// when the document holds the render's members and nothing else.
const std::string& DocumentCache::handed_out_text() {
    if (!checked_) check_kept();
    const bool proven = checked_;
    checked_ = false;
    if (proven && !extras_) {
        if (shaped_ok_ && shape_.refresh(members_.written(), shaped_)) return shaped_.str();
        if (!shape_checked_ || shaped_ok_) {
            // Learning the shape writes the text, each key escaped once more.
            shaped_ok_ = shape_.learn(doc_, members_.written(), shaped_);
            shape_checked_ = true;
            if (shaped_ok_) {
                shape_.mark(members_.written(), shaped_);
                return shaped_.str();
            }
        }
    }
    write_compact(doc_, text_);
    return text_;
}

const std::string& DocumentCache::text() {
    if (handed_out_) return handed_out_text();
    if (!text_current_) {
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
