/*
 * Builds the errors for reading sample files, each naming the path and ending its text with a
 * newline; the functions return the error instead of throwing it, so the throw stays with the
 * caller.
 */
#include "samples/messages.hpp"

namespace samples {

platform::error cannot_open(const std::string& path) { return platform::error("error opening file " + path + "\n"); }

platform::error binary_file_error(const std::string& path) { return platform::error("file error: " + path + "\n"); }

platform::error cannot_read(const std::string& path) { return platform::error("error reading file " + path + "\n"); }

platform::error number_error(text::number_status status, const std::string& path, std::int64_t line) {
    switch (status) {
    case text::number_status::not_a_number:
        return platform::error("error reading file " + path + ": not a number on line " + std::to_string(line) + "\n");
    case text::number_status::out_of_range:
        return platform::error("error reading file " + path + ": number out of range on line " +
                               std::to_string(line) + "\n");
    // Any status besides the two above falls back to the plain read error, which carries no line
    // number.
    default:
        return cannot_read(path);
    }
}

}  // namespace samples
