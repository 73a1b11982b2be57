// Proof that the member addresses a render kept are still members of a document that someone
// else may have changed since: the document handed out through 803.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pelmora::signals {

// The render's members as the document holds them: in the order of its objects' members
// (sorted by key), each with its key and the objects it lies in. A check walks the document's
// members beside them once, matching address and key as they come: a walk of the objects'
// members, not a search per name. Members of the document that are not the render's are
// passed over; one of the render's that is gone, or no longer at its address under its key
// and in its object, fails the check.
class KeptMembers {
public:
    // Learns where `members` (the addresses a whole render wrote, null for places it wrote
    // over) lie in `doc`. False, with nothing kept, when one of them is not a member of doc or
    // of an object within it. `extras`: doc holds members besides the render's.
    bool learn(const Json::Value& doc, const std::vector<Json::Value*>& members, bool& extras);
    void clear();
    bool learnt() const { return !entries_.empty(); }

    // True when every member learnt is still a member of `doc` at its address, under its key,
    // in the same objects; `extras` then says whether doc holds other members too.
    bool check(const Json::Value& doc, bool& extras);

    // True when `member`, which a whole render wrote at `place`, is still the member of doc
    // under its key, in its object: a search by key in each object on the way, for a render
    // that writes only a few members.
    bool proves(const Json::Value& doc, uint32_t place, const Json::Value* member) const;

    // How many members the document held when it was last learnt or checked: another count
    // means members were added or removed since.
    Json::ArrayIndex members_seen() const { return members_seen_; }

private:
    enum Kind : uint16_t { kLeaf, kOpen, kClose };
    static constexpr uint16_t kNone = 0xFFFF;
    struct Entry {
        const Json::Value* address;
        uint32_t key_at;  // in keys_
        uint16_t key_size;
        Kind kind;
        uint16_t parent;  // the kOpen entry of the object it lies in; kNone: the document
    };
    bool learn_all(const Json::Value& doc, const std::vector<Json::Value*>& members, bool& extras);
    bool learn_object(const Json::Value& object, const void* places, uint16_t parent, bool& extras);
    bool check_object(const Json::Value& object, std::size_t& at, bool& extras) const;
    const Json::Value* find(const Json::Value& doc, uint16_t entry) const;

    std::vector<Entry> entries_;  // in walking order; an object's members between its kOpen and kClose
    std::string keys_;
    std::vector<uint16_t> entry_of_place_;  // per place of the render's members, or kNone
    Json::ArrayIndex members_seen_ = 0;
};

}  // namespace pelmora::signals
