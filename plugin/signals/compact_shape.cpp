#include "plugin/signals/compact_shape.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "plugin/signals/compact_text.h"
#include "plugin/signals/document_members.h"

namespace pelmora::signals {

namespace {

// Where each leaf stands in the render's order, by address.
class LeafPlaces {
public:
    explicit LeafPlaces(const CompactShape::Leaves& leaves) { sort_by_address(leaves, places_); }

    // -1 for a member that is no leaf.
    int64_t find(const Json::Value* member) const {
        const auto it = std::lower_bound(places_.begin(), places_.end(), std::make_pair(member, uint32_t{0}));
        return it != places_.end() && it->first == member ? int64_t{it->second} : -1;
    }

private:
    MemberPlaces places_;
};

// Walks the text of the object `value` in writing order: the text between two leaves piles up
// in `pending` and goes to `sink` with the leaf after it. False when a member that is no
// object is no leaf, or the sink says no.
using Sink = bool (*)(void* context, const std::string& literal, uint32_t leaf);
bool walk(const Json::Value& value, const LeafPlaces& places, std::string& pending, Sink sink, void* context) {
    pending.push_back('{');
    const auto first = value.begin();
    for (auto it = first, last = value.end(); it != last; ++it) {
        append_key(pending, it, it == first);
        const Json::Value& member = *it;
        const int64_t leaf = places.find(&member);
        if (leaf >= 0) {
            if (!sink(context, pending, static_cast<uint32_t>(leaf))) return false;
            pending.clear();
        } else if (!member.isObject() || !walk(member, places, pending, sink, context)) {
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
    auto keep = [](void* context, const std::string& literal, uint32_t leaf) {
        auto& learnt = *static_cast<CompactShape*>(context);
        learnt.literals_ += literal;
        learnt.pieces_.push_back({static_cast<uint32_t>(learnt.literals_.size()), leaf});
        return true;
    };
    if (!walk(doc, places, pending, keep, shape.get())) return nullptr;
    shape->literals_ += pending;
    shape->literals_.shrink_to_fit();
    shape->pieces_.shrink_to_fit();
    // update() finds a touched place's piece here; a shape of more pieces than the map can
    // name has none, and its texts are always written whole.
    shape->piece_of_leaf_ = std::vector<uint16_t>(leaves.size(), kNoPiece);
    if (shape->pieces_.size() < kNoPiece)
        for (std::size_t piece = 0; piece < shape->pieces_.size(); ++piece)
            shape->piece_of_leaf_[shape->pieces_[piece].leaf] = static_cast<uint16_t>(piece);
    return shape;
}

bool CompactShape::fits(const Json::Value& doc, const Leaves& leaves) const {
    if (!doc.isObject()) return false;
    const LeafPlaces places(leaves);
    std::string pending;
    struct Match {
        const CompactShape& shape;
        std::size_t piece;
        std::size_t begin;
    } match{*this, 0, 0};
    auto same = [](void* context, const std::string& literal, uint32_t leaf) {
        auto& m = *static_cast<Match*>(context);
        const auto& pieces = m.shape.pieces_;
        if (m.piece == pieces.size() || pieces[m.piece].leaf != leaf ||
            pieces[m.piece].literal_end - m.begin != literal.size() ||
            m.shape.literals_.compare(m.begin, literal.size(), literal) != 0)
            return false;
        m.begin = pieces[m.piece++].literal_end;
        return true;
    };
    return walk(doc, places, pending, same, &match) && match.piece == pieces_.size() &&
           literals_.size() - match.begin == pending.size() &&
           literals_.compare(match.begin, pending.size(), pending) == 0;
}

void CompactShape::write(const Leaves& leaves, Text& text) const {
    std::string& out = text.text_;
    out.clear();
    text.value_at_.resize(pieces_.size());
    const char* literals = literals_.data();
    std::size_t begin = 0;
    for (std::size_t piece = 0; piece < pieces_.size(); ++piece) {
        out.append(literals + begin, pieces_[piece].literal_end - begin);
        begin = pieces_[piece].literal_end;
        text.value_at_[piece] = static_cast<uint32_t>(out.size());
        append_value(out, *leaves[pieces_[piece].leaf]);
    }
    out.append(literals + begin, literals_.size() - begin);
    out.push_back('\n');
    // Room for the values to grow, so that update() need not allocate.
    out.reserve(out.size() + 256);
    text.changed_.reserve(kMostUpdated);
    text.value_end_.reserve(kMostUpdated);
}

bool CompactShape::update(const Leaves& leaves, const std::vector<uint32_t>& touched, Text& text) const {
    if (touched.size() > kMostUpdated || text.value_at_.size() != pieces_.size()) return false;
    // The touched pieces in text order, each once.
    std::vector<uint32_t>& changed = text.changed_;
    changed.clear();
    for (const uint32_t place : touched) {
        const uint16_t piece = place < piece_of_leaf_.size() ? piece_of_leaf_[place] : kNoPiece;
        if (piece == kNoPiece) return false;
        auto at = changed.end();
        while (at != changed.begin() && *(at - 1) > piece) --at;
        if (at == changed.begin() || *(at - 1) != piece) changed.insert(at, piece);
    }
    if (changed.empty()) return true;

    // Their new values, one after another.
    std::string& values = text.values_;
    values.clear();
    text.value_end_.clear();
    for (const uint32_t piece : changed) {
        append_value(values, *leaves[pieces_[piece].leaf]);
        text.value_end_.push_back(static_cast<uint32_t>(values.size()));
    }

    // Between the j-th value and the next lies text that moves by shift[j]: what the values up
    // to the j-th grew by.
    std::string& str = text.text_;
    std::vector<uint32_t>& value_at = text.value_at_;
    const std::size_t count = changed.size();
    const std::size_t old_size = str.size();
    const std::size_t last_piece = pieces_.size() - 1;
    std::size_t old_end[kMostUpdated];
    int64_t shift[kMostUpdated];
    int64_t grown = 0;
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t piece = changed[j];
        old_end[j] = piece < last_piece
                         ? value_at[piece + 1] - (pieces_[piece + 1].literal_end - pieces_[piece].literal_end)
                         : old_size - 1 - (literals_.size() - pieces_[piece].literal_end);
        const std::size_t new_size = text.value_end_[j] - (j > 0 ? text.value_end_[j - 1] : 0);
        grown += static_cast<int64_t>(new_size) - static_cast<int64_t>(old_end[j] - value_at[piece]);
        shift[j] = grown;
    }
    auto segment_end = [&](std::size_t j) { return j + 1 < count ? std::size_t{value_at[changed[j + 1]]} : old_size; };
    if (grown > 0) str.resize(old_size + static_cast<std::size_t>(grown));
    char* s = &str[0];
    // Text moving right goes first from the right, text moving left then from the left: no
    // piece is written over before it has moved.
    for (std::size_t j = count; j-- > 0;)
        if (shift[j] > 0) std::memmove(s + old_end[j] + shift[j], s + old_end[j], segment_end(j) - old_end[j]);
    for (std::size_t j = 0; j < count; ++j)
        if (shift[j] < 0) std::memmove(s + old_end[j] + shift[j], s + old_end[j], segment_end(j) - old_end[j]);
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t begin = j > 0 ? text.value_end_[j - 1] : 0;
        std::memcpy(s + value_at[changed[j]] + (j > 0 ? shift[j - 1] : 0), values.data() + begin,
                    text.value_end_[j] - begin);
    }
    if (grown < 0) str.resize(old_size - static_cast<std::size_t>(-grown));
    for (std::size_t j = 0; j < count; ++j) {
        if (shift[j] == 0) continue;
        const std::size_t through = j + 1 < count ? changed[j + 1] : last_piece;
        for (std::size_t piece = changed[j] + 1; piece <= through; ++piece)
            value_at[piece] = static_cast<uint32_t>(value_at[piece] + shift[j]);
    }
    return true;
}

}  // namespace pelmora::signals
