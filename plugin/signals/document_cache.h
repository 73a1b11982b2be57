// The device's signal document and everything kept about it between renders: where the
// render's members are, the record they hold the values of, the 801 text with where each value
// lies in it, and whether each still holds. Once the document has been handed out (803) the
// controller may change it at any moment, so from then on a kept address is written through
// only once it is proven to be the member it was (KeptMembers): a render that writes a few
// members finds each by key in its object first, a request for the text walks the document's
// members beside the kept ones once, and any member that is not where it was makes the render
// find every member by name. Every text takes the document's values as they stand; only the
// keys' escaped texts are reused, and only while the document holds the render's members and
// nothing else. Not thread-safe: the device's document mutex guards it.
#pragma once

#include <json/value.h>

#include <string>

#include "plugin/record/pelmora_data.h"
#include "plugin/signals/compact_shape.h"
#include "plugin/signals/compact_writer.h"
#include "plugin/signals/kept_members.h"
#include "plugin/signals/render.h"

namespace pelmora::signals {

class DocumentCache {
public:
    explicit DocumentCache(Json::Value& doc) : doc_(doc), members_(doc) {}
    DocumentCache(const DocumentCache&) = delete;
    DocumentCache& operator=(const DocumentCache&) = delete;

    // Renders `record`: the unit's signals, then what `groups` writes through members() (the
    // device's group renderers, from the record's own blocks), then the update time. When the
    // members hold the last record rendered, only rows whose bytes changed are written, and
    // only their values in the text. The first render, every render after a hand-out and the
    // render after one cut short (out of memory) are whole; a render cut short keeps nothing.
    template <typename Groups>
    void render(const Pelmora_Data_t& record, Groups&& groups) {
        begin_render();
        render_unit_signals(record, members_);
        groups();
        render_update_time(record, members_);
        if (members_.gave_up()) {
            // A member to be written was not where it was: every member is found by name.
            give_up_kept();
            begin_render();
            render_unit_signals(record, members_);
            groups();
            render_update_time(record, members_);
        }
        end_render(record);
    }

    // Where the render in progress writes.
    DocumentMembers& members() { return members_; }

    // The 801 text: the compact JSON of the document, as Json::FastWriter writes it.
    const std::string& text();

    // 803: the document's address, which the controller may keep and write through.
    Json::Value* hand_out();

    // One request of the controller's. A request for the text of a handed-out document proves
    // the kept members first, with one walk that serves its render and its text; what it
    // proves holds for this request only.
    class Request {
    public:
        Request(DocumentCache& cache, bool for_text) : cache_(cache) {
            cache_.checked_ = false;
            if (for_text && cache_.handed_out_) cache_.check_kept();
        }
        ~Request() { cache_.checked_ = false; }
        Request(const Request&) = delete;
        Request& operator=(const Request&) = delete;

    private:
        DocumentCache& cache_;
    };
    bool handed_out() const { return handed_out_; }

private:
    void begin_render();
    void end_render(const Pelmora_Data_t& record);
    void mend_kind();
    void learn_kept();
    void check_kept();
    void give_up_kept();
    const std::string& handed_out_text();

    Json::Value& doc_;
    DocumentMembers members_;
    CompactShape shape_;
    bool shaped_ok_ = false;      // shape_ and shaped_ serve; else the text is written member by member
    bool shape_checked_ = false;  // shape_ was learnt from the members as they are
    Pelmora_Data_t rendered_{};   // what the members hold, while rendered_kept_
    bool rendered_kept_ = false;
    bool update_text_ = false;   // during a render: the text is to take its touched values
    CompactShape::Text shaped_;  // the text when the shape serves
    std::string text_;           // the text when written member by member
    bool text_current_ = false;
    bool handed_out_ = false;
    // Once handed out: where the render's members lie, and, for the text in progress, that
    // the render just before it proved them (checked_) and whether others were met (extras_).
    KeptMembers kept_;
    bool checked_ = false;
    bool extras_ = false;
};

}  // namespace pelmora::signals
