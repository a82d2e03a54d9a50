// Test support on Windows: a scratch directory of a new random name. The
// built programs are run by tests/windows_test.sh instead of from here.
#include <random>
#include <stdexcept>
#include <string>

#include "support.hpp"

namespace test_support {

temp_dir::temp_dir(const std::filesystem::path& within) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const auto candidate = within / ("spektra-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            path = candidate;
            return;
        }
    }
    throw std::runtime_error("no scratch directory can be made");
}

}  // namespace test_support
