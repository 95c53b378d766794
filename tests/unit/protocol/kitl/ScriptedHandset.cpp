#include "ScriptedHandset.h"

#include <algorithm>
#include <cstdint>

using namespace std::chrono_literals;

ScriptedHandset::ScriptedHandset(PtyPeer& peer, HandsetScript script) : m_peer(peer), m_script(script) {
    m_thread = std::thread([this] { Run(); });
}

ScriptedHandset::~ScriptedHandset() {
    Join();
}

void ScriptedHandset::Join() {
    if (m_thread.joinable())
        m_thread.join();
}

void ScriptedHandset::Run() {
    if (m_script.vanishBeforeAnnouncing) {
        std::this_thread::sleep_for(300ms);
        m_peer.CloseMaster();
        return;
    }
    PeerReader reader(m_peer);
    const Bytes ourAck = MakeFrame(0xDD, {0, 0, 0, 0});
    // The handset's acknowledgements carry bytes the program must not care about.
    const Bytes handsetAck = MakeFrame(0xDD, {0x5A, 0xA5, 0xFF, 0x01});

    // Everything the program sends before the data frames; its acknowledgements are counted in
    // it, past anything else (the echo of the handset's own bytes by a cooked node).
    Bytes heard;
    const auto acks = [&] {
        std::size_t n = 0;
        for (auto at = heard.begin();
             (at = std::search(at, heard.end(), ourAck.begin(), ourAck.end())) != heard.end(); at += 14)
            ++n;
        return n;
    };
    const auto announceAndListen = [&] {
        m_peer.Send(MakeFrame(0xBB, Bytes(36, 0x42)));
        const Bytes got = m_peer.Receive(SIZE_MAX, 100ms);
        heard.insert(heard.end(), got.begin(), got.end());
    };
    // A handset that has heard nothing announces itself again.
    for (int i = 0; i < 50 && acks() == 0; ++i)
        announceAndListen();
    if (acks() == 0) {
        problem = "no acknowledgement of the announcement";
        return;
    }
    const std::size_t needed = m_script.firstAckLost ? 2 : 1;
    const auto firstAck = std::chrono::steady_clock::now();
    while (acks() < needed || std::chrono::steady_clock::now() - firstAck < m_script.answerAckAfter) {
        if (std::chrono::steady_clock::now() - firstAck > 8s)
            break;
        announceAndListen();
    }
    acksReceived = acks();
    if (acksReceived < needed) {
        problem = "the acknowledgement was not sent again while the handset kept announcing";
        return;
    }
    m_peer.Send(handsetAck);

    for (std::size_t i = 0; i < m_script.framesToTake; ++i) {
        const Bytes frame = reader.Take(1530, 5s);
        if (frame.size() != 1530) {
            problem = "data frame " + std::to_string(i) + " short: " + std::to_string(frame.size());
            return;
        }
        const Bytes head(frame.begin(), frame.begin() + 8);
        const Bytes data(frame.begin() + 10, frame.end());
        if (head != Bytes{0x6B, 0x49, 0x54, 0x4C, 0xCC, 0x00, 0xF0, 0x05} ||
            frame[8] != Sum8(data.data(), data.size()) || frame[9] != Sum8(frame.data(), 9)) {
            problem = "data frame " + std::to_string(i) + " malformed";
            return;
        }
        const std::uint32_t seq =
            static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8) |
            (static_cast<std::uint32_t>(data[2]) << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
        frames.push_back({seq, Bytes(data.begin() + 4, data.end())});
        if (m_script.vanishAfter && frames.size() == *m_script.vanishAfter) {
            m_peer.CloseMaster();
            return;
        }
        m_peer.Send(handsetAck);
    }
    // Nothing may follow the last acknowledged frame.
    const Bytes extra = reader.Take(1, 200ms);
    if (!extra.empty())
        problem = "bytes after the last data frame";
}

Bytes Reassemble(const std::vector<ReceivedData>& frames) {
    Bytes out;
    for (const ReceivedData& f : frames)
        out.insert(out.end(), f.piece.begin(), f.piece.end());
    return out;
}
