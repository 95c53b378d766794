// The check of the image set on Next: a table of broken sets, each naming exactly the files at
// fault, and the one message that tells the user.
#include "pages/ImageSetCheck.h"
#include "support/ImageSetFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Removes whatever is at the path first, a file or a whole folder, so the new bytes replace the
// entry rather than being written into or beside it.
void Put(const fs::path& path, const std::string& bytes) {
    fs::remove_all(path);
    TempDir::WriteTo(path, bytes);
}

// One table row: what labels the case in failure traces, spoil damages a freshly written small
// image set, and problems holds the expected (file, reason) pairs in the order the check reports
// them.
struct BrokenSet {
    const char* what;
    std::function<void(const fs::path&)> spoil;
    std::vector<std::pair<std::wstring, std::wstring>> problems; // file, reason
};

const std::wstring kMissing = L"missing or cannot be opened";
const std::wstring kEmpty = L"empty";

std::vector<BrokenSet> BrokenSets() {
    return {
        {"a complete set", [](const fs::path&) {}, {}},
        {"empty header files",
         [](const fs::path& d) {
             // Empty header files are expected to pass, unlike the empty images in the later row.
             for (const char* name : {"oemsblhd.mbn", "amsshd.mbn", "appsbootHD.mbn"})
                 Put(d / name, "");
         },
         {}},
        {"one image missing",
         [](const fs::path& d) { fs::remove(d / "amss.mbn"); },
         {{L"amss.mbn", kMissing}}},
        {"several files missing, each named",
         [](const fs::path& d) {
             // The expected list is compared as a whole vector, so the check must report these
             // three files in exactly this order: programmer, header, flash image.
             fs::remove(d / "NPRG7200.hex");
             fs::remove(d / "appsbootHD.mbn");
             fs::remove(d / "FLASH.bin");
         },
         {{L"NPRG7200.hex", kMissing}, {L"appsbootHD.mbn", kMissing}, {L"FLASH.bin", kMissing}}},
        {"empty programmer file",
         [](const fs::path& d) { Put(d / "NPRG7200.hex", ""); },
         {{L"NPRG7200.hex", kEmpty}}},
        {"programmer with bare line feeds",
         [](const fs::path& d) { Put(d / "NPRG7200.hex", ProgrammerHexText(80, "\n")); },
         {{L"NPRG7200.hex", L"yields no programmer: CR LF line ends expected"}}},
        {"programmer without a single line end",
         [](const fs::path& d) { Put(d / "NPRG7200.hex", ":10000000000102030405060708090A0B0C0D0E0F00"); },
         {{L"NPRG7200.hex", L"no complete line: CR LF line ends expected"}}},
        {"programmer of 32-byte records only",
         [](const fs::path& d) {
             // A single record with byte count 0x20 (32 bytes, 64 hex digits) followed by the
             // end-of-file record, so the file parses but holds no 16-byte data record.
             Put(d / "NPRG7200.hex", ":20000000" + std::string(64, '1') + "00\r\n:00000001FF\r\n");
         },
         {{L"NPRG7200.hex", L"yields no programmer: no data records of 16 bytes found"}}},
        {"empty partition table, images and flash image",
         [](const fs::path& d) {
             // Each of these five files must be reported as empty, in this order, with no other
             // problem added.
             for (const char* name : {"partition.mbn", "oemsbl.mbn", "amss.mbn", "appsboot.mbn", "FLASH.bin"})
                 Put(d / name, "");
         },
         {{L"partition.mbn", kEmpty},
          {L"oemsbl.mbn", kEmpty},
          {L"amss.mbn", kEmpty},
          {L"appsboot.mbn", kEmpty},
          {L"FLASH.bin", kEmpty}}},
        // 1016 escaped table bytes fit the 1024-byte frame; 600 flag bytes escape to 1200.
        {"partition table too large for its frame",
         [](const fs::path& d) { Put(d / "partition.mbn", std::string(600, '\x7E')); },
         {{L"partition.mbn", L"too large for the partition-table packet"}}},
        {"header too large for the open packet",
         [](const fs::path& d) { Put(d / "amsshd.mbn", std::string(3000, 'h')); },
         {{L"amsshd.mbn", L"too large for the open packet"}}},
        {"a folder where an image belongs",
         [](const fs::path& d) {
             // The file becomes a non-empty folder of the same name; the check then reports it the
             // same way it reports a missing file.
             fs::remove(d / "oemsbl.mbn");
             fs::create_directory(d / "oemsbl.mbn");
             TempDir::WriteTo(d / "oemsbl.mbn" / "inside", "x");
         },
         {{L"oemsbl.mbn", kMissing}}},
        // Opens, then fails its first read (the test process's own memory at address 0).
        {"a partition table that cannot be read",
         [](const fs::path& d) {
             // The symlink replaces the regular file, so the path still opens.
             fs::remove(d / "partition.mbn");
             fs::create_symlink("/proc/self/mem", d / "partition.mbn");
         },
         {{L"partition.mbn", L"cannot be read"}}},
        {"an image of 4 GiB",
         [](const fs::path& d) { fs::resize_file(d / "appsboot.mbn", std::uintmax_t{1} << 32); },
         {{L"appsboot.mbn", L"4 GiB or larger"}}},
    };
}

// Each row writes a fresh small image set in its own temporary directory, so one row's damage
// never carries into the next.
TEST(ImageSetCheck, NamesEveryFileAtFault) {
    for (const BrokenSet& set : BrokenSets()) {
        // Labels any failure below with the row's name.
        SCOPED_TRACE(set.what);
        TempDir dir;
        WriteSmallImageSet(dir.Path());
        set.spoil(dir.Path());
        const auto problems = CheckImageSet(dir.PathW());
        // Problems are copied into plain pairs so that a single equality check shows every
        // difference at once.
        std::vector<std::pair<std::wstring, std::wstring>> found;
        for (const ImageSetProblem& problem : problems)
            found.emplace_back(problem.file, problem.reason);
        // The comparison is exact and order-sensitive: a missing, extra or reordered problem fails
        // the row, and an empty expected list means the set must pass.
        EXPECT_EQ(found, set.problems);
    }
}

// The message is a heading naming the directory, a blank line, one "file: reason" line per problem
// in the order given, a blank line, and the closing advice.
TEST(ImageSetCheck, OneMessageNamesTheDirectoryAndEveryProblemFile) {
    const std::wstring text = ImageSetMessage(
        L"/media/images", {{L"amss.mbn", L"missing or cannot be opened"}, {L"FLASH.bin", L"empty"}});
    EXPECT_EQ(text,
              L"The image files in /media/images cannot be used:\n\n"
              L"amss.mbn: missing or cannot be opened\n"
              L"FLASH.bin: empty\n\n"
              L"Nothing has been sent to the handset. Please put a complete image set there and press Next "
              L"again.");
}

} // namespace
