#pragma once
// What a terminal shows after it has been sent some bytes: a carriage
// return takes the cursor to the start of its line, a line break to the
// start of the next (as a terminal's output processing makes of it), and
// any other byte overwrites the one under the cursor. The lines keep their
// trailing blanks, so that a line rubbed out by blanks is seen as such.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

inline std::vector<std::string> screen_of(std::string_view bytes) {
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (const char c : bytes) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            std::string& line = lines.back();
            if (line.size() <= column) line.resize(column + 1, ' ');
            line[column++] = c;
        }
    }
    return lines;
}

// The screen with blanks at the ends of lines taken away.
inline std::vector<std::string> trimmed_screen_of(std::string_view bytes) {
    std::vector<std::string> lines = screen_of(bytes);
    for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    return lines;
}

}  // namespace test_support
