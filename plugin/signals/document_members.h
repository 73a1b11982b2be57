// Where a render's writes land in the document: found by name, or replayed from the
// addresses a whole render found.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <vector>

namespace pelmora::signals {

// Where a render's writes land. Finding a member by name in a map of some 260 members is half
// of a render's cost, and members do not move while the document keeps its shape: a whole
// render found by name keeps every member's address in the order it wrote them, and later
// renders, which write the same members in the same order, go straight to those addresses.
class DocumentMembers {
public:
    // `keep_addresses` false: every render finds every member by name, and nothing is kept.
    explicit DocumentMembers(Json::Value& doc, bool keep_addresses = true) : doc_(doc), keeping_(keep_addresses) {}
    DocumentMembers(const DocumentMembers&) = delete;
    DocumentMembers& operator=(const DocumentMembers&) = delete;

    // Before a render: replays the kept addresses when a whole render left them, else finds
    // members by name and keeps their addresses anew.
    void begin();
    // After a render that ran to its end.
    void finish();
    // The document was handed out and may change at any moment: from now on every render
    // finds every member by name, and no address is kept.
    void stop_keeping() {
        keeping_ = false;
        complete_ = false;
        members_.clear();
        overwritten_.clear();
    }

    // True when members come from kept addresses, so their names need not be made.
    bool replaying() const { return replaying_; }
    // The member `name` of the document, or of its "AlertArray"; `name` is unused when
    // replaying. Null when replaying a write that a later one overwrites: it need not be made.
    Json::Value* member(const char* name) { return replaying_ ? next() : &keep(doc_[name]); }
    Json::Value* alert(const char* name) { return replaying_ ? next() : &keep(alerts()[name]); }

    // The members a whole render wrote, in its order; one address may appear twice.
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
    std::vector<bool> overwritten_;  // by a later write of the same render
    std::size_t next_ = 0;
    Json::Value* alerts_ = nullptr;
    bool complete_ = false;
    bool replaying_ = false;
};

}  // namespace pelmora::signals
