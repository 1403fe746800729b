#pragma once
// Stereo sound files through libsndfile: WAV, FLAC and AIFF in, float (FLAC: 24-bit) out.

#include <cstdint>
#include <string>
#include <vector>

namespace BrevaneQZ::Render {

struct StereoAudio {
    double sampleRate = 48000.0;
    std::vector<float> left;
    std::vector<float> right;
    int64_t frames() const { return static_cast<int64_t>(left.size()); }
};

// A mono file feeds both channels; anything else that is not stereo is refused.
bool readStereoFile(const std::string& path, StereoAudio& audio, std::string& error);

// Writes to a temporary file beside path and renames it into place, so a failure never leaves a
// partial file under the requested name.
bool writeStereoFile(const std::string& path, const StereoAudio& audio, std::string& error);

// Programme-like material: a few minutes' worth of tones, noise bursts and level changes in
// miniature, loud enough for the limiter to work.
StereoAudio generateTestSignal(double sampleRate, double seconds);

}  // namespace BrevaneQZ::Render
