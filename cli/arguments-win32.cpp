// Windows: the arguments from the wide-character command line, in UTF-8,
// and the standard streams in binary mode.
#include "cli/arguments.hpp"

#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

namespace cli {

namespace {
std::string narrow(const wchar_t* wide) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
    text.pop_back();  // the terminating zero
    return text;
}

}  // namespace

std::vector<std::string> program_arguments(int, char**) {
    // The C runtime's narrow arguments are in the ANSI code page, which
    // cannot hold every file name: the wide command line is taken instead.
    ::_setmode(0, _O_BINARY);
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int k = 1; wide != nullptr && k < count; ++k) args.push_back(narrow(wide[k]));
    if (wide != nullptr) ::LocalFree(wide);
    return args;
}

}  // namespace cli
