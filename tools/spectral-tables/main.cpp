// Writes the Spectral tables out as a C++ source of constant data, so the
// plug-in starts with them instead of working them out in every process.
// Run by the build on the machine the build is for, with the same recipe code
// and floating-point settings as the library, so the data is what
// computeSpectralTables gives there. Usage: quorvel-spectral-tables OUTPUT.cpp
#include "dsp/SpectralTables.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: quorvel-spectral-tables OUTPUT.cpp\n");
        return 2;
    }
    std::vector<float> tables((size_t) quorvel::spectralTableSize);
    quorvel::computeSpectralTables(tables.data());

    // Written beside the target and moved over it only when complete.
    const std::string target = argv[1];
    const auto temporary = target + ".part";
    auto* out = std::fopen(temporary.c_str(), "wb");
    if (out == nullptr)
    {
        std::fprintf(stderr, "quorvel-spectral-tables: cannot write %s\n", temporary.c_str());
        return 1;
    }
    std::fprintf(out, "// Made by quorvel-spectral-tables while building; not kept in the repository.\n"
                      "#include \"dsp/SpectralTables.h\"\n\n"
                      "namespace quorvel\n{\n"
                      "extern const float spectralTableData[spectralTableSize];\n"
                      "alignas(64) const float spectralTableData[spectralTableSize]{\n");
    // Hexadecimal literals hold every float exactly, the sign of a zero too.
    for (size_t i = 0; i < tables.size(); ++i)
        std::fprintf(out, "%af,%s", (double) tables[i], i % 8 == 7 ? "\n" : " ");
    std::fprintf(out, "};\n} // namespace quorvel\n");
    const auto written = std::ferror(out) == 0;
    if (std::fclose(out) != 0 || !written)
    {
        std::fprintf(stderr, "quorvel-spectral-tables: writing %s failed\n", temporary.c_str());
        std::remove(temporary.c_str());
        return 1;
    }
    std::remove(target.c_str()); // rename does not replace a file on Windows
    if (std::rename(temporary.c_str(), target.c_str()) != 0)
    {
        std::fprintf(stderr, "quorvel-spectral-tables: cannot move %s to %s\n", temporary.c_str(), target.c_str());
        return 1;
    }
    return 0;
}
