// The name of one signal of a group: its pattern with the group's prefix and index text.
#pragma once

#include <cstdio>
#include <cstring>

namespace pelmora::signals {

// 128 bytes, cleared before each name; a longer name is cut where snprintf cuts it.
class GroupName {
public:
    const char* format(const char* pattern, const char* prefix, const char* index_text) {
        std::memset(text_, 0, sizeof text_);
        std::snprintf(text_, sizeof text_, pattern, prefix, index_text);
        return text_;
    }

private:
    char text_[128];
};

}  // namespace pelmora::signals
