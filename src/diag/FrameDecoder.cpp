#include "diag/FrameDecoder.h"

#include "protocol/PacketCodes.h"
#include "protocol/hdlc/Hdlc.h"
#include "protocol/kitl/KitlFrames.h"
#include "protocol/streaming/StreamingCommon.h"

#include <cstdio>

namespace diag {
namespace {

// Longer than any frame either side sends: past this a run without a flag is stray bytes.
constexpr std::size_t kLongestHdlc = 8192;
constexpr std::size_t kStrayPiece = 4096;

std::uint32_t BigEndian(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n && at + i < b.size(); ++i)
        v = (v << 8) | b[at + i];
    return v;
}

std::uint32_t LittleEndian(const std::uint8_t* b, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = n; i-- > 0;)
        v = (v << 8) | b[i];
    return v;
}

std::string Format(const char* format, unsigned long a, unsigned long b = 0) {
    char text[96];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// The answers of both protocols arrive in one switch: the code shared by two of them is told
// apart by the frame's length.
static_assert(download::kAck == streaming::kHelloResponse);

void DescribeHdlc(const Frame& frame, Direction direction, FrameInfo& info) {
    bool fcsOk = false;
    const std::vector<std::uint8_t> body = HdlcBody(frame.bytes, fcsOk);
    info.intact = fcsOk;
    if (body.empty()) {
        info.name = "empty frame";
        return;
    }
    const std::uint8_t code = body[0];
    const std::size_t n = body.size();
    if (direction == Direction::Sent) {
        switch (code) {
        case download::kWriteCommand:
            info.name = "write";
            info.address = BigEndian(body, 1, 4);
            info.length = BigEndian(body, 5, 2);
            info.details = Format("address 0x%08lX length %lu", info.address, info.length);
            if (n != 7 + info.length)
                info.intact = false;
            return;
        case download::kGoCommand:
            info.name = "go";
            info.address = BigEndian(body, 1, 4);
            info.details = Format("address 0x%08lX", info.address);
            return;
        case download::kSwitchCommand:
            info.name = "switch";
            return;
        case streaming::kHelloCommand:
            info.name = "hello";
            return;
        case streaming::kReadCommand:
            info.name = "read";
            info.address = BigEndian(body, 1, 4);
            info.details = Format("address 0x%08lX", info.address);
            return;
        case streaming::kSecurityCommand:
            info.name = "security";
            return;
        case streaming::kPartitionTableCommand:
            info.name = "partition table";
            info.length = static_cast<std::uint32_t>(n > 2 ? n - 2 : 0);
            info.details = Format("%lu bytes", info.length);
            return;
        case streaming::kOpenCommand: {
            info.name = "open";
            info.imageType = n > 1 ? body[1] : -1;
            info.length = static_cast<std::uint32_t>(n > 2 ? n - 2 : 0);
            info.details =
                Format("type %lu, header %lu bytes", static_cast<unsigned long>(info.imageType), info.length);
            if (const wchar_t* file = ImageFileForType(info.imageType)) {
                info.details += " (";
                for (const wchar_t* c = file; *c != L'\0'; ++c)
                    info.details += static_cast<char>(*c);
                info.details += ")";
            }
            return;
        }
        case streaming::kStreamWriteCommand:
            info.name = "stream-write";
            info.address = n >= 5 ? LittleEndian(body.data() + 1, 4) : 0;
            info.length = static_cast<std::uint32_t>(n >= 5 ? n - 5 : 0);
            info.details = Format("offset %lu length %lu", info.address, info.length);
            return;
        case streaming::kCloseCommand:
            info.name = "close";
            return;
        case streaming::kRebootCommand:
            info.name = "reboot";
            return;
        default:
            break;
        }
    } else {
        switch (code) {
        // One code answers a write (alone) and a hello (with the magic text).
        case download::kAck:
            info.name = n <= 1 ? "ack" : "hello answer";
            return;
        case streaming::kReadResponse:
            info.name = "read answer";
            return;
        case streaming::kSecurityResponse:
            info.name = "security answer";
            return;
        case streaming::kPartitionTableResponse:
        case streaming::kOpenResponse:
            info.name = code == streaming::kPartitionTableResponse ? "partition table answer" : "open answer";
            info.details = n > 1 ? Format("status %lu", body[1]) : "no status";
            return;
        case streaming::kStreamWriteResponse:
            info.name = "stream-write answer";
            info.address = n >= 5 ? LittleEndian(body.data() + 1, 4) : 0;
            info.details = Format("offset %lu", info.address);
            return;
        case streaming::kCloseResponse:
            info.name = "close answer";
            return;
        case streaming::kError:
            info.name = "error";
            return;
        default:
            break;
        }
    }
    info.name = "unknown";
    info.details = Format("code 0x%02lX, %lu bytes", code, n);
}

void DescribeKitl(const Frame& frame, FrameInfo& info) {
    const std::vector<std::uint8_t>& b = frame.bytes;
    if (b.size() < kKitlHeaderSize) {
        info.name = "kITL (cut off)";
        info.intact = false;
        return;
    }
    const std::uint8_t type = KitlFrameType(b.data());
    const WORD dataLength = KitlDataLength(b.data());
    info.length = dataLength;
    // With the size as announced the data field is exactly dataLength bytes long.
    info.intact = b.size() == kKitlHeaderSize + dataLength && KitlHeaderChecksumOk(b.data()) &&
                  KitlChecksum(b.data() + kKitlHeaderSize, dataLength) == b[8];
    switch (type) {
    case kKitlTypeAnnouncement:
        info.name = "kITL announcement";
        break;
    case kKitlTypeData:
        info.name = "kITL data";
        info.address = b.size() >= kKitlHeaderSize + 4 ? LittleEndian(b.data() + kKitlHeaderSize, 4) : 0;
        info.details =
            Format("sequence %lu, %lu bytes of image", info.address, info.length >= 4 ? info.length - 4 : 0);
        return;
    case kKitlTypeAck:
        info.name = "kITL ack";
        break;
    default:
        info.name = "kITL";
        break;
    }
    info.details = Format("type 0x%02lX length %lu", type, info.length);
}

} // namespace

void FrameSplitter::FlushStray(std::vector<Frame>& out) {
    if (m_stray.empty())
        return;
    out.push_back({FrameKind::Stray, std::move(m_stray)});
    m_stray.clear();
}

void FrameSplitter::Take(std::uint8_t byte, std::vector<Frame>& out) {
    switch (m_state) {
    case State::Idle:
        if (byte == kHdlcFlag) {
            FlushStray(out);
            m_current.assign(1, byte);
            m_state = State::Hdlc;
        } else if (byte == kKitlMagic[0]) {
            // Stray bytes before it stay open until the header proves to be one.
            m_current.assign(1, byte);
            m_state = State::Kitl;
        } else {
            m_stray.push_back(byte);
            if (m_stray.size() >= kStrayPiece)
                FlushStray(out);
        }
        return;
    case State::Hdlc:
        if (byte == kHdlcFlag && m_current.size() == 1) {
            // Two flags in a row: the first one stood alone.
            out.push_back({FrameKind::Stray, m_current});
            return;
        }
        m_current.push_back(byte);
        if (byte == kHdlcFlag || m_current.size() >= kLongestHdlc) {
            out.push_back({FrameKind::Hdlc, std::move(m_current)});
            m_current.clear();
            m_state = State::Idle;
        }
        return;
    case State::Kitl: {
        m_current.push_back(byte);
        const std::size_t size = m_current.size();
        if (size <= sizeof kKitlMagic && byte != kKitlMagic[size - 1]) {
            // Not a kITL header after all: what came before is stray, this byte starts afresh.
            m_current.pop_back();
            m_stray.insert(m_stray.end(), m_current.begin(), m_current.end());
            m_current.clear();
            m_state = State::Idle;
            Take(byte, out);
            return;
        }
        if (size == sizeof kKitlMagic)
            FlushStray(out);
        if (size < kKitlHeaderSize)
            return;
        const std::size_t length = KitlDataLength(m_current.data());
        if (size == kKitlHeaderSize + std::min(length, kKitlMaxDataLength)) {
            out.push_back({FrameKind::Kitl, std::move(m_current)});
            m_current.clear();
            m_state = State::Idle;
        }
        return;
    }
    }
}

void FrameSplitter::Feed(const std::uint8_t* data, std::size_t count, std::vector<Frame>& out) {
    for (std::size_t i = 0; i < count; ++i)
        Take(data[i], out);
}

bool FrameSplitter::Flush(std::vector<Frame>& out) {
    const std::size_t before = out.size();
    FlushStray(out);
    if (!m_current.empty()) {
        const FrameKind kind = m_state == State::Hdlc                  ? FrameKind::Hdlc
                               : m_current.size() >= sizeof kKitlMagic ? FrameKind::Kitl
                                                                       : FrameKind::Stray;
        out.push_back({kind, std::move(m_current)});
        m_current.clear();
    }
    m_state = State::Idle;
    return out.size() != before;
}

std::vector<std::uint8_t> HdlcBody(const std::vector<std::uint8_t>& frame, bool& fcsOk) {
    std::vector<std::uint8_t> body;
    bool escaped = false;
    for (const std::uint8_t b : frame) {
        if (b == kHdlcFlag)
            continue;
        if (b == kHdlcEscape && !escaped) {
            escaped = true;
            continue;
        }
        body.push_back(escaped ? static_cast<std::uint8_t>(b ^ 0x20) : b);
        escaped = false;
    }
    const bool closed = frame.size() >= 2 && frame.front() == kHdlcFlag && frame.back() == kHdlcFlag;
    fcsOk = false;
    if (body.size() < 2)
        return {};
    const std::uint16_t sent = static_cast<std::uint16_t>(body[body.size() - 2] | (body.back() << 8));
    body.erase(body.end() - 2, body.end());
    fcsOk = closed && !escaped && Fcs16(body.data(), body.size()) == sent;
    return body;
}

FrameInfo DescribeFrame(const Frame& frame, Direction direction) {
    FrameInfo info;
    switch (frame.kind) {
    case FrameKind::Hdlc:
        DescribeHdlc(frame, direction, info);
        break;
    case FrameKind::Kitl:
        DescribeKitl(frame, info);
        break;
    case FrameKind::Stray:
        info.name = "stray bytes";
        info.intact = false;
        break;
    }
    return info;
}

const wchar_t* ImageFileForType(int type) {
    switch (type) {
    case streaming::kImageTypeOemSbl:
        return L"oemsbl.mbn";
    case streaming::kImageTypeAmss:
        return L"amss.mbn";
    case streaming::kImageTypeAppsBoot:
        return L"appsboot.mbn";
    default:
        return nullptr;
    }
}

std::string TraceLine(const Frame& frame, Direction direction) {
    return TraceLine(frame, direction, std::string());
}

std::string TraceLine(const Frame& frame, Direction direction, const std::string& note) {
    const FrameInfo info = DescribeFrame(frame, direction);
    std::string line = direction == Direction::Sent ? "> " : "< ";
    line += info.name;
    if (!info.details.empty())
        line += " " + info.details;
    if (!note.empty())
        line += " (" + note + ")";
    if (!info.intact && frame.kind != FrameKind::Stray)
        line += " (damaged)";
    line += Format(" [%lu bytes]", frame.bytes.size());
    static const char kHex[] = "0123456789abcdef";
    for (std::uint8_t b : frame.bytes) {
        line += ' ';
        line += kHex[b >> 4];
        line += kHex[b & 15];
    }
    return line;
}

std::string StreamAnswerMarks::Note(const Frame& frame, Direction direction) {
    if (frame.kind != FrameKind::Hdlc)
        return {};
    bool fcsOk = false;
    const std::vector<std::uint8_t> body = HdlcBody(frame.bytes, fcsOk);
    if (body.empty())
        return {};
    const std::uint8_t code = body[0];
    if (direction == Direction::Sent) {
        if (code == streaming::kOpenCommand) {
            m_book = streaming::CStreamAnswerBook(streaming::kChunkSize);
            m_open = true;
        } else if (m_open && code == streaming::kStreamWriteCommand && body.size() >= 5) {
            m_book.Sent(LittleEndian(body.data() + 1, 4) / streaming::kChunkSize);
        } else if (m_open && code == streaming::kCloseCommand) {
            m_book.Closed();
        }
        return {};
    }
    if (!m_open)
        return {};
    if (code == streaming::kStreamWriteResponse) {
        const bool hasOffset = body.size() >= 5;
        switch (m_book.TakeOffset(hasOffset, hasOffset ? LittleEndian(body.data() + 1, 4) : 0)) {
        case streaming::AnswerMatch::InOrder:
            return {};
        case streaming::AnswerMatch::Late:
            return "late";
        case streaming::AnswerMatch::Duplicate:
            return "answered again";
        case streaming::AnswerMatch::UnknownOffset:
            return hasOffset ? "no packet had this offset" : "no offset";
        }
        return {};
    }
    if (code != streaming::kCloseResponse)
        return {};
    m_open = false;
    const StreamAnswerCounts counts = m_book.Counts();
    if (counts.unanswered == 0)
        return {};
    // A few offsets are enough to find the packets in the lines above; the log has them all.
    constexpr std::size_t kNamed = 10;
    std::string note =
        Format("%lu of %lu stream-write packets not answered: offsets",
               static_cast<unsigned long>(counts.unanswered), static_cast<unsigned long>(counts.packets));
    for (const std::uint32_t offset : m_book.UnansweredOffsets(kNamed))
        note += Format(" %lu", offset);
    if (counts.unanswered > kNamed)
        note += " ...";
    return note;
}

} // namespace diag
