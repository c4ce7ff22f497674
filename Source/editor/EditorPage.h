#pragma once

namespace quorvel
{
// The editor's seven pages; the first five are control pages.
enum class EditorPage
{
    Sound,
    ArpMotion,
    Design,
    ModEnv,
    Effects,
    MelodyLab,
    Browser
};

constexpr bool isControlPage(EditorPage page) noexcept
{
    return page != EditorPage::MelodyLab && page != EditorPage::Browser;
}

} // namespace quorvel
