/*
 * Records one image file as a phase reads it. Watch fixes the expected size and sets this record
 * as the file's read tap, and each read then adds to a byte count and a running SHA-256. Finish
 * checks the count, the file's identity and the hash against what the pre-run check found, then
 * logs the outcome. The tap is removed by Finish or by the destructor, whichever comes first.
 */
#include "run/SentImage.h"

#include "platform/Utf8.h"
#include "run/RunContext.h"

CSentImage::CSentImage(const CRunContext& run, const wchar_t* name, std::wstring path)
    : m_run(run), m_name(name), m_path(std::move(path)) {}

void CSentImage::Watch(CFile& file) {
    m_file = &file;
    // The size from the check wins; the file's current length is used only for a file that was
    // never checked.
    if (!m_run.CheckedImageSize(m_name, m_expected))
        m_expected = file.GetLength();
    file.TapReads(this);
}

CSentImage::~CSentImage() {
    if (m_file != nullptr)
        m_file->TapReads(nullptr);
}

void CSentImage::OnFileRead(const BYTE* data, std::size_t count) {
    m_read += count;
    m_sha.Update(data, count);
}

bool CSentImage::Finish() {
    const std::string file = "image " + WideToUtf8(m_name.c_str());
    // A repeat call returns true without checking again or logging.
    if (m_finished)
        return true;
    m_finished = true;
    // Nothing may follow the last byte: a file that grew while it was sent is not the file checked.
    BYTE extra = 0;
    bool failed = false;
    // One more byte is tried only when exactly the expected count was read; getting one means the
    // file grew.
    const bool grew = m_file != nullptr && m_read == m_expected && m_file->ReadByte(extra, &failed);
    if (m_file != nullptr)
        m_file->TapReads(nullptr);
    m_file = nullptr;
    const std::string digest = m_sha.HexDigest();
    std::string why;
    // Only the first reason found is kept: growth, then a short read (such as 1000 of 4096), then
    // a changed identity.
    if (grew || m_read > m_expected)
        why = "it grew past its " + std::to_string(m_expected) + " bytes while it was being sent";
    else if (m_read != m_expected)
        why = std::to_string(m_read) + " bytes could be read of its " + std::to_string(m_expected);
    else if (!m_run.ImageAsChecked(m_name, m_path))
        why = "it was written to or replaced while it was being sent";
    std::string fileDigest;
    const bool known = m_run.ImageFileDigest(m_name.c_str(), fileDigest);
    // A hash mismatch fails the file only when nothing else did and the observer knew the file's
    // hash. An unknown hash fails nothing.
    if (why.empty() && known && fileDigest != digest)
        why = "what was read has SHA-256 " + digest + ", the file had " + fileDigest;
    if (!why.empty()) {
        m_run.Log(file + " changed while it was being sent: " + why);
        return false;
    }
    m_run.Log(file + " as read to be sent: " + std::to_string(m_read) + " bytes, SHA-256 " + digest +
              (known ? ", the same as the file's" : " (the file's own hash is not known to compare)"));
    return true;
}
