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

// Room for the values to grow, so that update() need not allocate.
constexpr std::size_t kRoom = 256;

bool CompactShape::learn(const Json::Value& doc, const Leaves& leaves, Text& text) {
    pieces_.clear();
    piece_of_leaf_.clear();
    literals_size_ = 0;
    text.whole_ = false;
    text.text_.clear();
    text.value_at_.clear();
    text.marks_.clear();
    if (!doc.isObject()) return false;
    const LeafPlaces places(leaves);
    std::string pending;
    struct Learning {
        CompactShape& shape;
        Text& text;
        const Leaves& leaves;
    } learning{*this, text, leaves};
    auto keep = [](void* context, const std::string& literal, uint32_t leaf) {
        auto& l = *static_cast<Learning*>(context);
        l.text.text_ += literal;
        l.shape.literals_size_ += static_cast<uint32_t>(literal.size());
        l.shape.pieces_.push_back({l.shape.literals_size_, leaf});
        l.text.value_at_.push_back(static_cast<uint32_t>(l.text.text_.size()));
        append_value(l.text.text_, *l.leaves[leaf]);
        return true;
    };
    if (!walk(doc, places, pending, keep, &learning)) {
        pieces_.clear();
        literals_size_ = 0;
        text = Text();
        return false;
    }
    literals_size_ += static_cast<uint32_t>(pending.size());
    text.text_ += pending;
    text.text_.push_back('\n');
    // The text grew by doubling: it is kept at its size and the room to grow.
    std::string exact;
    exact.reserve(text.text_.size() + kRoom);
    exact = text.text_;
    text.text_.swap(exact);
    text.value_at_.shrink_to_fit();
    text.changed_.reserve(kMostUpdated);
    text.value_end_.reserve(kMostUpdated);
    pieces_.shrink_to_fit();
    // update() finds a touched place's piece here; a shape of more pieces than the map can
    // name has none, and its texts are always written whole.
    piece_of_leaf_.assign(leaves.size(), kNoPiece);
    if (pieces_.size() < kNoPiece)
        for (std::size_t piece = 0; piece < pieces_.size(); ++piece)
            piece_of_leaf_[pieces_[piece].leaf] = static_cast<uint16_t>(piece);
    text.whole_ = true;
    return true;
}

std::size_t CompactShape::literal_size(std::size_t piece) const {
    const uint32_t before = piece > 0 ? pieces_[piece - 1].literal_end : 0;
    return (piece < pieces_.size() ? pieces_[piece].literal_end : literals_size_) - before;
}

bool CompactShape::write(const Leaves& leaves, Text& text) const {
    if (!text.whole_ || text.value_at_.size() != pieces_.size()) return false;
    text.marks_.clear();
    // The values first, so that the new text is made at its size.
    std::string values;
    std::vector<uint32_t> value_end(pieces_.size());
    for (std::size_t piece = 0; piece < pieces_.size(); ++piece) {
        append_value(values, *leaves[pieces_[piece].leaf]);
        value_end[piece] = static_cast<uint32_t>(values.size());
    }
    std::string fresh;
    fresh.reserve(literals_size_ + values.size() + 1 + kRoom);
    // Each literal is taken from the old text, just before the old place of its value.
    const std::string& old = text.text_;
    std::vector<uint32_t>& value_at = text.value_at_;
    text.whole_ = false;
    for (std::size_t piece = 0; piece < pieces_.size(); ++piece) {
        const std::size_t literal = literal_size(piece);
        fresh.append(old, value_at[piece] - literal, literal);
        value_at[piece] = static_cast<uint32_t>(fresh.size());
        const uint32_t begin = piece > 0 ? value_end[piece - 1] : 0;
        fresh.append(values, begin, value_end[piece] - begin);
    }
    const std::size_t closing = literal_size(pieces_.size());
    fresh.append(old, old.size() - 1 - closing, closing);
    fresh.push_back('\n');
    text.text_.swap(fresh);
    text.whole_ = true;
    return true;
}

bool CompactShape::update(const Leaves& leaves, const std::vector<uint32_t>& touched, Text& text) const {
    if (touched.size() > kMostUpdated || !text.whole_ || text.value_at_.size() != pieces_.size()) return false;
    text.marks_.clear();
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
    update_changed(leaves, text);
    return true;
}

void CompactShape::update_changed(const Leaves& leaves, Text& text) const {
    const std::vector<uint32_t>& changed = text.changed_;
    // Their new values, one after another. Until the text is whole again, nothing in it holds.
    text.whole_ = false;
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
        // The literal after this value (the closing one after the last) ends where the next
        // value begins, or before the text's newline.
        old_end[j] = (piece < last_piece ? value_at[piece + 1] : old_size - 1) - literal_size(piece + 1);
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
    text.whole_ = true;
}

bool CompactShape::ValueMark::operator==(const ValueMark& other) const {
    return type != 0xFF && type == other.type && size == other.size && std::memcmp(bytes, other.bytes, size) == 0;
}

CompactShape::ValueMark CompactShape::mark_of(const Json::Value& value) {
    ValueMark mark;
    switch (value.type()) {
    case Json::nullValue: mark.type = Json::nullValue; break;
    case Json::intValue: {
        const Json::LargestInt integer = value.asLargestInt();
        mark.size = sizeof integer;
        std::memcpy(mark.bytes, &integer, sizeof integer);
        mark.type = Json::intValue;
        break;
    }
    case Json::uintValue: {
        const Json::LargestUInt integer = value.asLargestUInt();
        mark.size = sizeof integer;
        std::memcpy(mark.bytes, &integer, sizeof integer);
        mark.type = Json::uintValue;
        break;
    }
    case Json::realValue: {
        const double real = value.asDouble();
        mark.size = sizeof real;
        std::memcpy(mark.bytes, &real, sizeof real);
        mark.type = Json::realValue;
        break;
    }
    case Json::booleanValue:
        mark.size = 1;
        mark.bytes[0] = value.asBool() ? 1 : 0;
        mark.type = Json::booleanValue;
        break;
    case Json::stringValue: {
        const char* begin = nullptr;
        const char* end = nullptr;
        if (!value.getString(&begin, &end)) begin = end = nullptr;
        const auto size = static_cast<std::size_t>(end - begin);
        if (size > sizeof mark.bytes) break;
        mark.size = static_cast<uint8_t>(size);
        if (size > 0) std::memcpy(mark.bytes, begin, size);
        mark.type = Json::stringValue;
        break;
    }
    case Json::arrayValue:
    case Json::objectValue: break;
    }
    return mark;
}

bool CompactShape::matches(const Json::Value& value, const ValueMark& mark) {
    if (mark.type == 0xFF || value.type() != mark.type) return false;
    switch (value.type()) {
    case Json::nullValue: return true;
    case Json::realValue: {
        // To the bit: -0.0 and 0.0 have texts of their own.
        const double real = value.asDouble();
        uint64_t bits = 0;
        uint64_t marked = 0;
        std::memcpy(&bits, &real, sizeof bits);
        std::memcpy(&marked, mark.bytes, sizeof marked);
        return bits == marked;
    }
    case Json::booleanValue: return mark.bytes[0] == (value.asBool() ? 1 : 0);
    case Json::stringValue: {
        const char* begin = nullptr;
        const char* end = nullptr;
        if (!value.getString(&begin, &end)) begin = end = nullptr;
        return static_cast<std::size_t>(end - begin) == mark.size &&
               (mark.size == 0 || std::memcmp(begin, mark.bytes, mark.size) == 0);
    }
    case Json::intValue:
    case Json::uintValue:
    case Json::arrayValue:
    case Json::objectValue: break;
    }
    return mark_of(value) == mark;
}

void CompactShape::mark(const Leaves& leaves, Text& text) const {
    text.marks_.resize(pieces_.size());
    for (std::size_t piece = 0; piece < pieces_.size(); ++piece)
        text.marks_[piece] = mark_of(*leaves[pieces_[piece].leaf]);
}

bool CompactShape::refresh(const Leaves& leaves, Text& text) const {
    if (!text.whole_ || text.value_at_.size() != pieces_.size()) return false;
    if (text.marks_.size() != pieces_.size()) {
        // Nothing says what the text's values were written from: all are written.
        if (!write(leaves, text)) return false;
        mark(leaves, text);
        return true;
    }
    std::vector<uint32_t>& changed = text.changed_;
    changed.clear();
    for (std::size_t piece = 0; piece < pieces_.size(); ++piece) {
        if (matches(*leaves[pieces_[piece].leaf], text.marks_[piece])) continue;
        if (changed.size() == kMostUpdated) {
            // So many that a whole write costs about as much.
            text.marks_.clear();
            if (!write(leaves, text)) return false;
            mark(leaves, text);
            return true;
        }
        changed.push_back(static_cast<uint32_t>(piece));
    }
    if (changed.empty()) return true;
    // Until they are written, the marks say nothing of the text.
    std::vector<ValueMark> marks;
    marks.swap(text.marks_);
    update_changed(leaves, text);
    for (const uint32_t piece : changed) marks[piece] = mark_of(*leaves[pieces_[piece].leaf]);
    marks.swap(text.marks_);
    return true;
}

}  // namespace pelmora::signals
