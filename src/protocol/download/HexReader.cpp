#include "protocol/download/HexReader.h"

#include "protocol/PhaseHost.h"
#include "run/RunOutcome.h"
#include "run/SentImage.h"

#include <cstdint>
#include <limits>
#include <new>
#include <string>

namespace {

void Fail(CPhaseHost& page, RunOutcome kind, const wchar_t* message, const wchar_t* status) {
    page.m_run.NoteFailure(kind);
    page.ShowPageMessage(message, L"Vestrel", MB_ICONERROR);
    page.SetStatusText(status);
}

} // namespace

HexFileResult DecodeProgrammerFile(const wchar_t* path, ProgrammerImage& image, HexFileFacts& facts,
                                   CSentImage* sent) {
    image = {};
    facts = {};
    CFile file;
    if (!file.Open(path, CFile::modeRead | CFile::shareDenyWrite))
        return HexFileResult::OpenFailed;
    if (sent != nullptr)
        sent->Watch(file);

    // The block holds half the file. A file so large that this cannot be addressed, or that the
    // 32-bit byte count cannot describe, is an allocation failure like any other.
    const std::uint64_t fileLength = file.GetLength();
    facts.fileLength = fileLength;
    const std::uint64_t blockSize = fileLength / 2;
    if (blockSize <= std::numeric_limits<DWORD>::max() &&
        blockSize <= std::numeric_limits<std::size_t>::max())
        image.block.reset(new (std::nothrow) BYTE[static_cast<std::size_t>(blockSize)]);
    if (!image.block) {
        file.Close();
        return HexFileResult::AllocationFailed;
    }

    // Only the length measured above is read, so a file that grows meanwhile cannot decode more
    // bytes than the block holds.
    BYTE line[kHexLineCapacity] = {};
    std::size_t pos = 0;
    bool overlong = false;
    BYTE b = 0;
    bool readFailed = false;
    for (std::uint64_t done = 0; done < fileLength && file.ReadByte(b, &readFailed); ++done) {
        if (b != '\n') {
            if (pos < kHexLineCapacity - 1)
                line[pos++] = b;
            else
                overlong = true; // the rest of this line is not stored; the line end still counts
            continue;
        }
        ++facts.lines;
        if (overlong) {
            // A line that does not fit is no record of the kind we take (those are at most 75
            // characters). Skipped like any other unselected line; if it claims to be a data
            // line the file is damaged, and sending a guessed programmer would be worse than
            // stopping.
            if (IsProgrammerDataLine(line)) {
                file.Close();
                image = {};
                return HexFileResult::LineTooLong;
            }
        } else {
            if (pos > 0 && line[pos - 1] == '\r')
                ++facts.crlfLines;
            line[pos] = b;
            if (IsProgrammerDataLine(line)) {
                ++facts.linesTaken;
                DecodeHexRecord(line, static_cast<int>(pos) - 3, image.block.get(), image.length);
            }
        }
        pos = 0;
        overlong = false;
    }
    // A file cut short, grown or rewritten since the check must not go out as if it were the one
    // checked: the programmer decoded from it would be another.
    const bool changed = sent != nullptr && !readFailed && !sent->Finish();
    file.Close();
    // A read error would leave the programmer cut short; the handset must not run that.
    if (readFailed || changed) {
        image = {};
        return readFailed ? HexFileResult::ReadFailed : HexFileResult::Changed;
    }
    return HexFileResult::Ok;
}

bool ReadProgrammerImage(CPhaseHost& page, ProgrammerImage& image) {
    const std::wstring path = page.ImagePath(L"NPRG7200.hex");
    HexFileFacts facts;
    CSentImage sent(page.m_run, L"NPRG7200.hex", path);
    switch (DecodeProgrammerFile(path.c_str(), image, facts, &sent)) {
    case HexFileResult::Ok:
        return true;
    case HexFileResult::Changed:
        page.FailImageChanged(L"NPRG7200.hex");
        return false;
    case HexFileResult::OpenFailed:
        Fail(page, RunOutcome::BadImageSet, L"Switch to Upgrade Mode error: open file fail",
             L"Switch to Upgrade Mode error: open file fail. Download process stop");
        return false;
    case HexFileResult::AllocationFailed:
        Fail(page, RunOutcome::BadImageSet, L"Switch to Upgrade Mode error: Allocate memory fail.",
             L"Switch to Upgrade Mode error: Allocate memory fail. Download process stop");
        return false;
    case HexFileResult::LineTooLong:
        Fail(page, RunOutcome::BadImageSet, L"Switch to Upgrade Mode error: hex file line too long.",
             L"Switch to Upgrade Mode error: hex file line too long. Download process stop");
        return false;
    case HexFileResult::ReadFailed:
        Fail(page, RunOutcome::OtherFailure, L"Switch to Upgrade Mode error: read file fail.",
             L"Switch to Upgrade Mode error: read file fail. Download process stop");
        return false;
    }
    return false;
}
