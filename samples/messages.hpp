#pragma once
// The messages of reading sample files, on one page. The output file's own
// ("error opening file", "error writing file") come with its writer
// (platform/output.hpp); each program's own are in its run.
#include <cstdint>
#include <string>

#include "platform/error.hpp"
#include "text/grammar.hpp"

namespace samples {

// A text input, or an input of any form read again, that cannot be opened.
platform::error cannot_open(const std::string& path);

// A binary input that cannot be opened for counting.
platform::error binary_file_error(const std::string& path);

// A read that failed, or a file that no longer holds what was counted.
platform::error cannot_read(const std::string& path);

// What stopped the reading of a text input at `line`, other than a number or
// the end of the data.
platform::error number_error(text::number_status status, const std::string& path, std::int64_t line);

}  // namespace samples
