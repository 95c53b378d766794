/*
 * Checks the image files in one directory before anything is sent, collecting a file name and a
 * short reason for each unusable file rather than stopping at the first. CheckImageSet runs the
 * programmer check when asked, the framed-file check on the partition table and each header, and
 * the streamed-file check on each image and FLASH.bin; an empty result means the set passes. The
 * caller then records each file's identity in the run with NoteCheckedImages, or turns a non-empty
 * list into one message with ImageSetMessage. ReadImageDirectoryInto supplies the directory all of
 * these take.
 */
#include "pages/ImageSetCheck.h"

#include "protocol/download/HexReader.h"
#include "protocol/streaming/StreamingCommon.h"

#include <cstdint>

// Shown whole when ReadImageDirectoryInto fails, in place of a list of problems.
const wchar_t* const kImageDirTooLongText =
    L"The path of the current directory is longer than 255 characters or cannot be read, so the "
    L"image files cannot be found. Please move them to a folder with a shorter path and start "
    L"the program from there.";

namespace {

// The stream-write offset has 32 bits: no chunk of a larger image could be addressed.
constexpr std::uint64_t kImageLengthLimit = std::uint64_t{1} << 32;

// Reasons shared by several checks, so the same fault reads the same whichever file it hits.
const wchar_t* const kCannotOpen = L"missing or cannot be opened";
const wchar_t* const kCannotRead = L"cannot be read";
const wchar_t* const kEmpty = L"empty";

std::wstring PathOf(const std::wstring& dir, const wchar_t* name) {
    // A plain backslash join: a directory that already ends in a backslash would give two in a
    // row.
    return dir + L"\\" + name;
}

// Why a programmer file that opened yields no programmer.
const wchar_t* WhyNoProgrammer(const HexFileFacts& facts) {
    // Tests run from the coarsest fact to the finest, and the first that applies wins; e.g. 3
    // lines of which 2 end in CR LF gives the line-ends reason, whatever the records hold.
    if (facts.fileLength == 0)
        return kEmpty;
    if (facts.lines == 0)
        return L"no complete line: CR LF line ends expected";
    if (facts.crlfLines < facts.lines)
        return L"yields no programmer: CR LF line ends expected";
    return L"yields no programmer: no data records of 16 bytes found";
}

void CheckProgrammer(const std::wstring& dir, std::vector<ImageSetProblem>& problems) {
    const wchar_t* name = L"NPRG7200.hex";
    ProgrammerImage image;
    HexFileFacts facts;
    const wchar_t* reason = nullptr;
    switch (DecodeProgrammerFile(PathOf(dir, name).c_str(), image, facts)) {
    case HexFileResult::Ok:
        // An Ok decode can still yield an empty programmer; only then are the file's facts
        // consulted.
        if (image.length == 0)
            reason = WhyNoProgrammer(facts);
        break;
    case HexFileResult::OpenFailed:
        reason = kCannotOpen;
        break;
    case HexFileResult::AllocationFailed:
        reason = L"too large";
        break;
    case HexFileResult::LineTooLong:
        reason = L"a data line is too long";
        break;
    case HexFileResult::ReadFailed:
    case HexFileResult::Changed: // only a read for sending is held against the check
        reason = kCannotRead;
        break;
    }
    // At most one problem is added per file, because each case sets a single reason.
    if (reason != nullptr)
        problems.push_back({name, reason});
}

// A file that travels whole in one frame: the partition table, or a header in the open packet.
void CheckFramedFile(const std::wstring& dir, const wchar_t* name, const std::uint8_t* prefix,
                     std::size_t prefixLength, std::size_t capacity, bool mayBeEmpty, const wchar_t* tooLarge,
                     std::vector<ImageSetProblem>& problems) {
    CFile file;
    if (!file.Open(PathOf(dir, name).c_str(), CFile::modeRead)) {
        problems.push_back({name, kCannotOpen});
        return;
    }
    const bool empty = file.GetLength() == 0;
    // The frame is built only to learn whether the file fits within `capacity`; its bytes are
    // thrown away.
    std::vector<std::uint8_t> frame(capacity);
    std::size_t length = 0;
    const streaming::FrameResult result =
        streaming::FrameWholeFile(file, prefix, prefixLength, frame.data(), frame.size(), length);
    file.Close();
    // Read failure and size come before emptiness, so an empty file that frames without error is
    // refused only when `mayBeEmpty` is false.
    if (result == streaming::FrameResult::ReadFailed)
        problems.push_back({name, kCannotRead});
    else if (result == streaming::FrameResult::TooLong)
        problems.push_back({name, tooLarge});
    else if (empty && !mayBeEmpty)
        problems.push_back({name, kEmpty});
}

// A file that is streamed: present, readable at its start, not empty, within `limit` bytes.
void CheckStreamedFile(const std::wstring& dir, const wchar_t* name, std::uint64_t limit,
                       std::vector<ImageSetProblem>& problems) {
    CFile file;
    if (!file.Open(PathOf(dir, name).c_str(), CFile::modeRead)) {
        problems.push_back({name, kCannotOpen});
        return;
    }
    const std::uint64_t length = file.GetLength();
    BYTE first = 0;
    bool failed = false;
    // One byte is read to prove the file readable at its start; an empty file is not read at all.
    const bool read = length != 0 && file.ReadByte(first, &failed);
    file.Close();
    // The order is empty, then unreadable, then too large; `limit` is exclusive, so with 2^32 a
    // file of exactly 4 GiB is refused.
    if (length == 0)
        problems.push_back({name, kEmpty});
    else if (!read || failed)
        problems.push_back({name, kCannotRead});
    else if (length >= limit)
        problems.push_back({name, L"4 GiB or larger"});
}

} // namespace

bool ReadImageDirectoryInto(wchar_t (&dir)[kImageDirCapacity]) {
    // The result counts the characters without the terminating zero when the directory fits,
    // and the capacity it would need (zero included) when it does not; 0 is a failure.
    const DWORD length = GetCurrentDirectoryW(kImageDirCapacity, dir);
    // Example with 256 characters of capacity: a 255-character path returns 255 and fits; a
    // 256-character path returns 257 and does not.
    const bool fits = length != 0 && length < kImageDirCapacity;
    if (!fits)
        dir[0] = L'\0';
    return fits;
}

std::vector<ImageSetProblem> CheckImageSet(const std::wstring& dir, bool withProgrammer) {
    std::vector<ImageSetProblem> problems;
    // Only the programmer can be left out; all the other files are always checked.
    if (withProgrammer)
        CheckProgrammer(dir, problems);

    const std::uint8_t partitionPrefix[] = {0x19, 0x00};
    CheckFramedFile(dir, L"partition.mbn", partitionPrefix, sizeof partitionPrefix,
                    streaming::kPartitionFrameCapacity, false, L"too large for the partition-table packet",
                    problems);

    struct Pair {
        const wchar_t* header;
        const wchar_t* image;
        std::uint8_t type;
    };
    const Pair pairs[] = {{L"oemsblhd.mbn", L"oemsbl.mbn", 4},
                          {L"amsshd.mbn", L"amss.mbn", 5},
                          {L"appsbootHD.mbn", L"appsboot.mbn", 10}};
    // Each header is checked before its image, so problems appear in pair order.
    for (const Pair& pair : pairs) {
        const std::uint8_t openPrefix[] = {0x1B, pair.type};
        // Headers may be empty here, unlike the partition table.
        CheckFramedFile(dir, pair.header, openPrefix, sizeof openPrefix, streaming::kPacketBufferSize, true,
                        L"too large for the open packet", problems);
        CheckStreamedFile(dir, pair.image, kImageLengthLimit, problems);
    }

    // UINT64_MAX as the limit refuses only a length equal to it, so FLASH.bin in practice has no
    // size bound.
    CheckStreamedFile(dir, L"FLASH.bin", UINT64_MAX, problems);
    return problems;
}

std::vector<ImageSetProblem> CheckFlashImage(const std::wstring& dir) {
    std::vector<ImageSetProblem> problems;
    CheckStreamedFile(dir, L"FLASH.bin", UINT64_MAX, problems);
    return problems;
}

void NoteCheckedImages(const std::wstring& dir, CRunContext& run) {
    const wchar_t* const names[] = {L"NPRG7200.hex",   L"partition.mbn", L"oemsblhd.mbn",
                                    L"oemsbl.mbn",     L"amsshd.mbn",    L"amss.mbn",
                                    L"appsbootHD.mbn", L"appsboot.mbn",  L"FLASH.bin"};
    // One entry per name, in the list's order, whether or not its identity could be read.
    std::vector<std::pair<std::wstring, FileIdentity>> images;
    for (const wchar_t* name : names) {
        FileIdentity identity;
        // A file that cannot be looked at now cannot be told unchanged later: it fails its phase.
        if (!ReadFileIdentity(PathOf(dir, name).c_str(), identity))
            identity = {~0ULL, ~0ULL, ~0ULL, -1};
        images.emplace_back(name, identity);
    }
    run.NoteImagesChecked(std::move(images));
}

std::wstring ImageSetMessage(const std::wstring& dir, const std::vector<ImageSetProblem>& problems) {
    std::wstring text = L"The image files in " + dir + L" cannot be used:\n\n";
    for (const ImageSetProblem& problem : problems)
        text += problem.file + L": " + problem.reason + L"\n";
    text += L"\nNothing has been sent to the handset. Please put a complete image set there and press Next "
            L"again.";
    return text;
}
