// The 801 text of a document whose members keep their places, written from the text before
// it: what write_compact writes for such a document, at a fraction of its cost.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pelmora::signals {

// Where a document's values lie in its text. A document's leaves are the members the render
// writes, given by address in the render's order (null for a place whose write a later one
// overwrites); everything between them (braces, commas, quoted keys) is literal text that
// never changes while the document keeps its members. Escaping some 370 Chinese keys is half
// the cost of writing a text, so it is done once, when the shape is learnt: later texts take
// their literals from the text before them, which holds every one, and only the values are
// written anew. The shape itself keeps no text, only where each literal ends.
class CompactShape {
public:
    using Leaves = std::vector<Json::Value*>;

    // A value as it stood when its text was written: its kind and its bytes. Arrays, objects
    // and texts too long to keep never match, so their texts are always written anew.
    struct ValueMark {
        uint8_t type = 0xFF;
        uint8_t size = 0;
        char bytes[14] = {};
        bool operator==(const ValueMark& other) const;
    };
    static ValueMark mark_of(const Json::Value& value);
    // mark_of(value) == mark, without making the mark.
    static bool matches(const Json::Value& value, const ValueMark& mark);

    // One document's text in this shape, and where each value lies in it.
    class Text {
    public:
        const std::string& str() const { return text_; }

    private:
        friend class CompactShape;
        std::string text_;
        std::vector<uint32_t> value_at_;  // per piece: where its value begins in text_
        bool whole_ = false;              // text_ and value_at_ are a whole text of the shape
        std::vector<uint32_t> changed_;   // scratch of update(): pieces, in text order
        std::string values_;              // scratch of update(): their new texts, one after another
        std::vector<uint32_t> value_end_;
        // Per piece, the value its text was written from, once the text is refreshed (see
        // refresh()); empty until then.
        std::vector<ValueMark> marks_;
    };

    // Learns the shape of `doc` and writes its text into `text`: what write_compact writes for
    // it. False, with the shape and the text left empty, when a member of doc that is no object
    // is not among `leaves` (the text is then the writer's to write).
    bool learn(const Json::Value& doc, const Leaves& leaves, Text& text);

    // Rewrites `text`, a whole text of this shape with the same leaves, with every leaf's
    // value as it stands. False when `text` is not whole (a write or an update of it was cut
    // short): it is then to be learnt again.
    bool write(const Leaves& leaves, Text& text) const;

    // The most places update() takes; past that, write() costs about as much.
    static constexpr std::size_t kMostUpdated = 48;

    // Brings `text`, a whole text of this shape, up to date after the leaves at the places
    // `touched` were written: only their values are written and the text between them moved.
    // False when it cannot (too many places, or a place that is no leaf of this shape); `text`
    // is then left for write().
    bool update(const Leaves& leaves, const std::vector<uint32_t>& touched, Text& text) const;

    // Brings `text`, a whole text of this shape with the same leaves, up to date with values
    // that anyone may have changed since it was written (the document was handed out): each
    // leaf is compared with the value its text was written from, and only those that differ
    // are written. The first refresh writes every value. False as write().
    bool refresh(const Leaves& leaves, Text& text) const;
    // Notes that `text`, just learnt or written, holds every leaf's value as it stands.
    void mark(const Leaves& leaves, Text& text) const;

private:
    struct Piece {
        uint32_t literal_end;  // the literals up to the one before this leaf, in bytes
        uint32_t leaf;         // index into the leaves
    };
    static constexpr uint16_t kNoPiece = 0xFFFF;
    // Bytes of the literal text before piece `piece`'s value; pieces_.size(): the closing one.
    std::size_t literal_size(std::size_t piece) const;
    // update() once the pieces to write are in text.changed_, in text order, each once.
    void update_changed(const Leaves& leaves, Text& text) const;

    std::vector<Piece> pieces_;
    uint32_t literals_size_ = 0;           // every literal, the closing one included
    std::vector<uint16_t> piece_of_leaf_;  // per place of the leaves: its piece, or kNoPiece
};

}  // namespace pelmora::signals
