/*
 * Hashes the image files one after another on a background thread so that each file's size and
 * SHA-256 can be logged without holding up the start. Start gives the thread its own heap-held
 * shared_ptr to State, so the State lives on if Stop or the destructor lets a slow thread go. Each
 * file's result is an atomic status that leaves Pending once; DigestWithin and LineWhenReady poll
 * it with one-millisecond sleeps. Stop sets the stop flag and turns every still-Pending status
 * into Stopped, so waiting readers always get an answer.
 */
#include "diag/ImageHashes.h"

#include "platform/Afx.h"
#include "platform/Utf8.h"
#include "run/Sha256.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <vector>

namespace diag {
namespace {

// The index into this array is the one FileName, IndexOf and State::hashes all share.
constexpr std::array<const wchar_t*, CImageHashes::kFiles> kImageFiles = {
    L"NPRG7200.hex", L"partition.mbn",  L"oemsblhd.mbn", L"oemsbl.mbn", L"amsshd.mbn",
    L"amss.mbn",     L"appsbootHD.mbn", L"appsboot.mbn", L"FLASH.bin"};

// One megabyte, allocated once per run of Main and reused for every file.
constexpr std::size_t kReadChunk = 1 << 20;

// One image file's hash, worked out in the background.
struct ImageHash {
    // Readers wait only while a status is Pending; Main, a failed Start or Stop moves each file
    // off it.
    enum Result : int { Pending, Done, Unreadable, ReadFailed, Stopped };
    std::atomic<int> result{Pending};
    std::uint64_t size = 0;
    // 64 hex characters plus a terminator; zero-filled, so the copy in Main leaves it terminated.
    char digest[65] = {};
};

} // namespace

struct CImageHashes::State {
    explicit State(std::wstring dir) : imageDir(std::move(dir)) {}
    const std::wstring imageDir;
    std::array<ImageHash, kFiles> hashes;
    std::atomic<bool> stop{false};

    // Every file not hashed yet is given up.
    void GiveUpFrom(std::size_t first) {
        for (std::size_t i = first; i < kFiles; ++i) {
            int pending = ImageHash::Pending;
            // Compare-exchange changes only Pending, so a file already Done, Unreadable or
            // ReadFailed keeps its result, and repeated calls do nothing more.
            hashes[i].result.compare_exchange_strong(pending, ImageHash::Stopped);
        }
    }
};

const wchar_t* CImageHashes::FileName(std::size_t index) {
    return index < kFiles ? kImageFiles[index] : L"";
}

std::size_t CImageHashes::IndexOf(const wchar_t* name) {
    std::size_t index = 0;
    while (index < kFiles && name != nullptr && std::wcscmp(kImageFiles[index], name) != 0)
        ++index;
    // A null name gives kFiles, as does a name that matches none, since the loop then runs to
    // kFiles.
    return name == nullptr ? kFiles : index;
}

CImageHashes::CImageHashes(std::wstring imageDir) : m_state(std::make_shared<State>(std::move(imageDir))) {}

CImageHashes::~CImageHashes() {
    // Waits not at all: a thread still running is let go and keeps State alive through its own
    // shared_ptr.
    Stop(0);
}

bool CImageHashes::Start() {
    // The thread holds the state too, so that one let go outlives this object safely.
    auto* own = new std::shared_ptr<State>(m_state);
    m_running = m_thread.Start(&CImageHashes::Main, own);
    if (!m_running) {
        delete own;
        // No thread will ever settle the statuses, so they are settled here and no reader waits
        // forever.
        m_state->GiveUpFrom(0);
    }
    return m_running;
}

bool CImageHashes::Stop(DWORD milliseconds) {
    m_state->stop.store(true);
    // When Join times out, m_running stays true, so a later Stop can wait again.
    const bool ended = !m_running || m_thread.Join(milliseconds);
    if (ended)
        m_running = false;
    m_state->GiveUpFrom(0);
    return ended;
}

void CImageHashes::Main(void* raw) {
    // Takes back the pointer Start handed over; if this object is gone, State is freed when Main
    // returns.
    const std::unique_ptr<std::shared_ptr<State>> own(static_cast<std::shared_ptr<State>*>(raw));
    State& s = **own;
    std::vector<BYTE> buffer(kReadChunk);
    for (std::size_t i = 0; i < kFiles; ++i) {
        ImageHash& hash = s.hashes[i];
        CFile in;
        if (!in.Open((s.imageDir + L"\\" + kImageFiles[i]).c_str(), CFile::modeRead | CFile::shareDenyNone)) {
            hash.result.store(ImageHash::Unreadable);
            continue;
        }
        Sha256 sha;
        bool failed = false;
        std::uint64_t size = 0;
        // Ends when Read returns 0, at end of file or after a failure reported through `failed`.
        while (const UINT got = in.Read(buffer.data(), static_cast<UINT>(buffer.size()), &failed)) {
            if (s.stop.load())
                break;
            sha.Update(buffer.data(), got);
            size += got;
        }
        if (s.stop.load()) {
            // This file and every later one become Stopped, since none will be finished.
            s.GiveUpFrom(i);
            return;
        }
        // Kept on a failed read too, so the log line can say how many bytes were read.
        hash.size = size;
        if (failed) {
            hash.result.store(ImageHash::ReadFailed);
            continue;
        }
        const std::string digest = sha.HexDigest();
        std::memcpy(hash.digest, digest.c_str(), std::min(digest.size(), sizeof hash.digest - 1));
        hash.result.store(ImageHash::Done);
    }
}

bool CImageHashes::DigestWithin(std::size_t index, DWORD milliseconds, std::string& hexDigest) const {
    if (index >= kFiles)
        return false;
    const ImageHash& hash = m_state->hashes[index];
    // Up to `milliseconds` sleeps of about one millisecond each; 0 checks the status once without
    // waiting.
    for (DWORD waited = 0; hash.result.load() == ImageHash::Pending && waited < milliseconds; ++waited)
        Sleep(1);
    if (hash.result.load() != ImageHash::Done)
        return false;
    hexDigest = hash.digest;
    return true;
}

std::string CImageHashes::LineWhenReady(std::size_t index) const {
    if (index >= kFiles)
        return {};
    const ImageHash& hash = m_state->hashes[index];
    int result = ImageHash::Pending;
    while ((result = hash.result.load()) == ImageHash::Pending)
        Sleep(1);
    const std::string file = "image " + WideToUtf8(kImageFiles[index]) + ": ";
    switch (result) {
    case ImageHash::Done:
        return file + std::to_string(hash.size) + " bytes, SHA-256 " + hash.digest;
    case ImageHash::Unreadable:
        return file + "cannot be read";
    case ImageHash::ReadFailed:
        return file + "a read failed after " + std::to_string(hash.size) + " bytes";
    default:
        return file + "not hashed: the session ended first";
    }
}

} // namespace diag
