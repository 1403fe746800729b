// brevaneqz-render end to end: files in, the bundle in between, files out.

#include <gtest/gtest.h>

#include <sndfile.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};

// `environment`: variable assignments for the tool's process, each followed by a blank.
ToolRun render(const std::string& arguments, const std::string& environment = "") {
    ToolRun run;
    const std::string command = environment + "'" + BREVANEQZ_RENDER + "' --quiet " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

struct Audio {
    int rate = 48000;
    int channels = 2;
    std::vector<float> samples;  // interleaved
};

void writeFile(const fs::path& path, const Audio& audio, int format) {
    SF_INFO info{};
    info.samplerate = audio.rate;
    info.channels = audio.channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_writef_float(f, audio.samples.data(), sf_count_t(audio.samples.size() / size_t(audio.channels)));
    sf_close(f);
}

Audio readFile(const fs::path& path) {
    SF_INFO info{};
    Audio audio;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return audio;
    audio.rate = info.samplerate;
    audio.channels = info.channels;
    audio.samples.resize(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(f, audio.samples.data(), info.frames);
    sf_close(f);
    return audio;
}

void putText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string latencyLine(const std::string& output) {
    const size_t at = output.find("latency:");
    return at == std::string::npos ? std::string() : output.substr(at, output.find('\n', at) - at);
}

double peak(const Audio& audio) {
    double p = 0.0;
    for (float s : audio.samples) p = std::max(p, double(std::fabs(s)));
    return p;
}

// A few seconds of decorrelated tones with an impulse, so that any shift or swap shows.
Audio testAudio(int rate, int channels, double seconds) {
    Audio a{rate, channels, {}};
    const size_t frames = size_t(seconds * rate);
    a.samples.resize(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            a.samples[i * size_t(channels) + size_t(c)] =
                float(0.3 * std::sin(0.01 * double(i) * (c + 1)) + (i == 1000 ? 0.5 : 0.0));
    return a;
}

class RenderToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("brevaneqz-render-test-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string at(const char* name) const { return "'" + (dir / name).string() + "'"; }
    fs::path dir;
};

TEST_F(RenderToolTest, BypassedAudioComesThroughUnchangedAndAligned) {
    const Audio in = testAudio(44100, 2, 2.0);
    writeFile(dir / "in.wav", in, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (const char* block : {"512", "1", "333", "4096"}) {
        const ToolRun run = render(std::string("--block ") + block + " --set Bypass=on " + at("in.wav") + " " + at("out.wav"));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("latency: 124 samples"), std::string::npos) << run.output;
        const Audio out = readFile(dir / "out.wav");
        EXPECT_EQ(out.rate, 44100);
        EXPECT_EQ(out.channels, 2);
        EXPECT_EQ(out.samples, in.samples) << "block " << block;
    }
}

TEST_F(RenderToolTest, ReadsEachFormatAndFeedsMonoToBothChannels) {
    struct Case { const char* name; int format; int channels; };
    const Case cases[] = {
        {"mono.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1},
        {"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2},
        {"in.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 2},
    };
    for (const Case& c : cases) {
        const Audio in = testAudio(48000, c.channels, 0.5);
        writeFile(dir / c.name, in, c.format);
        const Audio stored = readFile(dir / c.name);  // FLAC quantises; compare with what it holds
        const ToolRun run = render(std::string("--set 1=1 ") + at(c.name) + " " + at("out.wav"));
        ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.output;
        const Audio out = readFile(dir / "out.wav");
        ASSERT_EQ(out.samples.size(), stored.samples.size() / size_t(c.channels) * 2) << c.name;
        for (size_t i = 0; i < out.samples.size(); ++i)
            ASSERT_EQ(out.samples[i], stored.samples[i / 2 * size_t(c.channels) + (c.channels == 2 ? i % 2 : 0)])
                << c.name << " sample " << i;
    }
}

TEST_F(RenderToolTest, FailuresSayWhyAndLeaveNoOutput) {
    writeFile(dir / "three.wav", testAudio(48000, 3, 0.1), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // Files cut off halfway, as by an interrupted copy: their headers claim twice what they hold.
    for (const auto& [name, format] : {std::pair{"cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                       std::pair{"cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
                                       std::pair{"cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24}}) {
        writeFile(dir / name, testAudio(48000, 2, 1.0), format);
        fs::resize_file(dir / name, fs::file_size(dir / name) / 2);
    }
    putText(dir / "big.brevaneqzpreset", "100=0.5\r\n" + std::string(70000, '\n'));
    putText(dir / "notes.brevaneqzpreset", "# BrevaneQZ preset\r\n# nothing yet\r\n1=1\r\n");
    writeFile(dir / "in.wav", testAudio(48000, 2, 0.1), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    struct Case { std::string args; int exitCode; const char* says; };
    const Case cases[] = {
        {at("three.wav") + " " + at("out.wav"), 1, "3 channels"},
        {at("missing.wav") + " " + at("out.wav"), 1, "cannot read"},
        {"--set Nonsense=3 " + at("in.wav") + " " + at("out.wav"), 1, "unknown parameter"},
        {"--set Style=Loud " + at("in.wav") + " " + at("out.wav"), 1,
         "'Loud' is not a value of Style (Transparent, Punchy, Aggressive, Safe)"},
        {"--set Bands=5 " + at("in.wav") + " " + at("out.wav"), 1, "'5' is not a value of Bands (2, 3, 4)"},
        {"--set Style=1.5 " + at("in.wav") + " " + at("out.wav"), 1, "'1.5' is not a value of Style"},
        {"--set Ceiling=5 " + at("in.wav") + " " + at("out.wav"), 1, "Ceiling=5 is out of range: Ceiling is -20 to 0 dB"},
        {"--set 'input gain=-12.5' " + at("in.wav") + " " + at("out.wav"), 1,
         "input gain=-12.5 is out of range: Input Gain is -12 to 24 dB"},
        {"--set Release=1001 " + at("in.wav") + " " + at("out.wav"), 1, "Release is 1 to 1000 ms"},
        {"--set Lookahead=0.5 " + at("in.wav") + " " + at("out.wav"), 1, "Lookahead is 1 to 5 ms"},
        {"--set Ceiling=nan " + at("in.wav") + " " + at("out.wav"), 1, "Ceiling=nan is not a number"},
        {"--set Ceiling=-1dB " + at("in.wav") + " " + at("out.wav"), 1, "Ceiling=-1dB is not a number"},
        {"--set 'True Peak=2' " + at("in.wav") + " " + at("out.wav"), 1, "True Peak is on or off"},
        {at("cut.wav") + " " + at("out.wav"), 1, "cut.wav is truncated: its header claims 192000 bytes of samples, the file holds"},
        {at("cut.aiff") + " " + at("out.wav"), 1, "cut.aiff is truncated: its header claims 384000 bytes of samples"},
        {at("cut.flac") + " " + at("out.wav"), 1, "cut.flac is truncated or damaged: its header claims 48000 frames"},
        {"--plugin /nowhere.vst3 " + at("in.wav") + " " + at("out.wav"), 1, "cannot load"},
        {at("in.wav") + " " + at("out.mp4"), 1, "cannot tell the format"},
        {"--block 0 " + at("in.wav") + " " + at("out.wav"), 2, "--block"},
        {"--frobnicate " + at("in.wav") + " " + at("out.wav"), 2, "unknown option"},
        {at("in.wav"), 2, "need an INPUT and an OUTPUT"},
        {"--preset 'Loud and Punchier' " + at("in.wav") + " " + at("out.wav"), 1, "unknown preset"},
        {"--preset " + at("missing.brevaneqzpreset") + " " + at("in.wav") + " " + at("out.wav"), 1, "cannot open"},
        {"--preset " + at("") + " " + at("in.wav") + " " + at("out.wav"), 1, "is not a regular file"},
        {"--preset " + at("big.brevaneqzpreset") + " " + at("in.wav") + " " + at("out.wav"), 1, "larger than 64 KiB"},
        {"--preset " + at("notes.brevaneqzpreset") + " " + at("in.wav") + " " + at("out.wav"), 1,
         "holds no preset values"},
        {"--preset", 2, "--preset needs a value"},
    };
    for (const Case& c : cases) {
        const ToolRun run = render(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args << ": " << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_NE(run.output.rfind("brevaneqz-render: ", 0), std::string::npos) << run.output;
        EXPECT_FALSE(fs::exists(dir / "out.wav")) << c.args;
        EXPECT_FALSE(fs::exists(dir / "out.mp4")) << c.args;
        EXPECT_FALSE(fs::exists(dir / "out.wav.part")) << c.args;
    }
}

// The tool removes the latency the plug-in reports; an impulse below the limiter's knee comes back
// unchanged at its own position only when that latency is the delay the limiter imposes.
TEST_F(RenderToolTest, ReportedLatencyIsTheLimitersDelay) {
    for (int rate : {44100, 48000, 96000, 192000}) {
        for (const char* lookahead : {"1", "2", "5"}) {
            Audio in{rate, 2, std::vector<float>(size_t(rate / 10) * 2, 0.0f)};
            in.samples[2 * 1000] = 0.25f;
            in.samples[2 * 1500 + 1] = -0.125f;
            writeFile(dir / "impulse.wav", in, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
            const ToolRun run = render(std::string("--block 300 --set Lookahead=") + lookahead + " " +
                                       at("impulse.wav") + " " + at("out.wav"));
            ASSERT_EQ(run.exitCode, 0) << run.output;
            EXPECT_EQ(readFile(dir / "out.wav").samples, in.samples) << rate << " Hz, " << lookahead << " ms";
        }
    }
}

// The same with the multiband section: linear-phase bands add up to the impulse itself, zero-latency
// ones to an allpassed impulse that starts at the impulse's own position.
TEST_F(RenderToolTest, ReportedLatencyIsTheLimitersDelayWithMultiband) {
    for (int rate : {44100, 48000, 96000, 192000}) {
        for (const char* phase : {"Zero latency", "Linear phase"}) {
            const bool linear = std::string(phase) == "Linear phase";
            Audio in{rate, 2, std::vector<float>(size_t(rate / 10) * 2, 0.0f)};
            in.samples[2 * 1000] = 0.25f;
            in.samples[2 * 1500 + 1] = -0.125f;
            writeFile(dir / "impulse.wav", in, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
            const ToolRun run = render(std::string("--block 300 --set Multiband=on --set Bands=4 --set 'Crossover Phase=") +
                                       phase + "' " + at("impulse.wav") + " " + at("out.wav"));
            ASSERT_EQ(run.exitCode, 0) << run.output;
            const Audio out = readFile(dir / "out.wav");
            ASSERT_EQ(out.samples.size(), in.samples.size());
            const std::string where = std::to_string(rate) + " Hz, " + phase;
            for (size_t i = 0; i < out.samples.size(); ++i) {
                const size_t frame = i / 2, start = i % 2 ? 1500 : 1000;
                if (frame < start) {
                    ASSERT_EQ(out.samples[i], 0.0f) << where << ", sample " << i;
                }
                if (linear) {
                    ASSERT_NEAR(out.samples[i], in.samples[i], 1e-7) << where << ", sample " << i;
                }
            }
            EXPECT_NE(out.samples[2 * 1000], 0.0f) << where;
            EXPECT_NE(out.samples[2 * 1500 + 1], 0.0f) << where;
        }
    }
}

TEST_F(RenderToolTest, RendersAGeneratedSignalAndSaysWhatItDid) {
    const ToolRun run = render("--test-signal 1 --rate 96000 --set Lookahead=5 " + at("gen.flac"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("generated test signal, 1.00 s at 96000 Hz"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("latency: 516 samples"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("x real time"), std::string::npos) << run.output;

    // The demo's render: the signal's true peak sits a hair below full scale, which reads 0.0, not -0.0.
    const ToolRun demo = render("--test-signal 10 --preset 'Spotify -14 LUFS'");
    ASSERT_EQ(demo.exitCode, 0) << demo.output;
    EXPECT_NE(demo.output.find("true peak 0.0 dBTP\n"), std::string::npos) << demo.output;
    EXPECT_EQ(demo.output.find("-0.0 "), std::string::npos) << demo.output;
    const Audio out = readFile(dir / "gen.flac");
    EXPECT_EQ(out.rate, 96000);
    EXPECT_EQ(out.samples.size(), 2u * 96000u);
}

TEST_F(RenderToolTest, PrintsThePlugInsOwnLoudnessMeasurement) {
    // 10 s of a 1 kHz tone at -20 dBFS in both channels, which the limiter leaves alone, then
    // 10 s at -30 dBFS (EBU Tech 3342 case 1 in half the time).
    Audio in{48000, 2, {}};
    for (size_t i = 0; i < 20 * 48000; ++i) {
        const float x = float((i < 10 * 48000 ? 0.1 : 0.0316227766) * std::sin(2.0 * M_PI * 1000.0 * double(i) / 48000.0));
        in.samples.push_back(x);
        in.samples.push_back(x);
    }
    writeFile(dir / "tone.wav", in, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const ToolRun run = render(at("tone.wav") + " " + at("out.wav"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("after:   integrated -22.6 LUFS, range 10.0 LU\n"), std::string::npos) << run.output;
    // The limiter leaves this tone alone, so the input reads the same.
    EXPECT_NE(run.output.find("before:  integrated -22.6 LUFS, range 10.0 LU, true peak -20.0 dBTP\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("max momentary -20.0 LUFS, max short-term -20.0 LUFS, true peak -20.0 dBTP\n"),
              std::string::npos)
        << run.output;

    // Digital silence: nothing is measured.
    writeFile(dir / "silence.wav", Audio{48000, 2, std::vector<float>(2 * 48000, 0.0f)}, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const ToolRun quiet = render(at("silence.wav") + " " + at("out.wav"));
    ASSERT_EQ(quiet.exitCode, 0) << quiet.output;
    EXPECT_NE(quiet.output.find("after:   integrated -inf LUFS, range 0.0 LU"), std::string::npos) << quiet.output;
    EXPECT_NE(quiet.output.find("true peak -inf dBTP"), std::string::npos) << quiet.output;
}

// The text after `label` up to the end of its line.
std::string rest(const std::string& output, const std::string& label) {
    const size_t at = output.find(label);
    if (at == std::string::npos) return {};
    const size_t from = at + label.size();
    return output.substr(from, output.find('\n', from) - from);
}

TEST_F(RenderToolTest, MetersReachTheControllerAsWithAnOpenEditor) {
    // 2 s of a 997 Hz tone 6 dB over full scale: the limiter takes about 7 dB off.
    Audio in{48000, 2, {}};
    for (size_t i = 0; i < 2 * 48000; ++i) {
        const float x = float(2.0 * std::sin(2.0 * M_PI * 997.0 * double(i) / 48000.0));
        in.samples.push_back(x);
        in.samples.push_back(x);
    }
    writeFile(dir / "loud.wav", in, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const ToolRun run = render("--meters " + at("loud.wav") + " " + at("out.wav"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // One block per 800 samples of the 96000 and the 132 of latency after them.
    EXPECT_NE(run.output.find("meters:  120 blocks received by the controller\n"), std::string::npos) << run.output;
    const std::string reduction = rest(run.output, "gain reduction ");
    EXPECT_NEAR(std::stod(reduction), 7.0, 0.5) << run.output;
    EXPECT_NE(reduction.find("(largest since the editor opened)"), std::string::npos) << run.output;
    // The meters' integrated loudness and true peak are the ones the report measures.
    const std::string integrated = rest(run.output, "after:   integrated ");
    const std::string report = rest(run.output, "         max momentary ");
    const std::string meters = rest(run.output, "         momentary ");
    ASSERT_FALSE(integrated.empty() || report.find("true peak ") == std::string::npos || meters.empty())
        << run.output;
    const std::string truePeak = report.substr(report.find("true peak ") + 10);
    EXPECT_NE(meters.find("integrated " + integrated.substr(0, integrated.find(','))), std::string::npos) << run.output;
    EXPECT_NE(meters.find("true peak " + truePeak), std::string::npos) << run.output;

    // Host blocks of 65536 samples: 8 meter blocks wait at most, the rest find none free.
    const ToolRun big = render("--meters --block 65536 " + at("loud.wav") + " " + at("out.wav"));
    ASSERT_EQ(big.exitCode, 0) << big.output;
    EXPECT_NE(big.output.find("meters:  16 blocks received by the controller\n"), std::string::npos) << big.output;

    const ToolRun closed = render(at("loud.wav") + " " + at("out.wav"));
    EXPECT_EQ(closed.output.find("meters:"), std::string::npos) << closed.output;
}

// The plug-in on a system without FFmpeg and libcurl: in a folder searched before the system's,
// an empty file under each of their sonames makes every attempt to load them fail. The plug-in
// still loads, limits and meters as with them.
TEST_F(RenderToolTest, RendersAndMetersWithFfmpegAndLibcurlMissing) {
    const fs::path hidden = dir / "hidden";
    fs::create_directories(hidden);
    for (const char* soname : {BREVANEQZ_AVCODEC_SONAME, BREVANEQZ_AVUTIL_SONAME, BREVANEQZ_CURL_SONAME})
        putText(hidden / soname, "");
    writeFile(dir / "in.wav", testAudio(48000, 2, 1.0), SF_FORMAT_WAV | SF_FORMAT_FLOAT);

    const ToolRun with = render("--meters --set Ceiling=-3 " + at("in.wav") + " " + at("with.wav"));
    ASSERT_EQ(with.exitCode, 0) << with.output;
    const ToolRun without = render("--meters --set Ceiling=-3 " + at("in.wav") + " " + at("without.wav"),
                                   "LD_LIBRARY_PATH=" + at("hidden") + " ");
    ASSERT_EQ(without.exitCode, 0) << without.output;
    EXPECT_NE(without.output.find("meters:  60 blocks received by the controller\n"), std::string::npos)
        << without.output;
    EXPECT_EQ(latencyLine(without.output), latencyLine(with.output));
    const Audio out = readFile(dir / "without.wav");
    EXPECT_FALSE(out.samples.empty());
    EXPECT_EQ(out.samples, readFile(dir / "with.wav").samples);
}

TEST_F(RenderToolTest, AFactoryPresetReachesTheProcessorAsEdits) {
    // Peaks near full scale, far above the preset's ceiling of -3 dB.
    Audio in{48000, 2, {}};
    for (int i = 0; i < 48000; ++i)
        for (int c = 0; c < 2; ++c) in.samples.push_back(float(0.95 * std::sin(0.02 * i * (c + 1))));
    writeFile(dir / "in.wav", in, SF_FORMAT_WAV | SF_FORMAT_FLOAT);

    const ToolRun plain = render(at("in.wav") + " " + at("plain.wav"));
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    const ToolRun lookahead = render("--set Lookahead=1 " + at("in.wav") + " " + at("la.wav"));
    ASSERT_EQ(lookahead.exitCode, 0) << lookahead.output;
    const ToolRun preset = render("--preset 'bus peak catcher' " + at("in.wav") + " " + at("out.wav"));
    ASSERT_EQ(preset.exitCode, 0) << preset.output;

    // Its main settings beside its name: a gain and a ceiling, whatever loudness results.
    EXPECT_NE(preset.output.find("preset:  Mixing/Bus Peak Catcher\n"
                                 "         Input Gain 0.0 dB and Ceiling -3.00 dB (a gain and a ceiling, not a loudness "
                                 "target),\n"
                                 "         Style Transparent, Release 50.0 ms, Lookahead 1.00 ms, True Peak Off\n"),
              std::string::npos)
        << preset.output;
    // Its lookahead of 1 ms sets the latency the processor reports, as the same edit by hand does.
    EXPECT_EQ(latencyLine(preset.output), latencyLine(lookahead.output));
    EXPECT_NE(latencyLine(preset.output), latencyLine(plain.output));
    EXPECT_GT(peak(readFile(dir / "plain.wav")), 0.85);  // the default ceiling, -1 dB
    EXPECT_LE(peak(readFile(dir / "out.wav")), std::pow(10.0, -3.0 / 20.0) + 1e-6);
}

TEST_F(RenderToolTest, APresetFileByPathAndSetAfterIt) {
    putText(dir / "five.brevaneqzpreset", "# BrevaneQZ preset\n104=1\n");
    const ToolRun byHand = render("--test-signal 0.5 --set Lookahead=5");
    const ToolRun file = render("--test-signal 0.5 --preset " + at("five.brevaneqzpreset"));
    ASSERT_EQ(byHand.exitCode, 0) << byHand.output;
    ASSERT_EQ(file.exitCode, 0) << file.output;
    EXPECT_NE(file.output.find("preset:  " + (dir / "five.brevaneqzpreset").string()), std::string::npos);
    EXPECT_EQ(latencyLine(file.output), latencyLine(byHand.output));

    const ToolRun overridden =
        render("--test-signal 0.5 --preset " + at("five.brevaneqzpreset") + " --set Lookahead=2");
    const ToolRun plain = render("--test-signal 0.5");
    ASSERT_EQ(overridden.exitCode, 0) << overridden.output;
    EXPECT_EQ(latencyLine(overridden.output), latencyLine(plain.output));

    // 0 dB as a file stores it, a rounding error below zero, reads without a sign.
    putText(dir / "zero.brevaneqzpreset", "# BrevaneQZ preset\n100=0.333333333\n101=0.99999999\n");
    const ToolRun zero = render("--test-signal 0.5 --preset " + at("zero.brevaneqzpreset"));
    ASSERT_EQ(zero.exitCode, 0) << zero.output;
    EXPECT_NE(zero.output.find("Input Gain 0.0 dB and Ceiling 0.00 dB"), std::string::npos) << zero.output;
}

// Each --set shows the value the controller took, so that a list item, a number at the end of a
// range or a toggle reads back as given.
TEST_F(RenderToolTest, SetValuesReadBackAsApplied) {
    const ToolRun run = render("--test-signal 0.1 --set Ceiling=0 --set Ceiling=-20 --set Release=1000 --set Release=1 "
                               "--set 'Crossover 3=20000' --set Bands=3 --set Style=2 --set 1=1 --set 'true peak=OFF'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("set:     Ceiling 0.00 dB, Ceiling -20.00 dB, Release 1000.0 ms, Release 1.0 ms, "
                              "Crossover 3 20000 Hz, Bands 3, Style Aggressive, Bypass On, True Peak Off\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(render("--test-signal 0.1").output.find("set:"), std::string::npos);
}

TEST_F(RenderToolTest, AnUnknownPresetNameListsTheFactoryPresetsOnOneLine) {
    const ToolRun run = render("--test-signal 0.1 --preset 'Spotify -15 LUFS'");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    for (const char* name : {"Spotify -14 LUFS", "Apple Music -16 LUFS", "EBU R128 -23 Safe", "Podcast Voice -16",
                             "Loud and Punchy", "Aggressive Loud", "CD 16-bit Final", "Bus Peak Catcher",
                             "Drum Bus Smash", "Safety Brickwall"})
        EXPECT_NE(run.output.find(name), std::string::npos) << name;
}

}  // namespace
