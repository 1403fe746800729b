#include "audio_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <random>

namespace BrevaneQZ::Render {

namespace {

std::string extensionOf(const std::string& path) {
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return {};
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

int outputFormat(const std::string& path) {
    const std::string ext = extensionOf(path);
    if (ext == "wav") return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    if (ext == "aif" || ext == "aiff") return SF_FORMAT_AIFF | SF_FORMAT_FLOAT;
    if (ext == "flac") return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;  // FLAC has no float samples
    return 0;
}

uint32_t littleEndian32(const unsigned char* b) { return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24; }
uint32_t bigEndian32(const unsigned char* b) { return uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]; }

struct DataChunk {
    uint64_t claimed = 0;  // bytes, as the header says
    uint64_t present = 0;  // bytes, as far as the file goes
};

// The sample data chunk of a WAV or AIFF file. libsndfile reads a data chunk that runs past the
// end of the file as a shorter one without saying so, which would make a truncated file render as
// a short one.
std::optional<DataChunk> sampleDataChunk(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[12];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
    const bool wav = std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
    const bool aiff = std::memcmp(head, "FORM", 4) == 0 &&
                      (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0);
    if (!wav && !aiff) return std::nullopt;
    std::error_code ec;
    const uint64_t fileSize = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    unsigned char chunk[8];
    for (uint64_t pos = 12; pos + 8 <= fileSize && in.seekg(static_cast<std::streamoff>(pos)) &&
                            in.read(reinterpret_cast<char*>(chunk), sizeof chunk);) {
        const uint32_t size = wav ? littleEndian32(chunk + 4) : bigEndian32(chunk + 4);
        if (std::memcmp(chunk, wav ? "data" : "SSND", 4) == 0) {
            // A WAV written to a pipe cannot go back to fill in its sizes and leaves them at the maximum.
            if (wav && size == 0xFFFFFFFFu) return std::nullopt;
            // An AIFF sound data chunk starts with an offset and a block size before its samples.
            const uint64_t fields = wav ? 0 : std::min<uint64_t>(size, 8);
            return DataChunk{size - fields, std::min<uint64_t>(size, fileSize - pos - 8) - fields};
        }
        pos += 8 + uint64_t(size) + (size & 1u);  // chunks are padded to an even length
    }
    return std::nullopt;
}

}  // namespace

bool readStereoFile(const std::string& path, StereoAudio& audio, std::string& error) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    if (info.channels != 1 && info.channels != 2) {
        sf_close(file);
        error = path + " has " + std::to_string(info.channels) + " channels; only mono and stereo are supported";
        return false;
    }
    if (const auto data = sampleDataChunk(path); data && data->present < data->claimed) {
        sf_close(file);
        error = path + " is truncated: its header claims " + std::to_string(data->claimed) +
                " bytes of samples, the file holds " + std::to_string(data->present);
        return false;
    }
    std::vector<float> interleaved(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
    const std::string reason = sf_strerror(file);
    sf_close(file);
    if (got < 0) {
        error = "cannot read the samples of " + path;
        return false;
    }
    // Formats that state a frame count (FLAC) end early when cut short.
    if (got < info.frames) {
        error = path + " is truncated or damaged: its header claims " + std::to_string(info.frames) +
                " frames, only " + std::to_string(got) + " could be read (" + reason + ")";
        return false;
    }
    audio.sampleRate = info.samplerate;
    audio.left.resize(static_cast<size_t>(got));
    audio.right.resize(static_cast<size_t>(got));
    for (size_t i = 0; i < static_cast<size_t>(got); ++i) {
        audio.left[i] = interleaved[i * static_cast<size_t>(info.channels)];
        audio.right[i] = interleaved[i * static_cast<size_t>(info.channels) + (info.channels - 1)];
    }
    return true;
}

bool writeStereoFile(const std::string& path, const StereoAudio& audio, std::string& error) {
    const int format = outputFormat(path);
    if (!format) {
        error = "cannot tell the format of " + path + " (use .wav, .flac or .aiff)";
        return false;
    }
    const std::string temporary = path + ".part";
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(audio.sampleRate));
    info.channels = 2;
    info.format = format;
    SNDFILE* file = sf_open(temporary.c_str(), SFM_WRITE, &info);
    if (!file) {
        error = "cannot write " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    // An integer format cannot hold samples beyond full scale; without clipping libsndfile
    // refuses the whole write.
    if ((format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT) sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    std::vector<float> interleaved(static_cast<size_t>(audio.frames()) * 2);
    for (size_t i = 0; i < audio.left.size(); ++i) {
        interleaved[2 * i] = audio.left[i];
        interleaved[2 * i + 1] = audio.right[i];
    }
    const sf_count_t written = sf_writef_float(file, interleaved.data(), audio.frames());
    const int closed = sf_close(file);
    if (written != audio.frames() || closed != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        error = "cannot write " + path;
        return false;
    }
    return true;
}

StereoAudio generateTestSignal(double sampleRate, double seconds) {
    StereoAudio audio;
    audio.sampleRate = sampleRate;
    const auto frames = static_cast<size_t>(std::max(0.0, seconds * sampleRate));
    audio.left.resize(frames);
    audio.right.resize(frames);
    std::mt19937 random(1770);
    std::normal_distribution<double> noise(0.0, 1.0);
    constexpr double twoPi = 2.0 * std::numbers::pi;
    double brown = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        // A kick every half second, a bass line, a chord and noise that swells each 2 s.
        const double beat = std::fmod(t, 0.5);
        const double kick = std::exp(-beat * 18.0) * std::sin(twoPi * (50.0 + 80.0 * std::exp(-beat * 30.0)) * beat);
        const double bass = 0.35 * std::sin(twoPi * 55.0 * t) * (0.6 + 0.4 * std::sin(twoPi * 0.25 * t));
        const double chord = 0.12 * (std::sin(twoPi * 220.0 * t) + std::sin(twoPi * 277.2 * t) +
                                     std::sin(twoPi * 329.6 * t + 0.3));
        brown = 0.995 * brown + 0.05 * noise(random);
        const double swell = 0.5 + 0.5 * std::sin(twoPi * 0.5 * t);
        const double hiss = 0.08 * swell * noise(random);
        audio.left[i] = static_cast<float>(0.9 * kick + bass + chord + 0.2 * brown + hiss);
        audio.right[i] = static_cast<float>(0.9 * kick + bass + 0.8 * chord - 0.15 * brown + 0.08 * swell * noise(random));
    }
    // Peaks just below full scale, like a mix bus before its limiter.
    float peak = 0.0f;
    for (size_t i = 0; i < frames; ++i) peak = std::max({peak, std::fabs(audio.left[i]), std::fabs(audio.right[i])});
    if (peak > 0.0f) {
        const float scale = 0.99f / peak;
        for (size_t i = 0; i < frames; ++i) {
            audio.left[i] *= scale;
            audio.right[i] *= scale;
        }
    }
    return audio;
}

}  // namespace BrevaneQZ::Render
