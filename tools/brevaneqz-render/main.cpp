// brevaneqz-render: renders a sound file (or a generated test signal) through the BrevaneQZ
// bundle, the way a host would, and says what it did and what the plug-in measured.

#include "audio_file.h"
#include "plugin_host.h"

#include "engine/levels.h"
#include "engine/loudness_meter.h"
#include "engine/loudness_report_data.h"
#include "engine/parameters.h"
#include "engine/true_peak_detector.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace BrevaneQZ::Render;

namespace {

constexpr const char* kUsage =
    "usage: brevaneqz-render [options] INPUT OUTPUT\n"
    "       brevaneqz-render [options] --test-signal SECONDS [OUTPUT]\n"
    "Renders INPUT (WAV, FLAC or AIFF; mono or stereo) through the plug-in into OUTPUT\n"
    "(.wav or .aiff as 32-bit float, .flac as 24-bit clipped at full scale), aligned with the input,\n"
    "then prints the plug-in's own loudness measurement of its output, from its report request.\n"
    "options:\n"
    "  --plugin PATH       the BrevaneQZ.vst3 bundle (default: $BREVANEQZ_PLUGIN or this build's)\n"
    "  --block N           host block size, 1 to 65536 samples (default 512)\n"
    "  --preset NAME       apply a factory preset by name (e.g. 'Loud and Punchy') or a\n"
    "                      .brevaneqzpreset file by path, as the plug-in loads presets\n"
    "  --set NAME=VALUE    set a parameter by title or id, in its plain unit (repeatable;\n"
    "                      applied after --preset),\n"
    "                      e.g. --set Ceiling=-0.3 --set Style=Punchy --set 'True Peak=off'\n"
    "  --test-signal SECS  render a generated programme-like signal instead of INPUT\n"
    "  --rate HZ           sample rate of the test signal (default 48000)\n"
    "  --meters            open the meter exchange as an open editor does, then say how many\n"
    "                      meter blocks the controller received and what its meter snapshot\n"
    "                      showed at the end\n"
    "  --quiet             no progress bar\n";

struct Options {
    std::string plugin;
    int32_t block = 512;
    std::optional<std::string> preset;
    std::vector<ParameterSetting> settings;
    std::optional<double> testSeconds;
    double rate = 48000.0;
    bool quiet = false;
    bool meters = false;
    std::string input;
    std::string output;
};

[[noreturn]] void die(const std::string& message, int code = 1) {
    std::fprintf(stderr, "brevaneqz-render: %s\n", message.c_str());
    std::exit(code);
}

[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "brevaneqz-render: %s\n%s", message.c_str(), kUsage);
    std::exit(2);
}

double parseNumber(const char* text, const char* option) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (!*text || *end) usageError(std::string("bad number for ") + option + ": " + text);
    return v;
}

Options parseOptions(int argc, char** argv) {
    Options o;
    if (const char* env = std::getenv("BREVANEQZ_PLUGIN")) o.plugin = env;
    if (o.plugin.empty()) o.plugin = BREVANEQZ_DEFAULT_BUNDLE;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usageError(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (arg == "--plugin") {
            o.plugin = value();
        } else if (arg == "--block") {
            const double n = parseNumber(value(), "--block");
            if (n < 1 || n > 65536 || n != static_cast<int32_t>(n)) usageError("--block must be 1 to 65536");
            o.block = static_cast<int32_t>(n);
        } else if (arg == "--preset") {
            o.preset = value();
        } else if (arg == "--set") {
            const std::string s = value();
            const auto eq = s.find('=');
            if (eq == std::string::npos || eq == 0) usageError("--set needs NAME=VALUE, got '" + s + "'");
            o.settings.push_back({s.substr(0, eq), s.substr(eq + 1)});
        } else if (arg == "--test-signal") {
            const double secs = parseNumber(value(), "--test-signal");
            if (!(secs > 0.0) || secs > 3600.0) usageError("--test-signal must be above 0 and at most 3600 s");
            o.testSeconds = secs;
        } else if (arg == "--rate") {
            o.rate = parseNumber(value(), "--rate");
            if (!(o.rate >= 8000.0 && o.rate <= 384000.0)) usageError("--rate must be 8000 to 384000 Hz");
        } else if (arg == "--quiet") {
            o.quiet = true;
        } else if (arg == "--meters") {
            o.meters = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            usageError("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (o.testSeconds) {
        if (positional.size() > 1) usageError("--test-signal takes at most an OUTPUT file");
        if (!positional.empty()) o.output = positional[0];
    } else {
        if (positional.size() != 2) usageError("need an INPUT and an OUTPUT file");
        o.input = positional[0];
        o.output = positional[1];
    }
    return o;
}

class ProgressBar {
public:
    ProgressBar(bool enabled, int64_t total) : shown(enabled && total > 0 && isatty(STDERR_FILENO)), total(total) {}
    void update(int64_t done) {
        if (!shown) return;
        const int percent = static_cast<int>(100 * done / total);
        if (percent == last) return;
        last = percent;
        const int filled = percent * 40 / 100;
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################", 40 - filled, "",
                     percent);
        std::fflush(stderr);
    }
    ~ProgressBar() {
        if (shown) std::fputs("\r\033[K", stderr);
    }

private:
    bool shown;
    int64_t total;
    int last = -1;
};

// One decimal, and never "-0.0": a level just below zero reads as 0.0.
std::string oneDecimal(double value, const char* unit) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", std::round(value * 10.0) / 10.0 + 0.0, unit);
    return text;
}

// A loudness value as the summary prints it; kNoLevelDb (and anything not finite) is the block's
// "nothing measured".
std::string measured(double value, const char* unit) {
    if (!BrevaneQZ::isMeasuredLevel(value)) return std::string("-inf ") + unit;
    return oneDecimal(value, unit);
}

// What a preset sets, shown beside its name: a name like "Spotify -14 LUFS" says what the preset
// is for, while the limiter only applies the gain and the ceiling, whatever loudness results.
constexpr BrevaneQZ::ParamId kPresetMainParams[] = {BrevaneQZ::kInputGain, BrevaneQZ::kCeiling, BrevaneQZ::kStyle,
                                                   BrevaneQZ::kRelease,   BrevaneQZ::kLookahead, BrevaneQZ::kTruePeak};

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

// The input as the plug-in's own meter would see it, so that a render shows what it changed.
struct InputLoudness {
    double integratedLufs = 0.0;
    double rangeLu = 0.0;
    double truePeakDbtp = 0.0;
};

InputLoudness measureInput(const StereoAudio& audio) {
    BrevaneQZ::LoudnessMeter meter;
    meter.prepare(audio.sampleRate);
    BrevaneQZ::TruePeakDetector left, right;
    double peak = 0.0;
    for (size_t i = 0; i < audio.left.size(); ++i) {
        meter.process(audio.left[i], audio.right[i]);
        left.process(audio.left[i]);
        right.process(audio.right[i]);
        peak = std::max({peak, left.truePeak(), right.truePeak()});
    }
    return {meter.integratedLufs(), meter.loudnessRange(), BrevaneQZ::levelDb(peak)};
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);

    StereoAudio input;
    std::string error;
    if (options.testSeconds) {
        input = generateTestSignal(options.rate, *options.testSeconds);
    } else if (!readStereoFile(options.input, input, error)) {
        die(error);
    }

    PluginHost host;
    if (!host.load(options.plugin)) die(host.error());
    std::string presetName;
    std::vector<std::string> presetSettings;
    if (options.preset) {
        if (!host.applyPreset(*options.preset, presetName)) die(host.error());
        for (const BrevaneQZ::ParamId id : kPresetMainParams) presetSettings.push_back(host.describe(id));
    }
    std::vector<std::string> applied;
    for (const auto& setting : options.settings) {
        if (!host.setParameter(setting, applied.emplace_back())) die(host.error());
    }
    if (!host.start(input.sampleRate, options.block)) die(host.error());
    if (options.meters && !host.openMeters()) die(host.error());

    // The processor delays its output by the latency it reports: run that many samples of
    // silence after the input and drop as many from the start of the output.
    const int64_t latency = host.latencySamples();
    const int64_t frames = input.frames();
    const int64_t total = frames + latency;
    StereoAudio output;
    output.sampleRate = input.sampleRate;
    output.left.resize(static_cast<size_t>(frames));
    output.right.resize(static_cast<size_t>(frames));

    std::vector<float> inL(static_cast<size_t>(options.block)), inR(inL.size());
    std::vector<float> outL(inL.size()), outR(inL.size());
    ProgressBar progress(!options.quiet && frames > 30 * static_cast<int64_t>(input.sampleRate), total);
    std::chrono::steady_clock::duration busy{};
    for (int64_t pos = 0; pos < total; pos += options.block) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(options.block, total - pos));
        for (int32_t i = 0; i < n; ++i) {
            const int64_t src = pos + i;
            inL[size_t(i)] = src < frames ? input.left[size_t(src)] : 0.0f;
            inR[size_t(i)] = src < frames ? input.right[size_t(src)] : 0.0f;
        }
        const auto t0 = std::chrono::steady_clock::now();
        host.process(inL.data(), inR.data(), outL.data(), outR.data(), n);
        busy += std::chrono::steady_clock::now() - t0;
        for (int32_t i = 0; i < n; ++i) {
            const int64_t dst = pos + i - latency;
            if (dst < 0) continue;
            output.left[size_t(dst)] = outL[size_t(i)];
            output.right[size_t(dst)] = outR[size_t(i)];
        }
        progress.update(pos + n);
    }
    // Read before the processor stops; deactivation closes the exchange.
    const PluginHost::MeterReading meters = host.readMeters();
    host.stop();

    if (!options.output.empty() && !writeStereoFile(options.output, output, error)) die(error);

    // The plug-in's own measurement of its output, obtained the way the edit controller obtains it.
    const std::vector<uint8_t> block = host.requestReportData();
    if (block.empty()) die("the processor did not answer the loudness report request");
    BrevaneQZ::LoudnessReportData report;
    if (!BrevaneQZ::parseReportData(block.data(), block.size(), report))
        die("the processor's loudness report could not be read");

    const double seconds = static_cast<double>(frames) / input.sampleRate;
    const double busySeconds = std::chrono::duration<double>(busy).count();
    std::printf("input:   %s, %.2f s at %.0f Hz\n",
                options.testSeconds ? "generated test signal" : options.input.c_str(), seconds, input.sampleRate);
    if (options.preset) {
        std::printf("preset:  %s\n", presetName.c_str());
        std::printf("         %s and %s (a gain and a ceiling, not a loudness target),\n         %s\n",
                    presetSettings[0].c_str(), presetSettings[1].c_str(),
                    joined({presetSettings.begin() + 2, presetSettings.end()}).c_str());
    }
    if (!applied.empty()) std::printf("set:     %s\n", joined(applied).c_str());
    std::printf("latency: %lld samples (%.2f ms), removed\n", static_cast<long long>(latency),
                1000.0 * static_cast<double>(latency) / input.sampleRate);
    if (busySeconds > 0.0) std::printf("speed:   %.1fx real time\n", seconds / busySeconds);
    if (!options.output.empty()) std::printf("output:  %s\n", options.output.c_str());
    const InputLoudness before = measureInput(input);
    std::printf("before:  integrated %s, range %s, true peak %s\n", measured(before.integratedLufs, "LUFS").c_str(),
                measured(before.rangeLu, "LU").c_str(), measured(before.truePeakDbtp, "dBTP").c_str());
    std::printf("after:   integrated %s, range %s\n", measured(report.integratedLufs, "LUFS").c_str(),
                measured(report.rangeLu, "LU").c_str());
    std::printf("         max momentary %s, max short-term %s, true peak %s\n",
                measured(report.maxMomentaryLufs, "LUFS").c_str(), measured(report.maxShortTermLufs, "LUFS").c_str(),
                measured(report.maxTruePeakDbtp, "dBTP").c_str());
    if (options.meters) {
        const BrevaneQZ::MeterSnapshot& m = meters.snapshot;
        std::printf("meters:  %lld blocks received by the controller\n", static_cast<long long>(meters.blocks));
        std::printf("         gain reduction %s left, %s right (largest since the editor opened)\n",
                    oneDecimal(m.gr[0], "dB").c_str(), oneDecimal(m.gr[1], "dB").c_str());
        std::printf("         momentary %s, short-term %s, integrated %s, range %s, true peak %s\n",
                    measured(m.m, "LUFS").c_str(), measured(m.s, "LUFS").c_str(), measured(m.i, "LUFS").c_str(),
                    measured(m.lra, "LU").c_str(), measured(m.tp, "dBTP").c_str());
    }
    return 0;
}
