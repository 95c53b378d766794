// Writes the three boot images: each is opened with its header, streamed in 1024-byte chunks
// and closed.
#include "platform/Utf8.h"
#include "protocol/hdlc/FixedPackets.h"
#include "protocol/streaming/StreamAnswers.h"
#include "protocol/streaming/StreamingCommon.h"
#include "run/SentImage.h"

#include <cstdio>
#include <string>

namespace {

using streaming::kCloseResponse;
using streaming::kOpenCommand;
using streaming::kOpenResponse;
using streaming::kStreamWriteResponse;

// Reads that a full chunk's response may take to show its opening flag (each ends after the
// port's read time-out). The stream goes on when none came: late responses are taken by the
// next wait or after the close packet. Every read that is made is looked at: a flag read and
// then ignored would leave the rest of its frame to be mistaken for the next response.
constexpr int kChunkResponseReads = 51;

// The log names at most this many packets or answers of one kind per image; a handset that
// answers nothing at all must not turn the log into a list of every chunk.
constexpr std::size_t kLoggedOffsets = 100;

// Stands for an open answer with another response code: reported as an unknown status.
constexpr BYTE kForeignOpenAnswer = 0xFF;

// The offset field has 32 bits: the last chunk of a larger file could not be addressed.
constexpr std::uint64_t kMaxImageLength = std::uint64_t{1} << 32;

int FailCantOpen(CPhaseHost& page) {
    return streaming::Fail(page, RunOutcome::BadImageSet, L"Upgrade partition fail: Can't open header file.",
                           L"Vestrel",
                           L"Upgrade partition fail: Can't open header file. Download process stop.");
}

int FailImageRead(CPhaseHost& page) {
    return streaming::Fail(page, RunOutcome::OtherFailure, L"Upgrade partition fail: Can't read image file.",
                           L"Vestrel",
                           L"Upgrade partition fail: Can't read image file. Download process stop.");
}

int FailStreamWriteResponse(CPhaseHost& page) {
    return streaming::Fail(
        page, RunOutcome::RefusedByHandset, L"Stream write response packet (0x08) error ", L"Vestrel",
        L"Upgrade partition fail: Stream write response packet (0x08) error. Download process stop.");
}

// "9216 (0x2400)": decimal for the reader who counts chunks, hex for the one who reads the trace.
std::string OffsetText(std::uint32_t offset) {
    char text[32];
    std::snprintf(text, sizeof text, "%lu (0x%lX)", static_cast<unsigned long>(offset),
                  static_cast<unsigned long>(offset));
    return text;
}

// The image file's name, for the log lines of its upload.
std::wstring ImageNameOf(const wchar_t* path) {
    std::wstring name(path);
    if (const auto slash = name.find_last_of(L"\\/"); slash != std::wstring::npos)
        name.erase(0, slash + 1);
    return name;
}

std::string FileNameOf(const wchar_t* path) {
    return WideToUtf8(ImageNameOf(path));
}

// Files one stream-write answer and tells the log what was odd about it.
void TakeAnswer(CPhaseHost& page, streaming::CStreamAnswerBook& book, const std::string& image) {
    const streaming::AnswerMatch match = book.Take(page.m_receiveBuffer, page.m_receiveCount);
    const StreamAnswerCounts counts = book.Counts();
    if (match == streaming::AnswerMatch::Duplicate && counts.duplicates <= kLoggedOffsets)
        page.m_run.Log(image + ": the stream write packet at offset " + OffsetText(book.LastOffset()) +
                       " was answered again");
    if (match == streaming::AnswerMatch::UnknownOffset && counts.unknownOffset <= kLoggedOffsets)
        page.m_run.Log(image + ": a stream write answer " +
                       (book.LastHadOffset() ? "echoes offset " + OffsetText(book.LastOffset()) +
                                                   ", which no packet sent so far had"
                                             : std::string("is too short to echo an offset")));
}

// The image's answers in the log: the counts, and the packets left unanswered by offset.
void LogAnswers(CPhaseHost& page, const streaming::CStreamAnswerBook& book, const std::string& image) {
    const StreamAnswerCounts counts = book.Counts();
    page.m_run.Log(image + ": " + StreamAnswerSummary(counts));
    if (counts.unanswered == 0)
        return;
    std::string list;
    for (const std::uint32_t offset : book.UnansweredOffsets(kLoggedOffsets))
        list += (list.empty() ? "" : ", ") + OffsetText(offset);
    if (counts.unanswered > kLoggedOffsets)
        list += " and " + std::to_string(counts.unanswered - kLoggedOffsets) + " more";
    page.m_run.Log(image + ": no answer to the stream write packets at offsets " + list);
}

int FailUnacknowledged(CPhaseHost& page, std::uint64_t answers, std::uint64_t chunks) {
    const std::wstring counts = std::to_wstring(answers) + L" of " + std::to_wstring(chunks);
    const std::wstring box =
        L"Upgrade partition fail: only " + counts + L" stream write packets acknowledged.";
    const std::wstring status = L"Upgrade partition fail: only " + counts +
                                L" stream write packets acknowledged. Download process stop.";
    return streaming::Fail(page, RunOutcome::RefusedByHandset, box.c_str(), L"Vestrel", status.c_str());
}

int FailOpenStatus(CPhaseHost& page, BYTE status) {
    switch (status) {
    case 1:
        return streaming::Fail(page, RunOutcome::RefusedByHandset,
                               L"Upgrade partition fail: Payload length exceeded.", L"Error",
                               L"Upgrade partition fail: Payload length exceeded. Download process stop.");
    case 2:
        return streaming::Fail(page, RunOutcome::RefusedByHandset,
                               L"Upgrade partition fail: No payload expected.", L"Error",
                               L"Upgrade partition fail: No payload expected. Download process stop.");
    case 3:
        return streaming::Fail(page, RunOutcome::RefusedByHandset,
                               L"Upgrade partition fail: Payload required.", L"Error",
                               L"Upgrade partition fail: Payload required. Download process stop.");
    case 4:
        return streaming::Fail(page, RunOutcome::RefusedByHandset,
                               L"Upgrade partition fail: Block 0 write protected.", L"Error",
                               L"Upgrade partition fail: Block 0 write protected. Download process stop.");
    default:
        return streaming::Fail(page, RunOutcome::RefusedByHandset,
                               L"Upgrade partition fail: Unknown response packet.", L"Error",
                               L"Upgrade partition fail: Unknown response packet. Download process stop.");
    }
}

// The bounded wait after a full chunk. True when a response frame was collected into the
// receive buffer; false when no flag came (the chunk then counts as acknowledged).
bool AwaitChunkResponse(CPhaseHost& page) {
    page.m_receiveCount = 0;
    for (int read = 0; read < kChunkResponseReads; ++read) {
        BYTE byte = 0;
        if (page.m_port.ReadByte(byte) && byte == kHdlcFlag) {
            page.m_receiveBuffer[0] = kHdlcFlag;
            page.m_receiveCount = 1;
            streaming::CollectFrameAfterFlag(page);
            return true;
        }
    }
    return false;
}

// Moves the bars before full chunk `chunk` of `chunks`; the overall bar only when it grows.
void ShowChunkProgress(CPhaseHost& page, std::uint64_t chunk, std::uint64_t chunks, int& lastOverall) {
    const int phase = static_cast<int>((99 * chunk) / chunks);
    page.SetPhaseProgress(phase);
    const int overall = page.m_overallProgressBase + (phase * 20) / 100;
    if (overall > lastOverall) {
        page.SetOverallProgress(overall);
        lastOverall = overall;
    }
}

int SendImage(CPhaseHost& page, const wchar_t* statusText, int overallBase, const wchar_t* headerName,
              const wchar_t* imageName, BYTE imageType) {
    page.SetStatusText(statusText);
    page.SetPhaseProgress(0);
    page.m_overallProgressBase = overallBase;
    const std::wstring headerPath = page.ImagePath(headerName);
    const std::wstring imagePath = page.ImagePath(imageName);
    return page.UploadImage(imageType, headerPath.c_str(), imagePath.c_str());
}

} // namespace

int CPhaseHost::SendOemSbl() {
    return SendImage(*this, L"Sending OEM second bootloader...", 20, L"oemsblhd.mbn", L"oemsbl.mbn",
                     streaming::kImageTypeOemSbl);
}

int CPhaseHost::SendAmss() {
    return SendImage(*this, L"Sending AMSS...", 40, L"amsshd.mbn", L"amss.mbn", streaming::kImageTypeAmss);
}

int CPhaseHost::SendAppsBoot() {
    return SendImage(*this, L"Sending APP boot packet...", 60, L"appsbootHD.mbn", L"appsboot.mbn",
                     streaming::kImageTypeAppsBoot);
}

int CPhaseHost::UploadImage(BYTE imageType, const wchar_t* headerPath, const wchar_t* imagePath) {
    using streaming::Fail;
    using streaming::FrameResult;

    if (!m_port.IsOpen())
        return streaming::FailPortNotOpen(*this);

    // Open packet: the whole header file, refused before sending if it cannot be read or framed.
    CFile file;
    if (!file.Open(headerPath, CFile::modeRead))
        return FailCantOpen(*this);
    BYTE packet[streaming::kPacketBufferSize];
    const std::uint8_t openPrefix[] = {kOpenCommand, imageType};
    std::size_t length = 0;
    const std::wstring headerName = ImageNameOf(headerPath);
    CSentImage sentHeader(m_run, headerName.c_str(), headerPath);
    sentHeader.Watch(file);
    const FrameResult header =
        streaming::FrameWholeFile(file, openPrefix, sizeof openPrefix, packet, sizeof packet, length);
    const bool headerChanged = header == FrameResult::Ok && !sentHeader.Finish();
    file.Close();
    if (headerChanged)
        return FailImageChanged(headerName.c_str());
    if (header == FrameResult::ReadFailed)
        return Fail(*this, RunOutcome::OtherFailure, L"Upgrade partition fail: Can't read header file.",
                    L"Vestrel", L"Upgrade partition fail: Can't read header file. Download process stop.");
    if (header == FrameResult::TooLong)
        return Fail(*this, RunOutcome::BadImageSet, L"Upgrade partition fail: Header file too large.",
                    L"Vestrel", L"Upgrade partition fail: Header file too large. Download process stop.");
    m_port.Write(packet, static_cast<DWORD>(length));

    if (!ReadResponse())
        return streaming::FailNoResponse(*this);
    // An answer of another kind is a refusal the user must be told of like any other.
    if (m_receiveBuffer[0] != kHdlcFlag || m_receiveBuffer[1] != kOpenResponse)
        return FailOpenStatus(*this, kForeignOpenAnswer);
    if (m_receiveBuffer[2] != 0)
        return FailOpenStatus(*this, m_receiveBuffer[2]);

    // Stream-write packets.
    if (!file.Open(imagePath, CFile::modeRead))
        return FailCantOpen(*this);
    const std::wstring name = ImageNameOf(imagePath);
    CSentImage sent(m_run, name.c_str(), imagePath);
    sent.Watch(file);
    const std::uint64_t imageLength = file.GetLength();
    // The chunks are counted from the size the check found: a file that is another size by now
    // is not the file checked, and nothing of it goes out.
    if (imageLength != sent.ExpectedSize()) {
        file.Close();
        return FailImageChanged(name.c_str());
    }
    // A chunk that cannot be read whole: the file was cut short under us, or the disk failed.
    const auto failRead = [&] {
        file.Close();
        return m_run.ImageAsChecked(name, imagePath) ? FailImageRead(*this) : FailImageChanged(name.c_str());
    };
    if (imageLength > kMaxImageLength) {
        file.Close();
        return Fail(*this, RunOutcome::BadImageSet, L"Upgrade partition fail: Image file too large.",
                    L"Vestrel", L"Upgrade partition fail: Image file too large. Download process stop.");
    }
    const std::uint64_t fullChunks = imageLength / streaming::kChunkSize;
    const std::size_t rest = static_cast<std::size_t>(imageLength % streaming::kChunkSize);
    int lastOverall = 0;
    const std::uint64_t chunks = fullChunks + (rest != 0 ? 1 : 0);
    // Each answer is matched to its packet by the offset it echoes, wherever it was found. A
    // packet left without an answer is counted and reported; it fails the upload only when the
    // run asks for strict answers.
    streaming::CStreamAnswerBook book(streaming::kChunkSize, chunks);
    const std::string imageName = FileNameOf(imagePath);
    for (std::uint64_t chunk = 0; chunk < fullChunks; ++chunk) {
        ShowChunkProgress(*this, chunk, fullChunks, lastOverall);
        const auto offset = static_cast<std::uint32_t>(chunk * streaming::kChunkSize);
        if (streaming::FrameStreamWrite(file, offset, streaming::kChunkSize, packet, sizeof packet, length) !=
            FrameResult::Ok)
            return failRead();
        // Before the last of the file goes out: is what was read the file checked?
        if (rest == 0 && chunk + 1 == fullChunks && !sent.Finish()) {
            file.Close();
            return FailImageChanged(name.c_str());
        }
        m_port.Write(packet, static_cast<DWORD>(length));
        book.Sent(chunk);
        if (AwaitChunkResponse(*this)) {
            if (m_receiveBuffer[1] != kStreamWriteResponse) {
                file.Close();
                return FailStreamWriteResponse(*this);
            }
            TakeAnswer(*this, book, imageName);
        }
    }
    if (rest != 0) {
        const auto offset = static_cast<std::uint32_t>(fullChunks * streaming::kChunkSize);
        if (streaming::FrameStreamWrite(file, offset, rest, packet, sizeof packet, length) != FrameResult::Ok)
            return failRead();
        if (!sent.Finish()) {
            file.Close();
            return FailImageChanged(name.c_str());
        }
        m_port.Write(packet, static_cast<DWORD>(length));
        book.Sent(fullChunks);
        if (!ReadResponse()) {
            file.Close();
            return streaming::FailNoResponse(*this);
        }
        if (m_receiveBuffer[1] != kStreamWriteResponse) {
            file.Close();
            return FailStreamWriteResponse(*this);
        }
        TakeAnswer(*this, book, imageName);
    }
    if (chunks == 0 && !sent.Finish()) {
        file.Close();
        return FailImageChanged(name.c_str());
    }
    file.Close();

    // Close packet; stream-write responses that arrive late are passed over.
    m_port.Write(kClosePacket, sizeof kClosePacket);
    book.Closed();
    for (;;) {
        if (!ReadResponse())
            return streaming::FailNoResponse(*this);
        if (m_receiveBuffer[1] != kStreamWriteResponse)
            break;
        TakeAnswer(*this, book, imageName);
    }
    if (m_receiveBuffer[1] != kCloseResponse)
        return Fail(*this, RunOutcome::RefusedByHandset, L"Closed packet response (0x16) error ", L"Vestrel",
                    L"Upgrade partition fail: Closed packet response (0x16) error. Download process stop.");
    const StreamAnswerCounts counts = book.Counts();
    m_run.AddStreamAnswers(counts);
    if (chunks != 0)
        LogAnswers(*this, book, imageName);
    if (counts.unanswered != 0 && m_run.StrictAnswers())
        return FailUnacknowledged(*this, counts.Answered(), counts.packets);
    SetPhaseProgress(100);
    return 1;
}
