#include "plugin/signals/compact_shape.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "plugin/signals/compact_text.h"

namespace pelmora::signals {

namespace {

// Where each leaf stands in the render's order, by address; a member written twice stands
// at its first place.
class LeafPlaces {
public:
    explicit LeafPlaces(const CompactShape::Leaves& leaves) {
        places_.reserve(leaves.size());
        for (std::size_t i = 0; i < leaves.size(); ++i) places_.emplace_back(leaves[i], static_cast<uint32_t>(i));
        std::sort(places_.begin(), places_.end());
    }

    // -1 for a member that is no leaf.
    int64_t find(const Json::Value* member) const {
        const auto it = std::lower_bound(places_.begin(), places_.end(), std::make_pair(member, uint32_t{0}));
        return it != places_.end() && it->first == member ? int64_t{it->second} : -1;
    }

private:
    std::vector<std::pair<const Json::Value*, uint32_t>> places_;
};

// Walks the text of the object `value` in writing order: the text between two leaves piles up
// in `pending` and goes to `sink` with the leaf after it. False when a member that is no
// object is no leaf, or the sink says no.
template <typename Sink>
bool walk(const Json::Value& value, const LeafPlaces& places, std::string& pending, Sink& sink) {
    pending.push_back('{');
    const auto first = value.begin();
    for (auto it = first, last = value.end(); it != last; ++it) {
        append_key(pending, it, it == first);
        const Json::Value& member = *it;
        const int64_t leaf = places.find(&member);
        if (leaf >= 0) {
            if (!sink(pending, static_cast<uint32_t>(leaf), member)) return false;
            pending.clear();
        } else if (!member.isObject() || !walk(member, places, pending, sink)) {
            return false;
        }
    }
    pending.push_back('}');
    return true;
}

}  // namespace

std::shared_ptr<const CompactShape> CompactShape::learn(const Json::Value& doc, const Leaves& leaves) {
    if (!doc.isObject()) return nullptr;
    auto shape = std::make_shared<CompactShape>();
    const LeafPlaces places(leaves);
    std::string pending;
    auto keep = [&](const std::string& literal, uint32_t leaf, const Json::Value& member) {
        shape->literals_ += literal;
        const int32_t number = member.type() == Json::realValue ? static_cast<int32_t>(shape->number_count_++) : -1;
        shape->pieces_.push_back({static_cast<uint32_t>(shape->literals_.size()), leaf, number});
        return true;
    };
    if (!walk(doc, places, pending, keep)) return nullptr;
    shape->literals_ += pending;
    shape->literals_.shrink_to_fit();
    shape->pieces_.shrink_to_fit();
    return shape;
}

bool CompactShape::fits(const Json::Value& doc, const Leaves& leaves) const {
    if (!doc.isObject()) return false;
    const LeafPlaces places(leaves);
    std::string pending;
    std::size_t piece = 0;
    std::size_t begin = 0;
    auto same = [&](const std::string& literal, uint32_t leaf, const Json::Value&) {
        if (piece == pieces_.size() || pieces_[piece].leaf != leaf ||
            pieces_[piece].literal_end - begin != literal.size() ||
            literals_.compare(begin, literal.size(), literal) != 0)
            return false;
        begin = pieces_[piece++].literal_end;
        return true;
    };
    return walk(doc, places, pending, same) && piece == pieces_.size() && literals_.size() - begin == pending.size() &&
           literals_.compare(begin, pending.size(), pending) == 0;
}

void CompactShape::write(const Leaves& leaves, Numbers& numbers, std::string& out) const {
    if (numbers.texts_.size() != number_count_) numbers.texts_.assign(number_count_, {});
    out.clear();
    const char* literals = literals_.data();
    std::size_t begin = 0;
    for (const Piece& piece : pieces_) {
        out.append(literals + begin, piece.literal_end - begin);
        begin = piece.literal_end;
        const Json::Value& value = *leaves[piece.leaf];
        if (piece.number < 0 || value.type() != Json::realValue) {
            append_value(out, value);
            continue;
        }
        // Same bits, same text: 0.0 and -0.0 are told apart.
        Numbers::Text& cached = numbers.texts_[static_cast<std::size_t>(piece.number)];
        const double real = value.asDouble();
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): the bits are what is compared
        if (cached.size == 0 || std::memcmp(&cached.value, &real, sizeof real) != 0) {
            cached.value = real;
            cached.size = static_cast<uint8_t>(format_real(cached.text, real));
        }
        out.append(cached.text, cached.size);
    }
    out.append(literals + begin, literals_.size() - begin);
    out.push_back('\n');
}

}  // namespace pelmora::signals
