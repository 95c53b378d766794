// What a phase reads of one image file to send it, counted and hashed as it is read.
//
// The image-set check before the run records each file's identity, and each phase checks it
// again when it opens its file; but a file can still change while it is being sent (cut short,
// grown, rewritten in place). So the phase reads the file through this record and, once it has
// read what the file should hold and before the last of it goes out, asks Finish: the byte count
// must be the checked size with nothing after it, the file must still be the one checked, and the
// SHA-256 of what was read must be the file's own as the log worked it out at the start. The log
// gets both hashes side by side. A file that fails any of it fails the phase as a changed file.
#pragma once

#include "platform/Afx.h"
#include "run/Sha256.h"

#include <cstdint>
#include <string>

class CRunContext;

class CSentImage final : IFileReadTap {
public:
    // The record of image `name` at `path`.
    CSentImage(const CRunContext& run, const wchar_t* name, std::wstring path);
    // `file` is open on the image: its reads from now on are recorded, until Finish or the end
    // of this record (which must come before the file's).
    void Watch(CFile& file);
    ~CSentImage();
    CSentImage(const CSentImage&) = delete;
    CSentImage& operator=(const CSentImage&) = delete;

    // What the file must hold: its size when the image set was checked, or for a file that was
    // not checked, its size when Watch began.
    std::uint64_t ExpectedSize() const { return m_expected; }
    std::uint64_t BytesRead() const { return m_read; }

    // After the phase has read the file's last byte (or the file ended early), before that last
    // part goes out. True when what was read is the file as checked; the log has a line with both
    // hashes. False when it changed: the log says how, and the caller fails the phase with
    // CPhaseHost::FailImageChanged.
    bool Finish();

private:
    void OnFileRead(const BYTE* data, std::size_t count) override;

    const CRunContext& m_run;
    const std::wstring m_name;
    const std::wstring m_path;
    CFile* m_file = nullptr;
    std::uint64_t m_expected = 0;
    std::uint64_t m_read = 0;
    Sha256 m_sha;
    bool m_finished = false;
};
