/*
 * Works out a thread's stack size from the text of OpenMP's environment variables.
 * openmp_stack_size parses one text strictly, in order: blanks, sign, digits, unit, blanks.
 * openmp_thread_stack picks between the two variables and the default.
 */
#include "host/stack.hpp"

namespace host {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view without_leading_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    return text;
}

}  // namespace

std::optional<std::uint64_t> openmp_stack_size(std::string_view text) {
    text = without_leading_blanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        const auto digit = static_cast<std::uint64_t>(text[digits] - '0');
        // Tested before multiplying, so the value never wraps here.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;  // strtoul's ERANGE
        value = value * 10 + digit;
    }
    if (digits == 0) return std::nullopt;
    // "-1B" thus gives UINT64_MAX, while "-1" is refused below, since its shift by 10 loses bits.
    if (negative) value = 0 - value;
    text = without_leading_blanks(text.substr(digits));
    unsigned shift = 10;
    if (!text.empty()) {
        switch (text.front()) {
        case 'b': case 'B': shift = 0; break;
        case 'k': case 'K': shift = 10; break;
        case 'm': case 'M': shift = 20; break;
        case 'g': case 'G': shift = 30; break;
        default: return std::nullopt;
        }
        // Only blanks may follow the unit: "8M" gives 8388608, "8MB" is refused.
        if (!without_leading_blanks(text.substr(1)).empty()) return std::nullopt;
    }
    // Shifting back shows whether high bits were lost.
    if (((value << shift) >> shift) != value) return std::nullopt;
    return value << shift;
}

std::uint64_t openmp_thread_stack(const char* omp_stacksize, const char* gomp_stacksize, std::uint64_t usual,
                                  std::uint64_t least) {
    std::optional<std::uint64_t> asked;
    if (omp_stacksize != nullptr) asked = openmp_stack_size(omp_stacksize);
    // The second variable counts only where the first is unset or unreadable. A readable size
    // below the least goes straight to the usual stack.
    if (!asked && gomp_stacksize != nullptr) asked = openmp_stack_size(gomp_stacksize);
    return asked && *asked >= least ? *asked : usual;
}

}  // namespace host
