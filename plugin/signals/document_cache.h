// The device's signal document and everything kept about it between renders: where the
// render's members are, the record they hold the values of, the 801 text with where each value
// lies in it, and whether each still holds. Once the document has been
// handed out (803) the controller may change it at any moment, so from then on nothing kept is trusted: every render
// finds its members by name and every text is written afresh from the document as it stands. Not thread-safe: the
// device's document mutex guards it.
#pragma once

#include <json/value.h>

#include <string>

#include "plugin/record/pelmora_data.h"
#include "plugin/signals/compact_shape.h"
#include "plugin/signals/compact_writer.h"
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
        end_render(record);
    }

    // Where the render in progress writes.
    DocumentMembers& members() { return members_; }

    // The 801 text: the compact JSON of the document, as Json::FastWriter writes it.
    const std::string& text();

    // 803: the document's address, which the controller may keep and write through.
    Json::Value* hand_out();
    bool handed_out() const { return handed_out_; }

private:
    void begin_render();
    void end_render(const Pelmora_Data_t& record);
    void mend_kind();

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
};

}  // namespace pelmora::signals
