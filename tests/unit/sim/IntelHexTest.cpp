// The host's reading rule for the programmer file, and the generator's files as other tools
// write them.
#include "IntelHex.h"
#include "ImageGen.h"
#include "SimTestSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

using sim::Bytes;
using simtest::FromHex;

// Sixteen bytes written as 32 hex digits, used as the data field of each 16-byte record in the
// cases below.
const std::string k16 = "000102030405060708090A0B0C0D0E0F";

// One named input text and the bytes the host rule must make of it; the name goes into
// SCOPED_TRACE so a failure says which case broke.
struct HexCase {
    const char* name;
    std::string text;
    Bytes expected;
};

// The cases pin the rule down. Data fields are appended in file order whatever their address,
// checksums are not checked, and only lines ended by CR LF count. A 0x20-byte record adds nothing.
// A 12-byte record is kept at 8F40 but skipped at 0F40, and address, start and end records add
// nothing.
TEST(SimIntelHex, HostRuleTakesAndDecodesLines) {
    const Bytes sixteen = FromHex(k16);
    // The first 12 bytes, which are what the short record at 8F40 should give.
    Bytes twelve(sixteen.begin(), sixteen.begin() + 12);
    // Two copies back to back: the second record sits at 0x8000, but the rule ignores addresses,
    // so its bytes follow straight on from the first.
    Bytes twoRecords = sixteen;
    twoRecords.insert(twoRecords.end(), sixteen.begin(), sixteen.end());
    const HexCase cases[] = {
        {"full record", ":10000000" + k16 + "FF\r\n", sixteen},
        {"records at distant addresses end up adjacent",
         ":10000000" + k16 + "00\r\n:10800000" + k16 + "00\r\n", twoRecords},
        {"wrong checksum still counts", ":10000000" + k16 + "12\r\n", sixteen},
        {"bare line feeds lose every line", ":10000000" + k16 + "FF\n", {}},
        {"32-byte record is never taken", ":20000000" + k16 + k16 + "FF\r\n", {}},
        {"short record at an address beginning with 0 is skipped",
         ":0C0F4000" + k16.substr(0, 24) + "FF\r\n",
         {}},
        {"short record at an address beginning with 8 is taken", ":0C8F4000" + k16.substr(0, 24) + "FF\r\n",
         twelve},
        {"address, start and end records are skipped",
         ":0200000400A05A\r\n:0400000500A0000057\r\n:00000001FF\r\n",
         {}},
        {"last line without a line end is dropped", ":10000000" + k16 + "FF", {}},
        {"line without a colon adds nothing", ";10000000" + k16 + "FF\r\n", {}},
        // 'a' is not a hex digit to the host: it counts 0x2A, whose high bits leak into the byte.
        {"lower-case digits", ":10000000" + std::string("0a") + k16.substr(2) + "FF\r\n",
         [&] {
             Bytes b = sixteen;
             b[0] = 0x2A;
             return b;
         }()},
        {"empty file", "", {}},
    };
    // Every case runs even after one fails; the trace names the failing one.
    for (const HexCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sim::DecodeHexHostRule(c.text), c.expected);
    }
}

TEST(SimIntelHex, WriterRoundTripsThroughTheHostRule) {
    // 70,007 bytes cross a 64 KiB step and end in a short record the host still takes.
    const sim::GeneratedImages g = sim::GenerateImages(simtest::SmallSizes(), 1, 25);
    // 16 bytes make one full record, and 1017 * 16 makes exactly 1017 full records. 70,007 = 4,375
    // * 16 + 7, so the file ends in a 7-byte record.
    for (std::size_t size : {std::size_t{16}, std::size_t{1017 * 16}, std::size_t{70007}}) {
        Bytes data(size);
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<std::uint8_t>(i * 37 + (i >> 8));
        const std::string hex = sim::EncodeIntelHex(data, 0x00A00000);
        EXPECT_EQ(sim::DecodeHexHostRule(hex), data) << size;
        // The text must begin with the type 04 record that carries the upper 16 bits 0x00A0 of the
        // base address passed in.
        EXPECT_EQ(hex.rfind(":0200000400A05A\r\n", 0), 0u);
        // The type 05 start-address record must be followed directly by the type 01 end record.
        EXPECT_NE(hex.find(":0400000500A0000057\r\n:00000001FF\r\n"), std::string::npos);
    }
    // The generator's programmer text must decode under the host rule to exactly its programmer
    // bytes.
    EXPECT_EQ(sim::DecodeHexHostRule(g.programmerHex), g.programmer);
}

TEST(SimIntelHex, WriterMatchesObjcopyByteForByte) {
    // OBJCOPY_PATH comes from the build; an empty path skips the test rather than failing it.
    const std::string objcopy = OBJCOPY_PATH;
    if (objcopy.empty())
        GTEST_SKIP() << "no objcopy";
    TempDir dir;
    // Sizes: 40 ends in an 8-byte record, 70,007 crosses a 64 KiB step, and 1017 * 16 + 5 matches
    // the programmer size in SmallSizes.
    for (std::size_t size : {std::size_t{40}, std::size_t{70007}, std::size_t{1017 * 16 + 5}}) {
        SCOPED_TRACE(size);
        Bytes data(size);
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<std::uint8_t>((i * 2654435761U) >> 13);
        const std::string bin = (dir.Path() / "p.bin").string(), hex = (dir.Path() / "p.hex").string();
        std::ofstream(bin, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        // objcopy reads the bytes as raw binary and shifts them to 0xA00000, the same base
        // EncodeIntelHex is given. The file it writes is the reference.
        const std::string command =
            objcopy + " -I binary -O ihex --change-addresses 0xA00000 " + bin + " " + hex + " 2>/dev/null";
        // ASSERT ends the whole test when objcopy fails, because there would be no file to
        // compare.
        ASSERT_EQ(std::system(command.c_str()), 0);
        // The whole text is compared, so record lengths, address records, line ends and the final
        // records all have to match objcopy's.
        EXPECT_EQ(simtest::ReadText(hex), sim::EncodeIntelHex(data, 0x00A00000));
    }
}

TEST(SimImageGen, DeterministicSizedAndFullOfEscapes) {
    const sim::ImageSizes sizes;
    // Two runs with the same arguments must give identical output, and the seed must matter.
    const sim::GeneratedImages a = sim::GenerateImages(sizes, 9, 25);
    const sim::GeneratedImages b = sim::GenerateImages(sizes, 9, 25);
    EXPECT_EQ(a.programmerHex, b.programmerHex);
    EXPECT_EQ(a.flash, b.flash);
    EXPECT_NE(sim::GenerateImages(sizes, 10, 25).flash, a.flash);

    // The defaults hit the packet boundaries.
    EXPECT_EQ(sim::DecodeHexHostRule(a.programmerHex).size() % 1017, 0u);
    EXPECT_EQ(a.images[0].size() % 1024, 0u);
    EXPECT_EQ(a.images[1].size() % 1024, 1u);
    EXPECT_NE(a.flash.size() % 1516, 0u);
    // Chunks 96 and 165 of the programmer have address bytes that need escaping.
    EXPECT_GT(a.programmer.size(), 165u * 1017);

    // The fraction of bytes equal to 0x7E or 0x7D, the HDLC flag and escape values, which framing
    // has to escape. An empty buffer gives 0/0, which is NaN, and both checks below then fail.
    const auto share = [](const Bytes& bytes) {
        std::size_t n = 0;
        for (std::uint8_t x : bytes)
            n += x == 0x7E || x == 0x7D;
        return static_cast<double>(n) / static_cast<double>(bytes.size());
    };
    for (const Bytes* bytes : {&a.programmer, &a.partition, &a.images[1], &a.flash}) {
        EXPECT_GT(share(*bytes), 0.2);
        EXPECT_LT(share(*bytes), 0.3);
    }
    // CRLF on every line.
    std::size_t lf = 0, crlf = 0;
    // Counts every LF and those with a CR just before it; the two counts match only if no line
    // ends in a bare LF.
    for (std::size_t i = 0; i < a.programmerHex.size(); ++i) {
        if (a.programmerHex[i] == '\n') {
            ++lf;
            crlf += i > 0 && a.programmerHex[i - 1] == '\r';
        }
    }
    EXPECT_EQ(lf, crlf);
}

} // namespace
