/*
 * Turns the simulator's argument list into an Options value and renders the help and version text.
 * Two constant tables tie names to enums. The stage table serves StageName, StageFromName and the
 * stage list in the help. The scenario table serves ParseScenario and the scenario list in the
 * help, so the parser and the help read the same names. ParseOptions walks the arguments in
 * option/value pairs and only remembers the scenario name; it resolves the scenario once after the
 * loop, so that step sees a --rate given anywhere on the line, and the --images check comes last.
 */
#include "Options.h"

#include "ImageSet.h"

#include <array>
#include <charconv>
#include <utility>
#include <vector>

namespace sim {
namespace {

// Kept in the order of the Stage enum; StageName and StageFromName scan it linearly, so a stage
// absent here prints as "?" and cannot be named with --at or --hangup-at.
constexpr std::array<std::pair<Stage, const char*>, 14> kStageNames = {{
    {Stage::Download, "download"},
    {Stage::Go, "go"},
    {Stage::Hello, "hello"},
    {Stage::Read, "read"},
    {Stage::Security, "security"},
    {Stage::Partition, "partition"},
    {Stage::Open, "open"},
    {Stage::Stream, "stream"},
    {Stage::Close, "close"},
    {Stage::Reboot, "reboot"},
    {Stage::KitlAnnounce, "kitl-announce"},
    {Stage::KitlAck, "kitl-ack"},
    {Stage::KitlData, "kitl-data"},
    {Stage::Done, "done"},
}};

// Pairs a command-line scenario name with its enum value; the table order is also the order the
// help lists them in.
struct ScenarioName {
    const char* name;
    Scenario scenario;
};

// Exact names only; ParseScenario checks this table before the numbered short forms and "paced",
// and those two kinds are handled in code, so "paced" does not appear in the help's scenario list.
constexpr std::array<ScenarioName, 25> kScenarios = {{
    {"normal", Scenario::Normal},
    {"hello-bad", Scenario::HelloBad},
    {"hello-case", Scenario::HelloCase},
    {"read-bad", Scenario::ReadBad},
    {"security-bad", Scenario::SecurityBad},
    {"partition-status", Scenario::PartitionStatus},
    {"partition-foreign", Scenario::PartitionForeign},
    {"open-status", Scenario::OpenStatus},
    {"stream-bad", Scenario::StreamBad},
    {"stream-offset", Scenario::StreamOffset},
    {"stream-late", Scenario::StreamLate},
    {"close-bad", Scenario::CloseBad},
    {"silent", Scenario::Silent},
    {"no-return", Scenario::NoReturn},
    {"kitl-garbage", Scenario::KitlGarbage},
    {"kitl-stray", Scenario::KitlStray},
    {"kitl-bad-header", Scenario::KitlBadHeader},
    {"kitl-repeat", Scenario::KitlRepeat},
    {"kitl-late-ack", Scenario::KitlLateAck},
    {"write-refused", Scenario::WriteRefused},
    {"stream-drop", Scenario::StreamDrop},
    {"stream-skip", Scenario::StreamSkip},
    {"stream-dup", Scenario::StreamDup},
    {"go-late", Scenario::GoLate},
    {"security-case", Scenario::SecurityCase},
}};

// Succeeds only when from_chars consumes the whole text: "12" parses, while "12x", " 12" and ""
// fail; for an unsigned T a leading '-' fails, and a value too large for T comes back as out of
// range and fails too.
template <typename T> bool ParseNumber(const std::string& text, T& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// Tries the exact table, then the numbered short forms, then "paced"; any other name returns false
// and leaves options.scenario as it was.
bool ParseScenario(const std::string& name, Options& options, bool& statusGiven) {
    for (const ScenarioName& s : kScenarios) {
        if (name == s.name) {
            options.scenario = s.scenario;
            return true;
        }
    }
    // Short forms with the status in the name: partition-status-2, open-status-5.
    for (auto [prefix, scenario] : {std::pair{"partition-status-", Scenario::PartitionStatus},
                                    std::pair{"open-status-", Scenario::OpenStatus}}) {
        const std::string p = prefix;
        unsigned status = 0;
        // rfind(p, 0) == 0 is a prefix test. For example, "open-status-5" gives OpenStatus with
        // status 5, overriding any --status since this runs after the loop; "open-status-300" and
        // "open-status-" fail the number check, fall through and are rejected.
        if (name.rfind(p, 0) == 0 && ParseNumber(name.substr(p.size()), status) && status <= 255) {
            options.scenario = scenario;
            options.status = status;
            statusGiven = true;
            return true;
        }
    }
    // "paced" is Normal plus a default rate applied only when the rate is still 0, so an explicit
    // --rate anywhere on the line wins.
    if (name == "paced") {
        options.scenario = Scenario::Normal;
        if (options.rate == 0)
            options.rate = 92160;
        return true;
    }
    return false;
}

} // namespace

// Linear lookup in kStageNames; a value not in the table gives "?".
const char* StageName(Stage stage) {
    for (auto [s, name] : kStageNames)
        if (s == stage)
            return name;
    return "?";
}

// Exact, case-sensitive match against kStageNames; anything else gives nullopt.
std::optional<Stage> StageFromName(const std::string& name) {
    for (auto [s, n] : kStageNames)
        if (name == n)
            return s;
    return std::nullopt;
}

// VESTREL_VERSION has to expand to a string literal, because it is joined to the neighbouring
// literals at compile time.
std::string VersionText() {
    return "handset-sim " VESTREL_VERSION "\n";
}

namespace {

// Appends WORDS to OUT after HEAD, wrapped to fit 80 columns, each further line indented as HEAD.
void AppendWrapped(std::string& out, const std::string& head, const std::vector<std::string>& words) {
    const std::string indent(head.size(), ' ');
    std::string line = head;
    for (const std::string& w : words) {
        // A line is broken only when it already holds a word after HEAD, so a word longer than the
        // limit still lands on a line of its own. Example: a 70-character line and a 10-character
        // word need 70 + 1 + 10 = 81 columns, so the line is flushed first.
        if (line.size() > head.size() && line.size() + 1 + w.size() > 80) {
            out += line + "\n";
            line = indent;
        }
        // A space goes in only between words, since HEAD ends in its own space.
        if (line.size() > head.size())
            line += ' ';
        line += w;
    }
    out += line + "\n";
}

} // namespace

std::string UsageText() {
    std::string out;
    // The gadget options share one bracket, opened at --gadget and closed after --usb-serial, so
    // they show as one group.
    AppendWrapped(out, "usage: handset-sim ",
                  {"[--link PATH]",
                   "--images DIR",
                   "[--scenario NAME]",
                   "[--image oemsbl|amss|appsboot]",
                   "[--chunk K]",
                   "[--count M]",
                   "[--status N]",
                   "[--at STAGE]",
                   "[--start-at STAGE]",
                   "[--verdict FILE]",
                   "[--summary FILE]",
                   "[--rate BYTES_PER_S]",
                   "[--latency-ms MS]",
                   "[--return-ms MS]",
                   "[--announce-ms MS]",
                   "[--linger-ms MS]",
                   "[--resend-ms MS]",
                   "[--go-delay-ms MS]",
                   "[--exit-after-idle SECONDS]",
                   "[--hangup-at STAGE]",
                   "[--gadget UDC",
                   "[--gadget-name NAME]",
                   "[--usb-vendor ID]",
                   "[--usb-product ID]",
                   "[--usb-return-product ID]",
                   "[--usb-serial TEXT]]",
                   "[--version]"});
    // The scenario names come from the table the parser reads, so the help cannot fall behind.
    std::vector<std::string> scenarios;
    for (const ScenarioName& sc : kScenarios) {
        // These two scenarios are marked [-N] because ParseScenario also accepts them with a
        // status number appended.
        const bool numbered = sc.scenario == Scenario::PartitionStatus || sc.scenario == Scenario::OpenStatus;
        scenarios.push_back(std::string(sc.name) + (numbered ? "[-N]" : ""));
    }
    AppendWrapped(out, "scenarios: ", scenarios);
    std::vector<std::string> stages;
    for (auto [st, name] : kStageNames)
        stages.emplace_back(name);
    // --start-at takes its own three words instead of stage names, so they are listed separately.
    stages.emplace_back("(--start-at: download, streaming, kitl)");
    AppendWrapped(out, "stages: ", stages);
    return out;
}

// Each option except --help/-h and --version consumes the next argument as its value. A repeated
// option overwrites the earlier one. The first error returns false with message set, possibly
// after earlier options were already stored. The scenario starts from options.scenarioName, so a
// caller's preset survives unless --scenario is given.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& message) {
    bool statusGiven = false;
    std::string scenario = options.scenarioName;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Help and version stop parsing at once and also return false; only the message tells them
        // apart from an error.
        if (arg == "--help" || arg == "-h") {
            message = UsageText();
            return false;
        }
        if (arg == "--version") {
            message = VersionText();
            return false;
        }
        // Any final argument is reported here as needing a value, so an unknown flag at the very
        // end gets this message rather than "unknown option".
        if (i + 1 >= args.size()) {
            message = "option " + arg + " needs a value (or is unknown)\n" + UsageText();
            return false;
        }
        const std::string& value = args[++i];
        // Shared error for a recognised option whose value does not parse or is out of range.
        const auto bad = [&] {
            message = "bad value for " + arg + ": '" + value + "'";
            return false;
        };
        int number = 0;
        if (arg == "--link") {
            options.link = value;
        } else if (arg == "--images") {
            options.images = value;
        } else if (arg == "--scenario") {
            scenario = value;
        } else if (arg == "--image") {
            // Reset to -1 so no match is an error; a value matches by key or by the decimal image
            // type, and if several entries match the last one wins.
            options.image = -1;
            for (std::size_t k = 0; k < kBootImages.size(); ++k)
                if (value == kBootImages[k].key || value == std::to_string(kBootImages[k].type))
                    options.image = static_cast<int>(k);
            if (options.image < 0)
                return bad();
        } else if (arg == "--chunk") {
            // chunk stays empty unless the option is given; 0 parses and is stored.
            std::uint32_t chunk = 0;
            if (!ParseNumber(value, chunk))
                return bad();
            options.chunk = chunk;
        } else if (arg == "--count") {
            // Parsed straight into options.count; 0 is refused.
            if (!ParseNumber(value, options.count) || options.count == 0)
                return bad();
        } else if (arg == "--status") {
            // Same 0..255 range the numbered scenario short forms enforce.
            if (!ParseNumber(value, options.status) || options.status > 255)
                return bad();
            statusGiven = true;
        } else if (arg == "--at") {
            auto stage = StageFromName(value);
            // Reboot and Done are not accepted as the point to fall silent.
            if (!stage || *stage == Stage::Reboot || *stage == Stage::Done)
                return bad();
            options.silentAt = *stage;
        } else if (arg == "--start-at") {
            // "streaming" starts at Hello; Judge then skips only the programmer item, and "kitl"
            // skips everything but the flash.
            if (value == "download")
                options.startAt = Stage::Download;
            else if (value == "streaming")
                options.startAt = Stage::Hello;
            else if (value == "kitl")
                options.startAt = Stage::KitlAnnounce;
            else
                return bad();
        } else if (arg == "--verdict") {
            options.verdictPath = value;
        } else if (arg == "--summary") {
            options.summaryPath = value;
        } else if (arg == "--rate") {
            // Read as a whole number even though Options.rate is a double, so "1.5" is refused.
            std::uint32_t rate = 0;
            if (!ParseNumber(value, rate))
                return bad();
            options.rate = rate;
        } else if (arg == "--latency-ms" || arg == "--return-ms" || arg == "--announce-ms" ||
                   arg == "--linger-ms" || arg == "--resend-ms" || arg == "--go-delay-ms") {
            // One parse shared by the six timing options, 0 to 3600000 ms; the announce and resend
            // intervals are raised to at least 1, so 0 becomes 1.
            if (!ParseNumber(value, number) || number < 0 || number > 3600000)
                return bad();
            if (arg == "--latency-ms")
                options.latencyMs = number;
            else if (arg == "--return-ms")
                options.returnMs = number;
            else if (arg == "--announce-ms")
                options.announceMs = number < 1 ? 1 : number;
            else if (arg == "--linger-ms")
                options.lingerMs = number;
            else if (arg == "--go-delay-ms")
                options.goDelayMs = number;
            else
                options.resendMs = number < 1 ? 1 : number;
        } else if (arg == "--hangup-at") {
            auto stage = StageFromName(value);
            // Unlike --at, Reboot is allowed here; only Done is refused.
            if (!stage || *stage == Stage::Done)
                return bad();
            options.hangupAt = *stage;
        } else if (arg == "--gadget") {
            options.gadgetUdc = value;
        } else if (arg == "--gadget-name") {
            options.gadgetName = value;
        } else if (arg == "--usb-serial") {
            options.usbSerial = value;
        } else if (arg == "--usb-vendor" || arg == "--usb-product" || arg == "--usb-return-product") {
            std::uint16_t id = 0;
            // IDs are always read as hexadecimal with or without "0x", because from_chars does not
            // accept the prefix itself: "0104" and "0x0104" both give 0x0104, "100" means 0x100,
            // and "0x10000" overflows uint16_t and fails, as does a bare "0x".
            const bool hex = value.rfind("0x", 0) == 0 || value.rfind("0X", 0) == 0;
            const std::string digits = hex ? value.substr(2) : value;
            const char* end = digits.data() + digits.size();
            auto [ptr, ec] = std::from_chars(digits.data(), end, id, 16);
            if (digits.empty() || ec != std::errc() || ptr != end)
                return bad();
            (arg == "--usb-vendor"    ? options.usbVendor
             : arg == "--usb-product" ? options.usbProduct
                                      : options.usbReturnProduct) = id;
        } else if (arg == "--exit-after-idle") {
            // Fractional seconds are accepted; negatives are refused.
            double seconds = 0;
            if (!ParseNumber(value, seconds) || seconds < 0)
                return bad();
            options.exitAfterIdle = seconds;
        } else {
            // Reached only when a value followed, so the unknown option has already consumed the
            // next argument.
            message = "unknown option " + arg + "\n" + UsageText();
            return false;
        }
    }
    // Resolved only now, so options given after --scenario, such as --rate for "paced", are
    // already in place.
    options.scenarioName = scenario;
    if (!ParseScenario(scenario, options, statusGiven)) {
        message = "unknown scenario '" + scenario + "'\n" + UsageText();
        return false;
    }
    // Checked last, so a bad scenario is reported before a missing --images.
    if (options.images.empty()) {
        message = "--images DIR is required\n" + UsageText();
        return false;
    }
    return true;
}

} // namespace sim
