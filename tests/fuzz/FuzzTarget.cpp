// One libFuzzer entry point; the build makes one program per check.
#include "FuzzChecks.h"

#include <cstdio>
#include <cstdlib>

#ifdef QUORVEL_FUZZ_PREPARE
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    quorvel::fuzz::QUORVEL_FUZZ_PREPARE();
    return 0;
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (const auto fault = quorvel::fuzz::QUORVEL_FUZZ_CHECK(data, size); !fault.empty())
    {
        std::fprintf(stderr, "fuzz check failed: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
