// The 801 text of documents of one shape, written from kept pieces: what write_compact
// writes for such a document, at a fraction of its cost.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pelmora::signals {

// The text of documents of one shape, its keys escaped once: escaping some 370 Chinese keys
// is half the cost of writing the text anew, and the keys never change. A document's leaves
// are the members the render writes, given by address in the render's order (null for a place
// whose write a later one overwrites); everything between them (braces, commas, quoted keys)
// is the shape's.
class CompactShape {
public:
    using Leaves = std::vector<Json::Value*>;

    // The shape of `doc`; null when a member of doc that is no object is not among `leaves`.
    static std::shared_ptr<const CompactShape> learn(const Json::Value& doc, const Leaves& leaves);

    // True when `doc` has this shape with its leaves at `leaves`: the same keys, nested the
    // same way, each leaf at the same place of `leaves`. Costs an escape of every key.
    bool fits(const Json::Value& doc, const Leaves& leaves) const;

    // One document's text in this shape, and where each value lies in it: a value that changed
    // is put in its place without the rest being written again.
    class Text {
    public:
        const std::string& str() const { return text_; }

    private:
        friend class CompactShape;
        std::string text_;
        std::vector<uint32_t> value_at_;  // per piece: where its value begins in text_
        std::vector<uint32_t> changed_;   // scratch of update(): pieces, in text order
        std::string values_;              // scratch of update(): their new texts, one after another
        std::vector<uint32_t> value_end_;
    };

    // Replaces `text` with that of a document that fits this shape with its leaves at `leaves`:
    // what write_compact writes for it.
    void write(const Leaves& leaves, Text& text) const;

    // The most places update() takes; past that, write() costs about as much.
    static constexpr std::size_t kMostUpdated = 48;

    // Brings `text`, which write() (and update() since) made for the same leaves, up to date
    // after the leaves at the places `touched` were written: only their values are written and
    // the text between them moved. False when it cannot (too many places, or a place that is
    // no leaf of this shape); `text` is then left for write().
    bool update(const Leaves& leaves, const std::vector<uint32_t>& touched, Text& text) const;

private:
    struct Piece {
        uint32_t literal_end;  // the literal text before this leaf ends here
        uint32_t leaf;         // index into the leaves
    };
    static constexpr uint16_t kNoPiece = 0xFFFF;
    std::string literals_;
    std::vector<Piece> pieces_;            // literals_ past the last piece's end are the closing text
    std::vector<uint16_t> piece_of_leaf_;  // per place of the leaves: its piece, or kNoPiece
};

}  // namespace pelmora::signals
