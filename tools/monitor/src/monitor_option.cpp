/*
 * Reads the command line into a MonitorOption and reports values it refuses on stderr.
 * ParseOptions walks the arguments with getopt_long, sends numbers through ReadNumber and unit
 * lists through AppendUnits and CheckUnits, and stops at the first refusal with valid set to
 * false. Once all arguments are read it settles the iteration count from the number, the duration
 * or neither. Callers have to test valid before using the other fields.
 */
#include "monitor_option.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "monitor_config.h"
#include "monitor_util.h"

namespace vantor::qvx {

// ParseOptions sets this and does not clear it, so it carries over from one parse to the next.
bool g_verbose = false;

namespace {

constexpr int kMinDelay = 100;
constexpr int kMaxDelay = 10000;
constexpr int kMinFreq = 10;
constexpr int kMaxFreq = 1000;

// Each letter here also needs its place in the short option string and a case in ParseOptions. The
// zero entry ends the table for getopt_long.
const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},         {"version", no_argument, nullptr, 'V'},
    {"verbose", no_argument, nullptr, 'v'},      {"batch", no_argument, nullptr, 'b'},
    {"delay", required_argument, nullptr, 'd'},  {"freq", required_argument, nullptr, 'f'},
    {"number", required_argument, nullptr, 'n'}, {"time", required_argument, nullptr, 't'},
    {"enable", required_argument, nullptr, 'e'}, {nullptr, 0, nullptr, 0},
};

// A numeric option: its letter and long name, the range it accepts and the
// message of a value outside it (the range, when shown, then the value).
struct NumberOption {
    char letter;
    const char* name;
    int64_t low, high;
    // Has to agree with message: true passes three numbers to it, false passes one.
    bool bounds_shown;
    const char* message;
};

constexpr NumberOption kDelayOption{'d', "delay", kMinDelay, kMaxDelay, true,
                                    "delay valid range is [%lld, %lld], but get %lld\n"};
constexpr NumberOption kFreqOption{'f', "freq", kMinFreq, kMaxFreq, true,
                                   "sample frequency valid range is [%lld, %lld], but get %lld\n"};
constexpr NumberOption kNumberOption{'n', "number", 1, INT32_MAX, false,
                                     "iterater number must great than 0, but get %lld\n"};
constexpr NumberOption kTimeOption{'t', "time", 1, INT32_MAX, false, "time must great than 0, but get %lld\n"};

// Which option a refused value was given to, and what it takes.
void NameOption(const NumberOption& option) {
    std::fprintf(stderr, "zrt_qvx_monitor: -%c (--%s) takes a decimal number in [%lld, %lld]\n", option.letter,
                 option.name, static_cast<long long>(option.low), static_cast<long long>(option.high));
}

// In 64 bits, so that no value is cut to a smaller one that passes.
bool ParseNumber(const char* text, int64_t& value) {
    // strtoll would skip leading white space and take a plus sign, so " 5" and "+5" are turned
    // away here. A minus is let through, so that -5 reaches the range check and gets the range
    // message.
    if (text[0] != '-' && (text[0] < '0' || text[0] > '9')) {
        std::fprintf(stderr, "value %s is invalid number\n", text);
        return false;
    }
    // strtoll sets errno on overflow but does not reset it on success, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text, &end, 10);
    // "12x" fails because the end stops at the x, and a lone "-" because nothing was converted.
    if (errno != 0 || end == text || *end != '\0') {
        std::fprintf(stderr, "value %s is invalid number\n", text);
        return false;
    }
    value = parsed;
    return true;
}

// A number argument inside the option's range.
bool ReadNumber(const char* text, const NumberOption& option, uint32_t& stored) {
    int64_t value = 0;
    if (!ParseNumber(text, value)) {
        NameOption(option);
        return false;
    }
    if (value >= option.low && value <= option.high) {
        // The cast loses nothing, since the ranges in the option table lie between 1 and
        // INT32_MAX.
        stored = static_cast<uint32_t>(value);
        return true;
    }
    const auto shown = static_cast<long long>(value);
    // A delay of 50 prints the range and the value. The messages without bounds speak of values
    // that are too small, so 3000000000 for -n skips them and gets just the line from NameOption.
    if (option.bounds_shown) {
        std::fprintf(stderr, option.message, static_cast<long long>(option.low), static_cast<long long>(option.high),
                     shown);
    } else if (value < option.low) {
        std::fprintf(stderr, option.message, shown);
    }
    NameOption(option);
    return false;
}

// The unit table's keys in its own order: "{NMU,DSP,...}".
std::string UnitKeys() {
    std::string keys;
    for (const auto& entry : g_gen_config_funcs) keys += entry.first + ",";
    // The comma after the last key becomes the closing brace.
    if (!keys.empty()) keys.back() = '}';
    return "{" + keys;
}

// A list the check refused, empty ones among them, is named with what it takes.
void NameUnitsOption() {
    std::fprintf(stderr, "zrt_qvx_monitor: -e (--enable) takes units separated by commas, of %s, case-insensitive\n",
                 UnitKeys().c_str());
}

// Adds to the units already there and drops empty pieces: "nmu,,dsp" adds nmu and dsp, and ","
// adds nothing. The spelling is kept, so lookups have to convert the case.
void AppendUnits(const std::string& list, std::vector<std::string>& units) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        if (comma > start) units.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
}

}  // namespace

std::string ToUpper(const std::string& text) {
    std::string upper = text;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// An empty list is refused because GenMonitorConfigs takes it to mean every unit; "-e ," thus ends
// in an error instead of a full run. The first unknown name ends the check.
bool CheckUnits(const std::vector<std::string>& units) {
    if (units.empty()) return false;
    for (const std::string& unit : units) {
        if (FindConfigGenerator(ToUpper(unit)) != nullptr) continue;
        std::fprintf(stderr, "%s is invalid, valid value is %s, case-insensitive\n", unit.c_str(),
                     UnitKeys().c_str());
        return false;
    }
    return true;
}

void PrintUsage() {
    struct Row {
        const char* names;
        const char* kind;
        std::vector<const char*> lines;  // the first beside the names, the rest indented
    };
    const Row instructions[] = {
        {"-h --help", "", {"Display this information"}},
        {"-v --verbose", "", {"Show additional information"}},
        {"-V --version", "", {"Output version information & exit"}},
    };
    const Row parameters[] = {
        {"-b --batch", "[null]", {": Run in non-interactive batch mode, default is interactive mode."}},
        {"-d --delay",
         "[int]",
         {": Delay between updates in milliseconds, default is 1000 ms.",
          "parameter range: [100, 10000]."}},
        {"-f --freq",
         "[int]",
         {": Sampling frequency, default is 500 samples/sec, only used for NMU and DSP.",
          "parameter range: [10, 1000]."}},
        {"-n --number",
         "[int]",
         {": Specifies the maximum number of iterations, default is forever.",
          "parameter range: [1, INT32_MAX]."}},
        {"-t --time",
         "[int]",
         {": Specifies the duration time in seconds, default is forever.",
          "parameter range: [1, INT32_MAX]."}},
        {"-e --enable",
         "[string]",
         {": Hardware IP to be monitored, valid values are \"nmu, dsp, gdc,",
          "stitch, pym, isp, jpu, vpu\", case insensitive. Multiple parameters are ",
          "separated by comma."}},
    };
    const auto print_rows = [](const auto& rows) {
        for (const Row& row : rows) {
            std::printf("%-30s%-8s%s\n", row.names, row.kind, row.lines[0]);
            // The first line starts at column 38 with ": ", so an indent of 40 puts the following
            // lines under its text.
            for (size_t i = 1; i < row.lines.size(); ++i) std::printf("%40s%s\n", "", row.lines[i]);
        }
    };
    const std::string rule(111, '-');
    std::printf("\nUsage:\nzrt_qvx_monitor [Option...] [Parameter]\n\n");
    std::printf("%-30s%-20s\n%s\n", "[Option]", "[Instruction]", rule.c_str());
    print_rows(instructions);
    std::printf("\n%-30s%-20s\n%s\n", "[Option]", "[Parameter]", rule.c_str());
    print_rows(parameters);
}

MonitorOption ParseOptions(int argc, char** argv) {
    MonitorOption option;
    bool have_iterations = false;
    bool have_duration = false;
    optind = 0;  // a full rescan, also when parsed before
    int letter = 0;
    // Arguments are handled from left to right and a refused value ends the loop, so a --help or
    // --version after it has no effect.
    while (option.valid &&
           (letter = getopt_long(argc, argv, "hvbVd:f:n:t:e:", kLongOptions, nullptr)) != -1) {
        switch (letter) {
        case 'V':
            std::fprintf(stderr, "QVX Monitor version: %s\n", GetVersion().c_str());
            std::exit(0);
        case 'v':
            g_verbose = true;
            break;
        case 'b':
            option.batch = true;
            break;
        case 'd':
            option.valid = ReadNumber(optarg, kDelayOption, option.delay);
            break;
        case 'f':
            option.valid = ReadNumber(optarg, kFreqOption, option.sample_freq);
            break;
        case 'n':
            option.valid = ReadNumber(optarg, kNumberOption, option.iterations);
            have_iterations = option.valid;
            break;
        case 't':
            option.valid = ReadNumber(optarg, kTimeOption, option.duration);
            have_duration = option.valid;
            break;
        case 'e':
            // Repeated -e options add up, and the whole list is checked again each time.
            AppendUnits(optarg, option.units);
            if (!CheckUnits(option.units)) {
                NameUnitsOption();
                option.valid = false;
            }
            break;
        default:  // 'h', an unknown letter or a missing argument
            PrintUsage();
            std::exit(1);
        }
    }
    if (!option.valid) return option;

    if (have_iterations && have_duration) {
        std::fprintf(stderr, "Not support setting both number and time\n");
        option.valid = false;
    } else if (!have_iterations && !have_duration) {
        // iterations starts at 0, so a run without a limit has to be marked here.
        option.iterations = kIterateForever;
    }
    if (have_duration) {
        // In 64 bits: durations above 4294967 s would wrap in 32.
        const uint64_t run_ms = static_cast<uint64_t>(option.duration) * 1000u;
        // The run must hold at least one update: -t 1 with -d 2000 is 1000 ms against 2000 ms and
        // is refused.
        if (option.delay > run_ms) {
            std::fprintf(stderr, "duration time %u sec must not less than delay time %u ms\n",
                         option.duration, option.delay);
            option.valid = false;
        } else if (option.valid) {
            // Rounded down: 10 s at a delay of 300 ms gives 33 updates.
            const uint64_t count = run_ms / option.delay;
            // Capped one below kIterateForever, so that a long timed run is not taken for an
            // endless one: 500000000 s at 100 ms would be 5000000000 updates and becomes
            // 4294967294.
            option.iterations = count > kIterateForever - 1 ? kIterateForever - 1
                                                            : static_cast<uint32_t>(count);
        }
    }
    return option;
}

}  // namespace vantor::qvx
