// The image files hashed beside the wizard, in the order they are sent, so that the log can give
// each file's size and SHA-256 before the file goes out without holding up the start.
#pragma once

#include "platform/BackgroundThread.h"

#include <array>
#include <cstddef>
#include <memory>
#include <string>

namespace diag {

class CImageHashes {
public:
    // The image files in the order they are sent.
    static constexpr std::size_t kFiles = 9;
    static const wchar_t* FileName(std::size_t index);
    // The index of the image file called `name`, kFiles when it is none of them.
    static std::size_t IndexOf(const wchar_t* name);

    explicit CImageHashes(std::wstring imageDir);
    // Tells the thread to stop. A thread that does not end in time is let go: what it works on
    // is its own as much as this object's, so it never touches freed memory.
    ~CImageHashes();
    CImageHashes(const CImageHashes&) = delete;
    CImageHashes& operator=(const CImageHashes&) = delete;

    // Starts hashing; false when no thread could be started (every file then reads "not hashed").
    bool Start();
    // Tells the thread to stop and waits up to `milliseconds` for it; true once it has ended (or
    // never ran). The files not yet hashed then read "not hashed".
    bool Stop(DWORD milliseconds);
    // The log line of file `index` ("image amss.mbn: 614400 bytes, SHA-256 ..."), once it is
    // hashed or given up; waits for it until then.
    std::string LineWhenReady(std::size_t index) const;
    // The digest of file `index` (lower-case hex), waiting up to `milliseconds` while it is still
    // being worked out; false when it is not there by then (unreadable, given up, still going).
    bool DigestWithin(std::size_t index, DWORD milliseconds, std::string& hexDigest) const;

    struct State;

private:
    static void Main(void* raw);
    std::shared_ptr<State> m_state;
    CBackgroundThread m_thread;
    bool m_running = false;
};

} // namespace diag
