/*
 * Turns the raw bytes of both directions into frames and frames into trace text. FrameSplitter
 * takes bytes in any chunking through Feed and appends whole HDLC frames, kITL frames and runs of
 * stray bytes to the caller's vector in arrival order; Flush hands over what is left at the end.
 * DescribeFrame sends each frame to DescribeHdlc or DescribeKitl, which fill a FrameInfo with a
 * name, details, address, length and an intact flag. TraceLine turns that into one line.
 * StreamAnswerMarks keeps state across frames, so it must see every frame of a session in order to
 * match stream-write answers to their packets.
 */
#include "diag/FrameDecoder.h"

#include "protocol/PacketCodes.h"
#include "protocol/hdlc/Hdlc.h"
#include "protocol/kitl/KitlFrames.h"
#include "protocol/streaming/StreamingCommon.h"

#include <algorithm>
#include <cstdio>

namespace diag {
namespace {

// Longer than any frame either side sends: past this a run without a flag is stray bytes.
constexpr std::size_t kLongestHdlc = 8192;
// Bytes outside any frame are handed over in pieces once the run reaches this size, so a long run
// of noise becomes several trace lines rather than one growing buffer.
constexpr std::size_t kStrayPiece = 4096;

// Most significant byte first; bytes past the vector's end are skipped, so a short body gives a
// smaller value instead of a read out of range. For example, 0x12 0x34 at `at` with n 2 gives
// 0x1234.
std::uint32_t BigEndian(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n && at + i < b.size(); ++i)
        v = (v << 8) | b[at + i];
    return v;
}

// Walks from the last byte down, so b[0] ends least significant: 0x34 0x12 gives 0x1234. It reads
// n bytes without a length check, which is why callers test the size (n >= 5 and the like) first.
std::uint32_t LittleEndian(const std::uint8_t* b, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = n; i-- > 0;)
        v = (v << 8) | b[i];
    return v;
}

// Both values go in as unsigned long, so a format may use none, one or both of them with %lu or
// %lX; snprintf cuts the text at 95 characters.
std::string Format(const char* format, unsigned long a, unsigned long b = 0) {
    char text[96];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// "1 byte", "2 bytes"
std::string Bytes(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// Reads the fields of a body in order, saying in words what it found; a body that ends early
// says after which field.
class FieldReader {
public:
    // Writes straight into the caller's string, so the text built up before the reader (such as
    // info.details) is extended rather than replaced.
    FieldReader(const std::vector<std::uint8_t>& body, std::string& out) : m_body(body), m_out(out) {}

    // Reads `size` bytes little-endian at the current position. On a short body it returns false,
    // so a chain joined with && stops at the first field that is missing.
    bool Number(const char* label, std::size_t size, const char* format = "%lu") {
        if (!Has(size, label))
            return false;
        Append(label, Format(format, LittleEndian(m_body.data() + m_at, size)));
        m_at += size;
        return true;
    }
    bool Text(const char* label, std::size_t size) {
        if (!Has(size, label))
            return false;
        Append(label, Quoted(m_body.data() + m_at, size));
        m_at += size;
        return true;
    }
    // Whatever follows the fields the protocol defines.
    void End() {
        if (m_at < m_body.size())
            m_out += ", " + Bytes(m_body.size() - m_at) + " more";
    }

    // Keeps printable ASCII except the quote and backslash and writes every other byte as \xHH, so
    // the quoted text cannot end early: a zero byte becomes \x00 and a quote becomes \x22.
    static std::string Quoted(const std::uint8_t* text, std::size_t size) {
        std::string quoted = "\"";
        for (std::size_t i = 0; i < size; ++i) {
            const std::uint8_t c = text[i];
            if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
                quoted += static_cast<char>(c);
            else
                quoted += Format("\\x%02lX", c);
        }
        return quoted + "\"";
    }

private:
    // m_cut makes "ends before the ..." appear once, even when a caller goes on reading after a
    // failed field, as ErrorFields does.
    bool Has(std::size_t size, const char* label) {
        if (m_at + size <= m_body.size())
            return true;
        if (!m_cut) {
            m_out += m_out.empty() ? "ends before the " : ", ends before the ";
            m_out += label;
            m_cut = true;
        }
        return false;
    }
    void Append(const char* label, const std::string& value) {
        if (!m_out.empty())
            m_out += ", ";
        m_out += label;
        m_out += ' ';
        m_out += value;
    }

    const std::vector<std::uint8_t>& m_body;
    std::string& m_out;
    std::size_t m_at = 1; // after the code
    bool m_cut = false;
};

// The programmer's hello answer: its magic text, which is all the program checks. What follows
// is the programmer's own (versions, sizes, its flash's name) in a layout the program neither
// reads nor knows, so the trace gives its length rather than fields it might misname.
std::string HelloAnswerFields(const std::vector<std::uint8_t>& body) {
    // 33 is the code byte plus the 32-byte magic: a 40-byte body gives ", then 7 bytes not read".
    std::string out;
    FieldReader r(body, out);
    if (r.Text("magic", 32) && body.size() > 33)
        out += ", then " + Bytes(body.size() - 33) + " not read";
    return out;
}

// Our hello: the magic, the versions we speak and our feature bits.
std::string HelloFields(const std::vector<std::uint8_t>& body) {
    std::string out;
    FieldReader r(body, out);
    // Code, 32 bytes of magic and three one-byte fields make 36 bytes; End reports anything
    // longer.
    if (r.Text("magic", 32) && r.Number("version", 1) && r.Number("compatible down to", 1) &&
        r.Number("features", 1, "0x%02lX"))
        r.End();
    return out;
}

// The answer to a read: the address it echoes and the data that follows.
std::string ReadAnswerFields(const std::vector<std::uint8_t>& body) {
    std::string out;
    FieldReader r(body, out);
    // Number succeeded only if the body has at least 5 bytes, so body.size() - 5 cannot wrap.
    if (r.Number("address", 4, "0x%08lX"))
        out += ", " + Bytes(body.size() - 5) + " of data";
    return out;
}

// The programmer's error answer: an error number and, where it sends one, a text.
std::string ErrorFields(const std::vector<std::uint8_t>& body) {
    // A body of 2 to 4 bytes still carries a shorter code, read from whatever follows the code
    // byte: {code, 0x07, 0x00} gives "code 7". A lone code byte gives no details.
    if (body.size() < 5)
        return body.size() > 1 ? "code " + std::to_string(LittleEndian(body.data() + 1, body.size() - 1))
                               : "";
    std::string out;
    FieldReader r(body, out);
    r.Number("code", 4);
    // Everything after the four-byte code is the text, quoted byte by byte.
    if (body.size() > 5)
        out += ", text " + FieldReader::Quoted(body.data() + 5, body.size() - 5);
    return out;
}

// The answers of both protocols arrive in one switch: the code shared by two of them is told
// apart by the frame's length.
static_assert(download::kAck == streaming::kHelloResponse);
// The boot loader's refusal of a write, with a reason (big-endian); no streaming answer has
// this code.
constexpr std::uint8_t kDownloadNak = 0x03;

// The same code means different things in the two directions, so direction picks the switch. A
// code neither switch knows falls through to "unknown" with its code and body length. intact
// starts from the FCS check and is only ever cleared below.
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
            // The boot loader's write is big-endian: a 4-byte address, a 2-byte length, then the
            // data. The body must be exactly 7 + length bytes, so a length of 0x0100 needs a body
            // of 263.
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
            info.details = HelloFields(body);
            return;
        case streaming::kReadCommand: {
            info.name = "read";
            FieldReader r(body, info.details);
            if (r.Number("address", 4, "0x%08lX") && r.Number("length", 2))
                r.End();
            // The address is read again only when all four bytes arrived; a shorter command leaves
            // it 0.
            info.address = n >= 5 ? LittleEndian(body.data() + 1, 4) : 0;
            return;
        }
        case streaming::kSecurityCommand: {
            info.name = "security";
            FieldReader r(body, info.details);
            if (r.Number("mode", 1))
                r.End();
            return;
        }
        case streaming::kPartitionTableCommand:
            info.name = "partition table";
            // The table's size is what follows the code byte and the override flag.
            info.length = static_cast<std::uint32_t>(n > 2 ? n - 2 : 0);
            info.details =
                n > 1 ? Format("override %lu, %lu bytes", body[1], info.length) : "no override flag";
            return;
        case streaming::kOpenCommand: {
            info.name = "open";
            // -1 stands for a missing type byte; ImageFileForType gives no file for it.
            info.imageType = n > 1 ? body[1] : -1;
            info.length = static_cast<std::uint32_t>(n > 2 ? n - 2 : 0);
            info.details =
                Format("type %lu, header %lu bytes", static_cast<unsigned long>(info.imageType), info.length);
            if (const wchar_t* file = ImageFileForType(info.imageType)) {
                info.details += " (";
                // Each wide character is narrowed on its own, which keeps the text as written only
                // for ASCII names such as those ImageFileForType returns.
                for (const wchar_t* c = file; *c != L'\0'; ++c)
                    info.details += static_cast<char>(*c);
                info.details += ")";
            }
            return;
        }
        case streaming::kStreamWriteCommand:
            info.name = "stream-write";
            info.address = n >= 5 ? LittleEndian(body.data() + 1, 4) : 0;
            // The streaming fields are little-endian: after the code comes the offset, and the
            // payload is everything past those first 5 bytes.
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
            // The name follows the length: one byte is taken as the write's ack, anything longer
            // as a hello answer whose magic is read.
            info.name = n <= 1 ? "ack" : "hello answer";
            if (n > 1)
                info.details = HelloAnswerFields(body);
            return;
        case kDownloadNak:
            info.name = "nak";
            // The reason is two bytes big-endian, as in the boot loader's write, unlike the
            // streaming answers.
            info.details = n >= 3 ? Format("reason %lu", BigEndian(body, 1, 2)) : "no reason";
            return;
        case streaming::kReadResponse:
            info.name = "read answer";
            info.address = n >= 5 ? LittleEndian(body.data() + 1, 4) : 0;
            info.details = ReadAnswerFields(body);
            return;
        case streaming::kSecurityResponse:
            info.name = "security answer";
            return;
        case streaming::kPartitionTableResponse:
        case streaming::kOpenResponse:
            // Both answers carry a single status byte after the code, so they share the one
            // layout.
            info.name = code == streaming::kPartitionTableResponse ? "partition table answer" : "open answer";
            info.details = n > 1 ? Format("status %lu", body[1]) : "no status";
            return;
        case streaming::kStreamWriteResponse:
            info.name = "stream-write answer";
            info.address = n >= 5 ? LittleEndian(body.data() + 1, 4) : 0;
            info.details = n >= 5 ? Format("offset %lu", info.address) : "no offset";
            return;
        case streaming::kCloseResponse:
            info.name = "close answer";
            return;
        case streaming::kError:
            info.name = "error";
            info.details = ErrorFields(body);
            return;
        default:
            break;
        }
    }
    info.name = "unknown";
    info.details = Format("code 0x%02lX, %lu bytes", code, n);
}

// The name a handset announces itself with, when the data starts with printable text.
std::string AnnouncedName(const std::uint8_t* data, std::size_t size) {
    // A name counts only when its printable run is followed by the data's end or a zero byte:
    // "ABC" then 0 gives "\"ABC\"", "ABC" then 0x01 gives nothing, and data that starts with an
    // unprintable byte gives nothing.
    std::size_t length = 0;
    while (length < size && data[length] >= 0x20 && data[length] < 0x7F)
        ++length;
    if (length == 0 || (length < size && data[length] != 0))
        return {};
    return FieldReader::Quoted(data, length);
}

// A frame shorter than the header cannot be read at all. Otherwise intact needs the size as
// announced, a good header checksum and a data checksum equal to byte 8 of the header.
void DescribeKitl(const Frame& frame, const DecodeContext& context, FrameInfo& info) {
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
    const std::uint8_t* data = b.data() + kKitlHeaderSize;
    // got is what arrived and may differ from dataLength in a cut or capped frame; reads from the
    // data are bounded by got.
    const std::size_t got = b.size() - kKitlHeaderSize;
    switch (type) {
    case kKitlTypeAnnouncement: {
        info.name = "kITL announcement";
        info.details = Format("length %lu", info.length);
        if (const std::string name = AnnouncedName(data, got); !name.empty())
            info.details += ", name " + name;
        return;
    }
    case kKitlTypeData: {
        info.name = "kITL data";
        info.address = got >= 4 ? LittleEndian(data, 4) : 0;
        // The first four data bytes are the sequence number; the announced length less those four
        // is what the piece carries.
        const std::uint64_t carried = info.length >= 4 ? info.length - 4U : 0;
        info.details = Format("sequence %lu, ", info.address);
        // With no flash size (negative) or a sequence before the first data piece, only the
        // carried count can be given.
        if (context.flashSize < 0 || info.address < context.firstSequence) {
            info.details += Bytes(carried);
            return;
        }
        // Every piece carries the same number of bytes; the last is filled up with zeros.
        const std::uint64_t at = std::uint64_t{info.address - context.firstSequence} * kKitlPieceSize;
        const auto size = static_cast<std::uint64_t>(context.flashSize);
        const std::uint64_t image = at < size ? std::min<std::uint64_t>(carried, size - at) : 0;
        info.details += Bytes(image) + " of image";
        if (image < carried)
            info.details += Format(" + %lu of padding", static_cast<unsigned long>(carried - image));
        return;
    }
    case kKitlTypeAck:
        info.name = "kITL ack";
        // The sequence is shown only when the length is that of an ack and all four bytes arrived.
        info.details = dataLength == kKitlAckLength && got >= 4
                           ? Format("sequence %lu", LittleEndian(data, 4))
                           : Format("length %lu", info.length);
        return;
    default:
        info.name = "kITL";
        info.details = Format("type 0x%02lX length %lu", type, info.length);
        return;
    }
}

} // namespace

// clear() after the move leaves m_stray empty whatever the moved-from state of the vector is.
void FrameSplitter::FlushStray(std::vector<Frame>& out) {
    if (m_stray.empty())
        return;
    out.push_back({FrameKind::Stray, std::move(m_stray)});
    m_stray.clear();
}

void FrameSplitter::Take(std::uint8_t byte, std::vector<Frame>& out) {
    switch (m_state) {
    case State::Idle:
        // A flag ends any stray run and opens an HDLC frame; the flag is kept so HdlcBody can see
        // that both ends were present.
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
        // With only the opening flag held, the first flag is handed over as stray and the second
        // stays as the new opening flag, since m_current is left as it is.
        if (byte == kHdlcFlag && m_current.size() == 1) {
            // Two flags in a row: the first one stood alone.
            out.push_back({FrameKind::Stray, m_current});
            return;
        }
        m_current.push_back(byte);
        // A closing flag ends the frame. A run that reaches kLongestHdlc is cut and handed over
        // unclosed, which HdlcBody then reports as a bad FCS.
        if (byte == kHdlcFlag || m_current.size() >= kLongestHdlc) {
            out.push_back({FrameKind::Hdlc, std::move(m_current)});
            m_current.clear();
            m_state = State::Idle;
        }
        return;
    case State::Kitl: {
        m_current.push_back(byte);
        const std::size_t size = m_current.size();
        // Within the magic each byte must match its position. On a mismatch the matched prefix
        // joins the stray run and this byte is taken again in Idle, so a flag or the magic's first
        // byte still opens a frame; the recursion is one level deep.
        if (size <= sizeof kKitlMagic && byte != kKitlMagic[size - 1]) {
            // Not a kITL header after all: what came before is stray, this byte starts afresh.
            m_current.pop_back();
            m_stray.insert(m_stray.end(), m_current.begin(), m_current.end());
            m_current.clear();
            m_state = State::Idle;
            Take(byte, out);
            return;
        }
        // Stray bytes before the header are handed over only now, so they come out ahead of the
        // frame and never split a false start.
        if (size == sizeof kKitlMagic)
            FlushStray(out);
        if (size < kKitlHeaderSize)
            return;
        const std::size_t length = KitlDataLength(m_current.data());
        // The frame ends at the header plus its data length, capped at kKitlMaxDataLength so a
        // corrupt length cannot swallow the rest of the stream. A capped frame then fails the size
        // test in DescribeKitl and shows as damaged.
        if (size == kKitlHeaderSize + std::min(length, kKitlMaxDataLength)) {
            out.push_back({FrameKind::Kitl, std::move(m_current)});
            m_current.clear();
            m_state = State::Idle;
        }
        return;
    }
    }
}

// An unfinished frame stays in the splitter between calls, so the bytes may arrive in chunks of
// any size.
void FrameSplitter::Feed(const std::uint8_t* data, std::size_t count, std::vector<Frame>& out) {
    for (std::size_t i = 0; i < count; ++i)
        Take(data[i], out);
}

// For the end of input: the stray run comes first, as it arrived before the unfinished frame. In
// the Kitl state a full magic makes a kITL frame, a shorter prefix is stray. The splitter is back
// in Idle, and the result tells whether anything was handed over.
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

// Every flag is dropped and an escaped byte is XORed with 0x20. The last two bytes are the FCS,
// low byte first: 0x34 0x12 give 0x1234. fcsOk needs a flag at both ends, no escape left dangling
// and a matching checksum; fewer than two bytes give an empty body and false.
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

// Stray bytes are never intact, but TraceLine leaves "(damaged)" off them, since they were never a
// frame.
FrameInfo DescribeFrame(const Frame& frame, Direction direction, const DecodeContext& context) {
    FrameInfo info;
    switch (frame.kind) {
    case FrameKind::Hdlc:
        DescribeHdlc(frame, direction, info);
        break;
    case FrameKind::Kitl:
        DescribeKitl(frame, context, info);
        break;
    case FrameKind::Stray:
        info.name = "stray bytes";
        info.intact = false;
        break;
    }
    return info;
}

// Any other type, -1 included, gives nullptr, and DescribeHdlc then names no file.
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

// The line reads "> name details (note) (damaged) [N bytes]", with "<" for received frames, then
// each raw byte in hex when withBytes is set.
std::string TraceLine(const Frame& frame, Direction direction, const std::string& note, bool withBytes,
                      const DecodeContext& context) {
    const FrameInfo info = DescribeFrame(frame, direction, context);
    std::string line = direction == Direction::Sent ? "> " : "< ";
    line += info.name;
    if (!info.details.empty())
        line += " " + info.details;
    if (!note.empty())
        line += " (" + note + ")";
    if (!info.intact && frame.kind != FrameKind::Stray)
        line += " (damaged)";
    line += Format(" [%lu bytes]", frame.bytes.size());
    if (!withBytes)
        return line;
    static const char kHex[] = "0123456789abcdef";
    // Three characters per byte: a space and two hex digits.
    line.reserve(line.size() + 3 * frame.bytes.size());
    for (std::uint8_t b : frame.bytes) {
        line += ' ';
        line += kHex[b >> 4];
        line += kHex[b & 15];
    }
    return line;
}

// An open command starts a new book. Sent stream-writes enter it by chunk index (offset /
// kChunkSize), and received answers are matched only while it is open. The close answer ends it
// and reports the packets still unanswered. Frames that are not HDLC, or have no body, give no
// note.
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
        // An answer without an offset goes in as hasOffset false with 0, and the book's verdict
        // picks the note.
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
    // Closed before the counts are read, so answers arriving after the close are not matched
    // against this book.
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
    // The dots show that more than the ten named offsets went unanswered.
    if (counts.unanswered > kNamed)
        note += " ...";
    return note;
}

} // namespace diag
