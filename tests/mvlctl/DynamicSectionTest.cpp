// mvlctl runs where no display is: its executable needs wxBase and the MIDI libraries, and none of
// the toolkit's GUI libraries, whichever way the build links (with or without --as-needed,
// sanitizers, clang); nor, at its start, the HID library.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {
// The NEEDED entries of the executable's dynamic section, as readelf shows them.
std::vector<std::string> NeededLibraries(const std::string& path)
{
    std::vector<std::string> needed;
    const std::string command = "readelf -d '" + path + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return needed;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe.get())) {
        const std::string text = line;
        if (text.find("(NEEDED)") == std::string::npos)
            continue;
        const size_t open = text.find('[');
        const size_t close = text.find(']', open);
        if (open != std::string::npos && close != std::string::npos)
            needed.push_back(text.substr(open + 1, close - open - 1));
    }
    return needed;
}

TEST(MvlctlLinks, WxBaseAndNoGuiLibrary)
{
    const std::vector<std::string> needed = NeededLibraries(MVL_MVLCTL_PATH);
    bool wxBase = false;
    for (const std::string& library : needed) {
        wxBase = wxBase || library.rfind("libwx_baseu-", 0) == 0;
        for (const char* gui : {"libgtk", "libgdk", "libX11", "libwx_gtk", "libwx_baseu_net"})
            EXPECT_NE(0u, library.rfind(gui, 0)) << library;
    }
    // The listing was read: the program does need wxBase.
    EXPECT_TRUE(wxBase) << needed.size() << " libraries read";
}

// hidapi (and libudev with it) is loaded when a HID device is first opened: a command that opens
// none, as an upload over MIDI, does not load them at its start.
TEST(MvlctlLinks, HidLibraryOnlyWhenADeviceOpens)
{
    const std::vector<std::string> needed = NeededLibraries(MVL_MVLCTL_PATH);
    ASSERT_FALSE(needed.empty());
    for (const std::string& library : needed)
        for (const char* hid : {"libhidapi", "libudev"})
            EXPECT_NE(0u, library.rfind(hid, 0)) << library;
}
} // namespace
