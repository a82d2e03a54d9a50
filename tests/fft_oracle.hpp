#pragma once
// A deliberately plain statement of the transform's arithmetic, loop for
// loop, with 1-based record numbers. The engine must equal it to the bit,
// whatever is done to make the engine fast.
#include <complex>
#include <vector>

namespace oracle {

void fft_in_place(std::vector<std::complex<float>>& buffer, int sign);

// fft_in_place with sign -1, each part then divided by N.
void forward_fft(std::vector<std::complex<float>>& buffer);

}  // namespace oracle
