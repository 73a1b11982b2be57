// Where a render's writes land in the document: found by name, or replayed from the
// addresses a whole render found.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "plugin/record/blocks.h"
#include "plugin/record/pelmora_data.h"
#include "plugin/signals/kept_members.h"

namespace pelmora::signals {

// Where a render's writes land. Finding a member by name in a map of some 260 members is half
// of a render's cost, and members do not move while the document keeps its shape: a whole
// render found by name keeps every member's address in the order it wrote them, and later
// renders, which write the same members in the same order, go straight to those addresses.
// A replay may also be given the record the last render read: rows whose bytes are the same
// are then not written at all (skip), and the members that were written are listed (touched).
class DocumentMembers {
public:
    // `keep_addresses` false: every render finds every member by name, and nothing is kept.
    explicit DocumentMembers(Json::Value& doc, bool keep_addresses = true) : doc_(doc), keeping_(keep_addresses) {}
    DocumentMembers(const DocumentMembers&) = delete;
    DocumentMembers& operator=(const DocumentMembers&) = delete;

    // Before a render: replays the kept addresses when a whole render left them, else finds
    // members by name and keeps their addresses anew. `previous`, when the render replays:
    // the record the members hold the values of, so that rows it shares need no writing.
    // `proof`, when the render replays: each member is proven by it before it is written, and
    // the first that it does not prove gives the replay up (gave_up()): nothing more is
    // written, and the render is to be made again by name.
    void begin(const Pelmora_Data_t* previous = nullptr, const KeptMembers* proof = nullptr);
    bool gave_up() const { return gave_up_; }
    // After a render that ran to its end.
    void finish();
    // The kept addresses are no longer known to be members of the document: the next render
    // finds every member by name, and keeps their addresses anew.
    void forget() {
        complete_ = false;
        members_.clear();
        touched_.clear();
    }

    // True when members come from kept addresses, so their names need not be made.
    bool replaying() const { return replaying_; }
    // The member `name` of the document, or of its "AlertArray"; `name` is unused when
    // replaying. Null when replaying a write that a later one overwrites: it need not be made.
    Json::Value* member(const char* name) { return replaying_ ? next() : &keep(doc_[name]); }
    Json::Value* alert(const char* name) { return replaying_ ? next() : &keep(alerts()[name]); }

    // The bytes of `block` as the members hold them, or null when every row is to be written.
    const uint8_t* previous(const Block& block) const {
        return previous_ == nullptr ? nullptr : reinterpret_cast<const uint8_t*>(previous_) + block.record_offset;
    }
    // The next `writes` members keep their values.
    void skip(std::size_t writes);
    // The places (in written()) this render wrote at, when it was given the previous record.
    const std::vector<uint32_t>& touched() const { return touched_; }

    // The members a whole render wrote, in its order; a place whose write a later one
    // overwrites holds null.
    const std::vector<Json::Value*>& written() const { return members_; }
    bool complete() const { return complete_; }
    Json::Value& document() { return doc_; }

private:
    Json::Value* next();
    Json::Value& keep(Json::Value& member);
    Json::Value& alerts();

    Json::Value& doc_;
    bool keeping_;
    std::vector<Json::Value*> members_;
    std::vector<uint32_t> touched_;
    const Pelmora_Data_t* previous_ = nullptr;
    std::size_t next_ = 0;
    Json::Value* alerts_ = nullptr;
    bool complete_ = false;
    bool replaying_ = false;
    const KeptMembers* proof_ = nullptr;
    bool gave_up_ = false;
};

// Each non-null address of `members` with its place, sorted by address (then place).
using MemberPlaces = std::vector<std::pair<const Json::Value*, uint32_t>>;
void sort_by_address(const std::vector<Json::Value*>& members, MemberPlaces& places);

}  // namespace pelmora::signals
