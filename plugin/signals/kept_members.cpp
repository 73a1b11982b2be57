#include "plugin/signals/kept_members.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "plugin/signals/document_members.h"

namespace pelmora::signals {

void KeptMembers::clear() {
    entries_.clear();
    entries_.shrink_to_fit();
    keys_.clear();
    keys_.shrink_to_fit();
    entry_of_place_.clear();
    entry_of_place_.shrink_to_fit();
    members_seen_ = 0;
}

bool KeptMembers::learn(const Json::Value& doc, const std::vector<Json::Value*>& members, bool& extras) {
    // Half learnt is not learnt: an allocation that fails on the way leaves nothing kept, so no
    // entry is left pointing past the keys or without the one that closes its object.
    try {
        return learn_all(doc, members, extras);
    } catch (...) {
        clear();
        throw;
    }
}

bool KeptMembers::learn_all(const Json::Value& doc, const std::vector<Json::Value*>& members, bool& extras) {
    clear();
    extras = false;
    if (!doc.isObject() || members.size() >= kNone) return false;
    MemberPlaces places;
    sort_by_address(members, places);
    entries_.reserve(places.size() + 4);
    entry_of_place_.assign(members.size(), kNone);
    std::size_t found = 0;
    if (learn_object(doc, &places, kNone, extras) && entries_.size() < kNone) {
        // Each of the render's members is met once: its place learns its entry.
        for (std::size_t entry = 0; entry < entries_.size(); ++entry) {
            if (entries_[entry].kind != kLeaf) continue;
            auto it =
                std::lower_bound(places.begin(), places.end(), std::make_pair(entries_[entry].address, uint32_t{0}));
            for (; it != places.end() && it->first == entries_[entry].address; ++it, ++found)
                entry_of_place_[it->second] = static_cast<uint16_t>(entry);
        }
    }
    if (found != places.size()) {
        clear();
        return false;
    }
    entries_.push_back({nullptr, 0, 0, kClose, kNone});
    entries_.shrink_to_fit();
    keys_.shrink_to_fit();
    members_seen_ = doc.size();
    return true;
}

bool KeptMembers::learn_object(const Json::Value& object, const void* places, uint16_t parent, bool& extras) {
    const auto& kept = *static_cast<const MemberPlaces*>(places);
    for (auto it = object.begin(), last = object.end(); it != last; ++it) {
        const Json::Value& member = *it;
        const auto at = std::lower_bound(kept.begin(), kept.end(), std::make_pair(&member, uint32_t{0}));
        const bool leaf = at != kept.end() && at->first == &member;
        if (!leaf && !member.isObject()) {
            extras = true;
            continue;
        }
        const char* end = nullptr;
        const char* key = it.memberName(&end);
        const auto key_size = static_cast<std::size_t>(end - key);
        if (key_size > UINT16_MAX || entries_.size() >= kNone) return false;
        const std::size_t open = entries_.size();
        entries_.push_back({&member, static_cast<uint32_t>(keys_.size()), static_cast<uint16_t>(key_size),
                            leaf ? kLeaf : kOpen, parent});
        keys_.append(key, key_size);
        if (leaf) continue;
        if (!learn_object(member, places, static_cast<uint16_t>(open), extras)) return false;
        if (entries_.size() == open + 1) {
            // None of the render's members within: the object is the controller's.
            keys_.resize(entries_[open].key_at);
            entries_.pop_back();
            extras = true;
        } else {
            entries_.push_back({nullptr, 0, 0, kClose, kNone});
        }
    }
    return true;
}

bool KeptMembers::check(const Json::Value& doc, bool& extras) {
    extras = false;
    std::size_t at = 0;
    if (!learnt() || !doc.isObject() || !check_object(doc, at, extras) || at != entries_.size()) return false;
    members_seen_ = doc.size();
    return true;
}

bool KeptMembers::check_object(const Json::Value& object, std::size_t& at, bool& extras) const {
    for (auto it = object.begin(), last = object.end(); it != last; ++it) {
        const Json::Value& member = *it;
        const Entry& entry = entries_[at];
        if (entry.address != &member) {
            extras = true;  // the controller's, or one of the render's at a new address: see below
            continue;
        }
        const char* end = nullptr;
        const char* key = it.memberName(&end);
        if (static_cast<std::size_t>(end - key) != entry.key_size ||
            std::memcmp(key, keys_.data() + entry.key_at, entry.key_size) != 0)
            return false;
        ++at;
        if (entry.kind == kOpen && (!member.isObject() || !check_object(member, at, extras))) return false;
    }
    // Every member learnt within this object was met, in order: the next entry closes it. One
    // that was removed, or is at another address now, leaves its entry unmet.
    if (entries_[at].kind != kClose) return false;
    ++at;
    return true;
}

const Json::Value* KeptMembers::find(const Json::Value& doc, uint16_t entry) const {
    const Entry& e = entries_[entry];
    const Json::Value* object = e.parent == kNone ? &doc : find(doc, e.parent);
    if (object == nullptr || !object->isObject() || (e.parent != kNone && object != entries_[e.parent].address))
        return nullptr;
    const char* key = keys_.data() + e.key_at;
    return object->find(key, key + e.key_size);
}

bool KeptMembers::proves(const Json::Value& doc, uint32_t place, const Json::Value* member) const {
    if (place >= entry_of_place_.size() || entry_of_place_[place] == kNone) return false;
    return find(doc, entry_of_place_[place]) == member;
}

}  // namespace pelmora::signals
