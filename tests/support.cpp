/*
 * Makes test inputs, turns them into text or bytes and back, and captures what a run prints.
 * Samples start in random_floats, pass through text_of or le_floats and reach disk by write_file;
 * read_file with floats_from_le or numbers_in leads back from a result to values. File helpers
 * throw on failure, whereas run_in_process turns a platform::error or exhausted memory into a
 * result marked failed.
 */
#include "support.hpp"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/error.hpp"

namespace test_support {

temp_dir::~temp_dir() {
    // Errors go here instead of being thrown, as an exception leaving a destructor would end the
    // test program.
    std::error_code ignored;
    // Tests may leave read-only files or directories behind.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path, ignored);
}

std::set<std::string> entries(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings a full disk to light, which the stream's destructor would swallow; a
    // failed open is caught here too.
    if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream bytes;
    // An empty file sets failbit on `bytes`, yet str() still gives the empty string.
    bytes << file.rdbuf();
    return bytes.str();
}

std::vector<float> random_floats(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> part(-1.0f, 1.0f);
    std::vector<float> values(count);
    for (float& v : values) v = part(random);
    return values;
}

std::string text_of(std::span<const float> values, std::size_t per_line) {
    std::string text;
    char number[32];
    for (std::size_t k = 0; k < values.size(); ++k) {
        std::snprintf(number, sizeof number, "%.6f", static_cast<double>(values[k]));
        text += number;
        // `per_line` must not be zero. With 3 to a line, k = 2 ends the first line; a last line
        // left short ends in a blank.
        text += (k + 1) % per_line == 0 ? "\n" : " ";
    }
    return text;
}

std::string le_floats(std::span<const float> values) {
    std::string bytes;
    bytes.reserve(values.size() * 4);
    for (const float v : values) {
        const auto bits = std::bit_cast<std::uint32_t>(v);
        // Lowest byte first: 1.0f has the bits 0x3f800000 and becomes 00 00 80 3f.
        for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((bits >> shift) & 0xff);
    }
    return bytes;
}

std::vector<float> floats_from_le(const std::string& bytes) {
    std::vector<float> values;
    values.reserve(bytes.size() / 4);
    // A tail of fewer than 4 bytes is dropped: 10 bytes give two floats.
    for (std::size_t k = 0; k + 4 <= bytes.size(); k += 4) {
        std::uint32_t bits = 0;
        // Without the unsigned cast, a byte such as 0x80 could be sign-extended and overwrite the
        // bits above it.
        for (int b = 3; b >= 0; --b) bits = (bits << 8) | static_cast<unsigned char>(bytes[k + static_cast<std::size_t>(b)]);
        values.push_back(std::bit_cast<float>(bits));
    }
    return values;
}

std::vector<double> numbers_in(const std::string& text) {
    std::vector<double> values;
    const char* p = text.c_str();
    char* end = nullptr;
    // strtod leaves `end` at `p` when it finds no number, so reading stops at the first other
    // word: "1.5 2 x 3" gives 1.5 and 2.
    for (double v = std::strtod(p, &end); end != p; v = std::strtod(p, &end)) {
        values.push_back(v);
        p = end;
    }
    return values;
}

in_process_result run_in_process(run_function run, std::span<const std::string> args, const host::limits& limits,
                                 const char* no_memory) {
    std::ostringstream text;
    platform::channel out(text);
    try {
        run(args, out, limits);
    } catch (const platform::error& e) {
        // Text already gathered stays ahead of the message. Exceptions of other kinds pass through
        // to the test.
        return {text.str() + e.what(), true};
    } catch (const std::bad_alloc&) {
        return {text.str() + no_memory, true};
    }
    return {text.str(), false};
}

}  // namespace test_support
