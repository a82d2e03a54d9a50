#include "samples/text_reader.hpp"

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "samples/messages.hpp"
#include "samples/text_source.hpp"
#include "text/bytewise.hpp"
#include "text/convert.hpp"
#include "text/grammar.hpp"
#include "text/numbers.hpp"
#include "text/scan.hpp"

namespace samples {

namespace {

using text::number_result;
using text::number_status;
using text::quick_number;
using text::quick_token_bytes;
using text::read_number_bytewise;
using text::scan_quickly;
using text::scan_short;
using text::short_token_bytes;

// Skips white space and reads one number; `convert` false only checks that
// the number exists and lies in the float range (the value is then 0).
template <bool convert>
number_result read_number(text_source& in) {
    const char* p = in.window_begin();
    const char* limit = in.window_end();
    for (;;) {
        p = text::skip_space(p, limit, in.line);
        if (p < limit) break;
        in.move_to(p);
        if (in.peek() < 0) return read_number_bytewise(in);
        p = in.window_begin();
        limit = in.window_end();
    }
    in.move_to(p);
    if (static_cast<std::size_t>(limit - p) < quick_token_bytes && !in.window_is_last()) {
        in.fill(quick_token_bytes);
        p = in.window_begin();
        limit = in.window_end();
        // A failed read drops the number it cut off: the byte-wise reader meets the error.
        if (p == limit) return read_number_bytewise(in);
    }

    quick_number n;
    if constexpr (std::endian::native == std::endian::little) {
        if (static_cast<std::size_t>(limit - p) >= short_token_bytes) n = scan_short<convert>(p);
    }
    if (!n.end) n = scan_quickly(p, limit);
    if (!n.end) return read_number_bytewise(in);
    if (n.digits == 0) {
        in.move_to(n.end);
        return {number_status::number, n.negative ? -0.0f : 0.0f};
    }
    float value = 0.0f;
    if constexpr (convert) {
        if (!text::convert_quickly(n.digits, n.scale, value)) return read_number_bytewise(in);
        if (n.negative) value = -value;
    } else {
        // Below 10^38 a number is surely in range and above 10^39 surely not
        // (the float range ends near 3.4 × 10^38); in between, convert to tell.
        const std::int64_t leading_power = n.digit_count - 1 + n.scale;
        if (leading_power == 38) return read_number_bytewise(in);
        if (leading_power > 38) return {number_status::out_of_range, 0.0f};
    }
    in.move_to(n.end);
    return {number_status::number, value};
}

// Reads up to `wanted` numbers, storing them at `out` when converting. The
// common case runs with the position and the line in locals; anything out of
// the ordinary goes through read_number one number at a time.
template <bool convert>
numbers_read read_many(text_source& in, float* out, std::size_t wanted) {
    std::size_t count = 0;
    while (count < wanted) {
        std::int64_t line = in.line;
        in.move_to(text::read_short_numbers<convert>(in.window_begin(), in.window_end(), line, out, count, wanted));
        in.line = line;
        if (count == wanted) break;
        const number_result next = read_number<convert>(in);
        if (next.status != number_status::number) return {count, next.status};
        if constexpr (convert) out[count] = next.value;
        ++count;
    }
    return {count, number_status::number};
}

// Text is shared among threads in parts: it is cut after white space
// (text::cut_after_space), each part is read as a file of its own, and the
// results are joined in file order. Numbers never cross a cut, so every part
// reads exactly the numbers the text holds there; the counts add up, the
// first failure in file order is the one reported, and its line is the
// part's first line plus the lines read within the part.
//
// A stream is read a window at a time, each window cut into parts of at
// least this size, one per thread.
constexpr std::size_t least_window_part_bytes = 32 * 1024;

// What reading one part gave.
struct part_read {
    std::size_t count = 0;
    number_status status = number_status::end_of_data;  // end_of_data when the whole part was read
    std::int64_t line = 1;  // 1-based, within the part, where the reading stopped
    bool at_mark = false;   // the data ended inside the part
};

part_read read_part_in_memory(const char* begin, const char* end, float* out, std::size_t capacity) {
    text_source part(std::span<const char>(begin, end));
    numbers_read got = read_many<true>(part, out, capacity);
    // A part as dense as can be ("1 2 3") fills its room with its last
    // number: it was read whole all the same when nothing else follows.
    if (got.status == number_status::number && read_number<false>(part).status == number_status::end_of_data) {
        got.status = number_status::end_of_data;
    }
    return {got.count, got.status, part.line};
}

// The threads' share of [begin, end). A short last part is two thirds of
// the others, for a thread that reads the next window first.
std::vector<const char*> cut_into_parts(const char* begin, const char* end, std::size_t parts, bool short_last) {
    std::vector<const char*> cuts{begin};
    const auto length = static_cast<std::size_t>(end - begin);
    const std::size_t thirds = 3 * parts - (short_last ? 1 : 0);
    for (std::size_t k = 1; k < parts; ++k) {
        cuts.push_back(text::cut_after_space(std::max(cuts.back(), begin + length * 3 * k / thirds), end));
    }
    cuts.push_back(end);
    return cuts;
}

numbers_read read_many_threaded(text_source& in, float* out, std::size_t wanted, int team) {
    const auto threads = static_cast<std::size_t>(std::max(1, team));
    // Each part's numbers, until they are joined: beside the window, or
    // where the source has no such room, in memory of their own.
    std::span<float> scratch = in.scratch();
    platform::work_area own_scratch;
    std::vector<part_read> results;
    std::size_t count = 0;
    while (count < wanted) {
        in.fill(read_buffer_bytes);
        const char* const begin = in.window_begin();
        const char* end = in.window_end();
        bool last = in.window_is_last();
        if (const void* mark = std::memchr(begin, text::end_mark, static_cast<std::size_t>(end - begin))) {
            end = static_cast<const char*>(mark);
            last = true;
        } else if (!last) {
            // Up to the last white space: what follows may go on in the next window.
            while (end > begin && !text::is_space(end[-1])) --end;
            // A token longer than the whole window takes the reader of any length.
            if (end == begin) {
                const number_result next = read_number<true>(in);
                if (next.status != number_status::number) return {count, next.status};
                out[count++] = next.value;
                continue;
            }
        }

        const std::size_t parts =
            std::clamp<std::size_t>(static_cast<std::size_t>(end - begin) / least_window_part_bytes, 1, threads);
        // While the threads read this window, the thread of the last part
        // first reads the next one, so that no thread waits for the file.
        const bool ahead = parts > 1 && !last && in.may_read_ahead();
        const std::vector<const char*> cuts = cut_into_parts(begin, end, parts, ahead);
        std::vector<std::size_t> room(parts + 1, 0);
        for (std::size_t k = 0; k < parts; ++k) {
            const auto bytes = static_cast<std::size_t>(cuts[k + 1] - cuts[k]);
            room[k + 1] = room[k] + most_numbers(bytes);
        }
        // The first part's numbers go straight to their place; the others'
        // wait in the scratch area until the parts before them are counted.
        if (parts > 1 && scratch.size() < room[parts]) {
            own_scratch = platform::allocate_work_area(room[parts] * sizeof(float));
            scratch = {reinterpret_cast<float*>(own_scratch.get()), room[parts]};
        }
        const auto into = [&](std::size_t k) { return k == 0 ? out + count : scratch.data() + room[k]; };
        results.assign(parts, {});
#pragma omp parallel for num_threads(static_cast<int>(parts)) schedule(static, 1) if (parts > 1)
        for (std::size_t k = 0; k < parts; ++k) {
            if (ahead && k == parts - 1) in.read_ahead();
            const std::size_t capacity = room[k + 1] - room[k];
            results[k] = read_part_in_memory(cuts[k], cuts[k + 1], into(k), k == 0 ? std::min(capacity, wanted - count) : capacity);
        }

        for (std::size_t k = 0; k < parts; ++k) {
            const part_read& got = results[k];
            const std::size_t take = std::min(got.count, wanted - count);
            if (k != 0) std::copy_n(into(k), take, out + count);
            count += take;
            if (count == wanted && (take < got.count || got.status != number_status::end_of_data)) {
                // Full inside this part: leave the position right after its last number taken.
                in.move_to(cuts[k]);
                read_many<false>(in, nullptr, take);
                return {count, number_status::number};
            }
            if (got.status != number_status::end_of_data) {
                in.move_to(cuts[k]);
                in.line += got.line - 1;
                return {count, got.status};
            }
            in.line += got.line - 1;
        }
        in.move_to(end);
        if (last) return {count, in.read_failed() ? number_status::read_error : number_status::end_of_data};
    }
    return {count, number_status::number};
}

}  // namespace

number_result next_number(text_source& in) { return read_number<true>(in); }

numbers_read read_numbers(text_source& in, std::span<float> into, int threads) {
    return read_many_threaded(in, into.data(), into.size(), threads);
}

namespace {
// Up to this many parts for each thread, which the threads take as they come
// free: a thread that starts late (waking one can take milliseconds on a
// busy or virtual machine) leaves its parts to the others instead of holding
// up the pass.
constexpr std::int64_t parts_per_thread = 4;

// Calls read_part(k, window) for parts 0 to parts-1, each thread with a window of its own.
template <class ReadPart>
void read_parts(std::size_t parts, int threads, ReadPart read_part) {
    const auto team = std::min(parts, static_cast<std::size_t>(std::max(1, threads)));
    const std::size_t window = part_window_bytes(team);
    const platform::work_area windows = platform::allocate_work_area(part_windows_area_bytes(team));
#pragma omp parallel for num_threads(static_cast<int>(team)) schedule(dynamic, 1) if (team > 1)
    for (std::size_t k = 0; k < parts; ++k) {
        read_part(k, std::span<char>(windows.get() + static_cast<std::size_t>(omp_get_thread_num()) * window, window));
    }
}

// text::cut_after_space on the file from `from` on, or the length.
std::int64_t cut_file_after_space(const platform::file_handle& file, std::int64_t from, std::int64_t length) {
    char bytes[4096];
    while (from < length) {
        const auto got = platform::read_at(file, from, std::as_writable_bytes(std::span(bytes)));
        // A read error is met again, and reported, by the reader of the part before.
        if (!got || *got == 0) return length;
        const char* end = bytes + *got;
        const char* cut = text::cut_after_space(bytes, end);
        if (cut != end || text::is_space(end[-1])) return from + (cut - bytes);
        from += static_cast<std::int64_t>(*got);
    }
    return length;
}
}  // namespace

std::vector<text_part> count_text_parts(const platform::file_handle& file, std::int64_t length, const std::string& path,
                                        int team) {
    const auto threads = static_cast<std::int64_t>(std::max(1, team));
    const std::int64_t shared =
        threads == 1 ? 1 : std::clamp<std::int64_t>(length / least_part_bytes, 1, parts_per_thread * threads);
    const auto parts = static_cast<std::size_t>(std::max(shared, (length + most_part_bytes - 1) / most_part_bytes));
    std::vector<text_part> cuts(parts);
    for (std::size_t k = 1; k < parts; ++k) {
        const std::int64_t cut = cut_file_after_space(file, length * static_cast<std::int64_t>(k) / static_cast<std::int64_t>(parts), length);
        cuts[k - 1].end = cuts[k].begin = std::max(cuts[k - 1].begin, cut);
    }
    // The last part goes on to the end of the file, wherever that is now: a
    // file of the system's may say it is empty and still hold text.
    cuts.back().end = std::numeric_limits<std::int64_t>::max();

    std::vector<part_read> counts(parts);
    read_parts(parts, team, [&](std::size_t k, std::span<char> window) {
        text_source in(file, cuts[k].begin, cuts[k].end, window);
        const numbers_read got = read_many<false>(in, nullptr, std::numeric_limits<std::size_t>::max());
        counts[k] = {got.count, got.status, in.line, got.status == number_status::end_of_data && in.peek() == text::end_mark};
    });

    // In file order: the first failure is the one reported, on its line in
    // the whole file, and nothing after the end of the data counts.
    std::int64_t lines_before = 0;
    for (std::size_t k = 0; k < parts; ++k) {
        if (counts[k].status != number_status::end_of_data) {
            throw number_error(counts[k].status, path, lines_before + counts[k].line);
        }
        cuts[k].numbers = counts[k].count;
        if (counts[k].at_mark) {
            cuts.resize(k + 1);
            break;
        }
        lines_before += counts[k].line - 1;
    }
    return cuts;
}

bool load_text_parts(const platform::file_handle& file, std::span<const text_part> parts, std::span<float> into,
                     int threads) {
    if (parts.empty()) return false;
    std::vector<std::size_t> first(parts.size() + 1, 0);
    for (std::size_t k = 0; k < parts.size(); ++k) first[k + 1] = first[k] + parts[k].numbers;
    if (first.back() != into.size()) return false;
    std::vector<char> as_counted(parts.size(), 0);
    read_parts(parts.size(), threads, [&](std::size_t k, std::span<char> window) {
        text_source in(file, parts[k].begin, parts[k].end, window);
        // The counted numbers, and after them nothing but the end of the part or of the data.
        as_counted[k] = read_many<true>(in, into.data() + first[k], parts[k].numbers).count == parts[k].numbers &&
                        read_number<false>(in).status == number_status::end_of_data;
    });
    return std::all_of(as_counted.begin(), as_counted.end(), [](char ok) { return ok != 0; });
}

}  // namespace samples
