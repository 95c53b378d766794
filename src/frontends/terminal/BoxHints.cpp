/*
 * Builds what the terminal wizard shows around a message box beyond its own text: the icon's
 * marker, and for error boxes the current state of the device or the image files. BoxHint starts
 * from HintFor's sentence and appends what ConcernedPaths finds. ConcernedPaths picks its case by
 * searching the box text: an "Error code: " line leads to the device, a mention of a file to the
 * image directory.
 */
#include "frontends/terminal/BoxHints.h"
#include "platform/posix/ui/UiModel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ui {
namespace {

// Each one that cannot be opened read-only adds its own line, so the hint lists every missing or
// unreadable file, not just the first.
constexpr const char* kImageFiles[] = {"NPRG7200.hex",   "partition.mbn", "oemsblhd.mbn",
                                       "oemsbl.mbn",     "amsshd.mbn",    "amss.mbn",
                                       "appsbootHD.mbn", "appsboot.mbn",  "FLASH.bin"};

// Under a device or file failure, the full path concerned and what the system says about it now:
// the box's own texts name neither.
std::wstring ConcernedPaths(const MessageBoxRequest& request, const std::string& device) {
    // Boxes with another icon (warning, question, information) return empty, so BoxHint adds only
    // HintFor's sentence.
    if ((request.type & kIconMask) != MB_ICONERROR)
        return L"";
    std::string lines;
    if (request.text.find(L"Error code: ") != std::wstring::npos) {
        // Asked without opening it: opening a tty raises its modem lines.
        struct stat info {};
        // A failing stat reports why the node cannot be reached; a node that exists but fails
        // access for read and write reports that error instead.
        const std::string reason = stat(device.c_str(), &info) != 0           ? std::strerror(errno)
                                   : access(device.c_str(), R_OK | W_OK) != 0 ? std::strerror(errno)
                                                                              : "present, and may be opened";
        lines = "Device " + device + ": " + reason;
    } else if (request.text.find(L"file") != std::wstring::npos ||
               request.text.find(L"File") != std::wstring::npos) {
        char cwd[4096];
        // The files are looked for in the current directory; if getcwd fails, the hint names "."
        // instead.
        const std::string dir = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
        for (const char* name : kImageFiles) {
            const std::string path = dir + "/" + name;
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                lines += (lines.empty() ? "" : "\n") + path + ": " + std::strerror(errno);
                continue;
            }
            close(fd);
        }
        // No failing file leaves lines empty, so the hint says outright that all of them open.
        if (lines.empty())
            lines = "Image directory " + dir + ": every image file can be opened now";
    }
    return FromUtf8(lines);
}

} // namespace

const wchar_t* IconMarker(UINT type) {
    switch (type & kIconMask) {
    case MB_ICONERROR:
        return L"[X]";
    case MB_ICONINFORMATION:
        return L"[i]";
    case kIconWarning:
        return L"[!]";
    case kIconQuestion:
        return L"[?]";
    default:
        return L"";
    }
}

std::wstring BoxHint(const MessageBoxRequest& request, const std::string& devicePath) {
    std::wstring hint = HintFor(request);
    if (const std::wstring paths = ConcernedPaths(request, devicePath); !paths.empty())
        hint += (hint.empty() ? L"" : L"\n") + paths;
    return hint;
}

} // namespace ui
