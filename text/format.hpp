#pragma once
// How the text form prints one part of a record.
namespace text {

// Longest text format_part can write: sign, 39 integer digits, point, six decimals.
inline constexpr int max_part_chars = 48;

// Writes `value` as printf("%f") writes it widened to double, with the
// text form's two rules: an exact zero of either sign prints 0.000000, and
// from a magnitude of 1e16 on only 16 significant digits are kept, correctly
// rounded, the further integer digits printing as 0. Infinities and NaNs
// print as inf, -inf and nan. Returns the end of the text; no terminator.
char* format_part(float value, char* out);

}  // namespace text
