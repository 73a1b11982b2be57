#include "plugin/signals/document_members.h"

#include <stdexcept>
#include <utility>

namespace pelmora::signals {

// A Shell sort: a few hundred places, sorted once per whole render, and a tenth of std::sort's
// code in the controller's flash.
void sort_by_address(const std::vector<Json::Value*>& members, MemberPlaces& places) {
    places.clear();
    places.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i)
        if (members[i] != nullptr) places.emplace_back(members[i], static_cast<uint32_t>(i));
    static constexpr std::size_t kGaps[] = {701, 301, 132, 57, 23, 10, 4, 1};
    for (const std::size_t gap : kGaps) {
        for (std::size_t i = gap; i < places.size(); ++i) {
            const auto place = places[i];
            std::size_t j = i;
            for (; j >= gap && place < places[j - gap]; j -= gap) places[j] = places[j - gap];
            places[j] = place;
        }
    }
}

void DocumentMembers::begin(const Pelmora_Data_t* previous, const KeptMembers* proof) {
    next_ = 0;
    alerts_ = nullptr;
    replaying_ = complete_;
    previous_ = replaying_ ? previous : nullptr;
    proof_ = replaying_ ? proof : nullptr;
    gave_up_ = false;
    touched_.clear();
    if (!replaying_) members_.clear();
}

void DocumentMembers::finish() {
    previous_ = nullptr;
    proof_ = nullptr;
    if (!keeping_) return;
    // A render that wrote other members than the last one leaves nothing to replay.
    if (replaying_) {
        complete_ = next_ == members_.size();
        return;
    }
    // Names written twice end with the second value: replays skip the first write, and with
    // it two text copies per such name and render.
    MemberPlaces places;
    sort_by_address(members_, places);
    for (std::size_t i = 0; i + 1 < places.size(); ++i)
        if (places[i].first == places[i + 1].first) members_[places[i].second] = nullptr;
    members_.shrink_to_fit();  // kept for as long as the document keeps its members
    touched_.reserve(members_.size());
    complete_ = true;
}

void DocumentMembers::skip(std::size_t writes) {
    if (members_.size() - next_ < writes) {
        complete_ = false;
        throw std::logic_error("the document render wrote more members than the one it replays");
    }
    next_ += writes;
}

Json::Value* DocumentMembers::next() {
    if (next_ == members_.size()) {
        complete_ = false;
        throw std::logic_error("the document render wrote more members than the one it replays");
    }
    const std::size_t i = next_++;
    Json::Value* member = members_[i];
    if (member == nullptr || gave_up_) return nullptr;
    if (proof_ != nullptr && !proof_->proves(doc_, static_cast<uint32_t>(i), member)) {
        gave_up_ = true;
        return nullptr;
    }
    if (previous_ != nullptr) touched_.push_back(static_cast<uint32_t>(i));
    return member;
}

Json::Value& DocumentMembers::keep(Json::Value& member) {
    if (keeping_) members_.push_back(&member);
    return member;
}

Json::Value& DocumentMembers::alerts() {
    if (alerts_ == nullptr) alerts_ = &doc_["AlertArray"];
    return *alerts_;
}

}  // namespace pelmora::signals
