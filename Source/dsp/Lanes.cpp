/*
 * Decides whether the AVX2 kernels run.
 */
#include "Lanes.h"

namespace quorvel::lanes
{
#if QUORVEL_WIDE_LANES
const bool wide = []
{
    // Static initialisers may run before the runtime's own CPU detection.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif
} // namespace quorvel::lanes
