// Rewrites the choice labels of an LV2 bundle's dsp.ttl so that each label
// sits at its choice index. The JUCE 7.0.5 LV2 wrapper declares a choice's
// range as 0..n-1 but writes its labels at k/(n-1), so hosts would show the
// wrong name for every index above 0. Safe to run more than once.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

std::string trimmed(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : s.substr(first);
}

// One parameter block: a "plug:" subject up to the line ending in " .".
void fixBlock(std::vector<std::string>& lines, size_t begin, size_t end)
{
    double maximum = 0.0;
    bool enumeration = false;
    std::vector<size_t> valueLines;
    double largestValue = 0.0;
    for (auto i = begin; i < end; ++i)
    {
        const auto t = trimmed(lines[i]);
        if (startsWith(t, "lv2:maximum "))
            maximum = std::atof(t.c_str() + 12);
        else if (t.find("lv2:enumeration") != std::string::npos)
            enumeration = true;
        else if (startsWith(t, "rdf:value "))
        {
            valueLines.push_back(i);
            largestValue = std::fmax(largestValue, std::atof(t.c_str() + 10));
        }
    }
    // Already at index positions (or only two choices): nothing to move.
    if (!enumeration || maximum <= 1.0 || largestValue > 1.0)
        return;
    for (auto i : valueLines)
    {
        const auto& line = lines[i];
        const auto indent = line.substr(0, line.find_first_not_of(" \t"));
        const auto value = std::atof(trimmed(line).c_str() + 10);
        lines[i] = indent + "rdf:value " + std::to_string(std::lround(value * maximum)) + " ;";
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: quorvel-lv2-scale-points BUNDLE/dsp.ttl\n";
        return 2;
    }
    const std::string path = argv[1];
    std::ifstream in(path);
    if (!in)
    {
        std::cerr << "quorvel-lv2-scale-points: cannot read \"" << path << "\"\n";
        return 1;
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    in.close();

    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (!startsWith(lines[i], "plug:"))
            continue;
        auto end = i;
        while (end < lines.size() && lines[end].size() >= 2 && lines[end].compare(lines[end].size() - 2, 2, " .") != 0)
            ++end;
        fixBlock(lines, i, std::min(end + 1, lines.size()));
        i = end;
    }

    // Written beside the original and moved over it, so a failure leaves the bundle as it was.
    const auto temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const auto& line : lines)
            out << line << '\n';
        if (!out.flush())
        {
            std::cerr << "quorvel-lv2-scale-points: cannot write \"" << temporary << "\"\n";
            std::remove(temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
    {
        std::cerr << "quorvel-lv2-scale-points: cannot replace \"" << path << "\"\n";
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
