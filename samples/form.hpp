#pragma once
// The two forms of a sample file, as a program's format argument names them.
#include <optional>
#include <string_view>

namespace samples {

// Text: decimal numbers separated by white space, written as "%f" prints
// them. Binary: 4-byte little-endian IEEE floats back to back, no header.
enum class form { text, binary };

// The form named by the first letter of a format argument, 'a' or 'b'; the
// letters after it are ignored. Empty for any other first letter.
inline std::optional<form> form_of_argument(std::string_view argument) {
    if (argument.empty()) return std::nullopt;
    if (argument[0] == 'a') return form::text;
    if (argument[0] == 'b') return form::binary;
    return std::nullopt;
}

}  // namespace samples
