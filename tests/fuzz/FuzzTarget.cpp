// One libFuzzer entry point; the build makes one program per check.
#include "FuzzChecks.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (const auto fault = quorvel::fuzz::QUORVEL_FUZZ_CHECK(data, size); !fault.empty())
    {
        std::fprintf(stderr, "fuzz check failed: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
