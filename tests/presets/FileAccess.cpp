/*
 * Gives tests sorted folder listings, whole-file reads and writes, and files whose permission bits
 * bind even root. WithoutFileOverride clears capability bits when built and restores them when
 * destroyed, so it must outlive the steps that rely on a denial. MakeUnreadable checks that guard,
 * then tries a real open.
 */
#include "FileAccess.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator promises no order; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

namespace {
// Capabilities 1 and 2 give mask 6, so only data[0], which holds numbers 0 to 31, matters.
constexpr unsigned FILE_OVERRIDE = CAP_TO_MASK(CAP_DAC_OVERRIDE) | CAP_TO_MASK(CAP_DAC_READ_SEARCH);

bool Capabilities(int call, __user_cap_data_struct (&data)[2])
{
    // Version 3 uses two 32-bit words per set; pid 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(call, &header, data) == 0;
}
} // namespace

WithoutFileOverride::WithoutFileOverride()
{
    __user_cap_data_struct data[2] = {};
    if (!Capabilities(SYS_capget, data))
        return;
    savedEffective[0] = data[0].effective;
    savedEffective[1] = data[1].effective;
    if (data[0].effective & FILE_OVERRIDE) {
        // The permitted set keeps both bits, which is what lets the destructor raise them again.
        data[0].effective &= ~FILE_OVERRIDE;
        dropped = Capabilities(SYS_capset, data);
        active = dropped;
    } else {
        active = true; // nothing to take away
    }
}

WithoutFileOverride::~WithoutFileOverride()
{
    if (!dropped)
        return;
    __user_cap_data_struct data[2] = {};
    // Read afresh, because capset also writes the permitted and inheritable sets.
    if (Capabilities(SYS_capget, data)) {
        data[0].effective = savedEffective[0];
        data[1].effective = savedEffective[1];
        Capabilities(SYS_capset, data);
    }
}

std::string MakeUnreadable(const std::string& path, const WithoutFileOverride& guard)
{
    if (chmod(path.c_str(), 0) != 0)
        return "cannot change the file's permissions";
    if (!guard.Active())
        return "this process cannot give up its right to read any file";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return "the file stays readable to this process";
    }
    return {};
}
