#!/usr/bin/env bash
# The objects of the engine built for a vector instruction set may define one
# external symbol each, their getter. Anything else they define, inline
# functions and template instances included (weak symbols), could be picked
# by the linker for the portable path, where the CPU may not have the
# instructions.
#
#   vector_symbols_test.sh LIBRARY
set -euo pipefail
library=$1
status=0
for isa in avx2 avx512; do
  member=kernels_$isa.cpp.o
  if ! ar t "$library" | grep -qx "$member"; then
    echo "$library has no $member"
    status=1
    continue
  fi
  symbols=$(nm --defined-only --extern-only --demangle "$library" 2>/dev/null |
    awk -v member="$member:" '$0 == member {inside = 1; next} /:$/ {inside = 0} inside && NF >= 3 {print}')
  expected="fft::detail::${isa}_kernels()"
  others=$(printf '%s\n' "$symbols" | grep -v " T ${expected}\$" || true)
  if ! printf '%s\n' "$symbols" | grep -q " T ${expected}\$"; then
    echo "$member does not define $expected"
    status=1
  fi
  if [[ -n $others ]]; then
    echo "$member defines external symbols besides its getter:"
    printf '%s\n' "$others"
    status=1
  fi
done
exit $status
