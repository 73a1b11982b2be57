#include "plugin/signals/document_members.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace pelmora::signals {

void DocumentMembers::begin() {
    next_ = 0;
    alerts_ = nullptr;
    replaying_ = complete_;
    if (!replaying_) members_.clear();
}

void DocumentMembers::finish() {
    if (!keeping_) return;
    // A render that wrote other members than the last one leaves nothing to replay.
    if (replaying_) {
        complete_ = next_ == members_.size();
        return;
    }
    // Names written twice end with the second value: replays skip the first write, and with
    // it two text copies per such name and render.
    std::vector<std::pair<const Json::Value*, std::size_t>> order;
    order.reserve(members_.size());
    for (std::size_t i = 0; i < members_.size(); ++i) order.emplace_back(members_[i], i);
    std::sort(order.begin(), order.end());
    overwritten_.assign(members_.size(), false);
    for (std::size_t i = 0; i + 1 < order.size(); ++i)
        if (order[i].first == order[i + 1].first) overwritten_[order[i].second] = true;
    complete_ = true;
}

Json::Value* DocumentMembers::next() {
    if (next_ == members_.size()) {
        complete_ = false;
        throw std::logic_error("the document render wrote more members than the one it replays");
    }
    const std::size_t i = next_++;
    return overwritten_[i] ? nullptr : members_[i];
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
