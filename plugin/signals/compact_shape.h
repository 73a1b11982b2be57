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
// are the members the render writes, given by address in the render's order; everything
// between them (braces, commas, quoted keys) is the shape's.
class CompactShape {
public:
    using Leaves = std::vector<Json::Value*>;

    // The shape of `doc`; null when a member of doc that is no object is not among `leaves`.
    static std::shared_ptr<const CompactShape> learn(const Json::Value& doc, const Leaves& leaves);

    // True when `doc` has this shape with its leaves at `leaves`: the same keys, nested the
    // same way, each leaf at the same place of `leaves`. Costs an escape of every key.
    bool fits(const Json::Value& doc, const Leaves& leaves) const;

    // The last text of each number leaf: to_chars with 17 digits is the dearest part of a
    // text, and most numbers stay as they were from one cycle to the next.
    class Numbers {
    private:
        friend class CompactShape;
        struct Text {
            double value;
            uint8_t size = 0;  // 0: none yet
            char text[31];
        };
        std::vector<Text> texts_;
    };

    // Replaces `out` with the text of a document that fits this shape with its leaves at
    // `leaves`: what write_compact writes for it.
    void write(const Leaves& leaves, Numbers& numbers, std::string& out) const;

private:
    struct Piece {
        uint32_t literal_end;  // the literal text before this leaf ends here
        uint32_t leaf;         // index into the leaves
        int32_t number;        // index into Numbers, or -1 for a leaf that was no number
    };
    std::string literals_;
    std::vector<Piece> pieces_;  // literals_ past the last piece's end are the closing text
    std::size_t number_count_ = 0;
};

}  // namespace pelmora::signals
