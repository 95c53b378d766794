// Cuts the byte stream of one direction of the wire into frames and names them, for the trace
// and the progress a technician reads. HDLC frames run from flag to flag; kITL frames start
// with the letters "kITL" and are as long as their header says; anything else is stray bytes.
// Every byte fed comes out in exactly one frame. Pure code: no I/O.
#pragma once

#include "protocol/streaming/StreamAnswers.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace diag {

enum class FrameKind { Hdlc, Kitl, Stray };
enum class Direction { Sent, Received };

struct Frame {
    FrameKind kind = FrameKind::Stray;
    std::vector<std::uint8_t> bytes; // as on the wire (flags and escapes included)
};

class FrameSplitter {
public:
    // Appends the frames completed by these bytes to `out`.
    void Feed(const std::uint8_t* data, std::size_t count, std::vector<Frame>& out);
    // Whatever is left (a frame cut off) as a frame of its own; true when there was any.
    bool Flush(std::vector<Frame>& out);

private:
    void Take(std::uint8_t byte, std::vector<Frame>& out);
    void FlushStray(std::vector<Frame>& out);

    enum class State { Idle, Hdlc, Kitl } m_state = State::Idle;
    std::vector<std::uint8_t> m_current;
    std::vector<std::uint8_t> m_stray;
};

// What a frame says, decoded from its fields.
struct FrameInfo {
    // "write", "go", "switch", "hello", "hello answer", "read", "read answer", "security",
    // "security answer", "partition table", "partition table answer", "open", "open answer",
    // "stream-write", "stream-write answer", "close", "close answer", "reboot", "ack", "nak",
    // "error", "kITL announcement", "kITL data", "kITL ack"; "unknown" or "stray bytes" otherwise.
    std::string name;
    std::string details;       // the decoded fields in words, e.g. "address 0x00A00000 length 1024"
    bool intact = true;        // FCS or checksums right, length as announced
    std::uint32_t address = 0; // write packets: address; stream-write: offset; kITL data: sequence
    std::uint32_t length = 0;  // write packets and stream-write: payload length; kITL: data length
    int imageType = -1;        // open packets: the image type
};

// What a frame alone does not say: which part of FLASH.bin a kITL data frame carries, so that
// the last one's padding is told apart from the image.
struct DecodeContext {
    std::int64_t flashSize = -1;     // bytes of FLASH.bin; -1 when not known
    std::uint32_t firstSequence = 0; // the sequence number the image's first piece went out with
};

// Removes the flags and escapes of an HDLC frame; `fcsOk` tells whether its FCS is right. The
// body returned has the FCS removed.
std::vector<std::uint8_t> HdlcBody(const std::vector<std::uint8_t>& frame, bool& fcsOk);

FrameInfo DescribeFrame(const Frame& frame, Direction direction, const DecodeContext& context = {});

// The image file an open packet's type stands for ("oemsbl.mbn"), or nullptr.
const wchar_t* ImageFileForType(int type);

// One line of the trace for a frame, with a note after the decoded fields in brackets (none
// when empty), and the frame's bytes in hex when asked for:
// "< stream-write answer offset 1024 (late) [9 bytes]",
// "> write address 0x00A00000 length 1024 [1033 bytes] 7e 0f ...".
std::string TraceLine(const Frame& frame, Direction direction, const std::string& note = {},
                      bool withBytes = false, const DecodeContext& context = {});

// Follows an image's stream-write packets and their answers through the wire, as the upload
// matches them: by the offset each answer echoes. Says of each answer whether it came in order,
// late, again or with an offset no packet had, and at the close answer which packets were left
// without one. Fed every frame of both directions, in the order they crossed the wire.
class StreamAnswerMarks {
public:
    // The note for this frame; empty when there is nothing to say of it.
    std::string Note(const Frame& frame, Direction direction);

private:
    streaming::CStreamAnswerBook m_book{1024};
    bool m_open = false; // between an open packet and its close answer
};

} // namespace diag
