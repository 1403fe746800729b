#include "codec_delay_probe.h"

#include "codec_session.h"
#include "codec_targets.h"

#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <utility>
#include <vector>

namespace BrevaneQZ::Codec {
namespace {

// Guards the delay cache, the probe result and the probe flag, and nothing else; never held
// while the codec runs.
std::mutex codecMutex;
std::map<std::pair<int32_t, int32_t>, int32_t> delayCache;  // (target, rate) -> delay
CodecProbeResult cachedProbe;
bool probed = false;

constexpr int32_t kEncodeChunk = 1024;

// One second of silence whose first half is low-passed noise around zero.
std::vector<float> delayTestSignal(int32_t n) {
    std::vector<float> signal(static_cast<size_t>(n), 0.0f);
    uint32_t seed = 0x1234567u;
    double x = 0.0;
    for (int32_t i = 0; i < n / 2; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double u = static_cast<double>((seed >> 9) & 0x7FFFu) * 2.44140625e-05;
        x = u + 0.6 * x - 0.4;
        signal[static_cast<size_t>(i)] = static_cast<float>(x * 0.35);
    }
    return signal;
}

bool encodesAt(int32_t target, int32_t rate) {
    constexpr int32_t kBlock = 4096;
    constexpr int32_t kBlocks = 4;
    CodecSession session;
    std::string error;
    if (!session.open(target, rate, error)) return false;
    std::vector<int16_t> block(2 * kBlock);
    std::vector<float> decoded;
    const double step = 1.0 / rate * 2.0 * std::numbers::pi * 1000.0;
    for (int32_t b = 0; b < kBlocks; ++b) {
        for (int32_t j = 0; j < kBlock; ++j) {
            const auto v = static_cast<int16_t>(std::sin((b * kBlock + j) * step) * 8000.0);
            block[2 * static_cast<size_t>(j)] = v;
            block[2 * static_cast<size_t>(j) + 1] = v;
        }
        if (!session.encode(block.data(), kBlock, decoded, error)) return false;
    }
    return decoded.size() >= 2 * static_cast<size_t>(kBlock);
}

}  // namespace

int32_t codecDelayFromRoundTrip(const std::vector<float>& source, const std::vector<float>& decoded) {
    const auto n = static_cast<int64_t>(source.size());
    const int64_t from = n / 20;
    const int64_t to = n / 4;  // exclusive
    double energy = 0.0;
    for (int64_t i = from; i < to; ++i) energy += static_cast<double>(source[i]) * source[i];

    const auto decodedFrames = static_cast<int64_t>(decoded.size() / 2);
    int32_t bestLag = -1;
    double best = 0.0;
    for (int32_t d = 0; d <= kMaxCodecDelay && d + to <= decodedFrames; ++d) {
        double c = 0.0;
        for (int64_t i = from; i < to; ++i) c += static_cast<double>(source[i]) * decoded[2 * (i + d)];
        if (c > best) {
            best = c;
            bestLag = d;
        }
    }
    return bestLag >= 0 && best >= 0.5 * energy ? bestLag : -1;
}

int32_t measureCodecDelay(int32_t target, int32_t rate, std::string& error) {
    {
        std::lock_guard lock(codecMutex);
        if (const auto it = delayCache.find({target, rate}); it != delayCache.end()) return it->second;
    }
    CodecSession session;
    if (!session.open(target, rate, error)) return -1;

    const int32_t n = rate;
    const std::vector<float> signal = delayTestSignal(n);
    std::vector<int16_t> chunk(2 * kEncodeChunk);
    std::vector<float> decoded;
    for (int32_t start = 0; start < n; start += kEncodeChunk) {
        const int32_t count = std::min(kEncodeChunk, n - start);
        for (int32_t j = 0; j < count; ++j) {
            const auto v = static_cast<int16_t>(std::lroundf(signal[static_cast<size_t>(start + j)] * 32767.0f));
            chunk[2 * static_cast<size_t>(j)] = v;
            chunk[2 * static_cast<size_t>(j) + 1] = v;
        }
        if (!session.encode(chunk.data(), count, decoded, error)) return -1;
    }

    const int32_t delay = codecDelayFromRoundTrip(signal, decoded);
    if (delay < 0) {
        error = "the codec's delay could not be measured";
        return -1;
    }
    std::lock_guard lock(codecMutex);
    delayCache.emplace(std::pair{target, rate}, delay);
    return delay;
}

CodecProbeResult probeCodecs() {
    {
        std::lock_guard lock(codecMutex);
        if (probed) return cachedProbe;
    }
    CodecProbeResult result;
    {
        const CodecThreadScope scope;
        if (scope.started()) {
            result.mf = 1;
            const std::pair<int32_t, uint32_t CodecProbeResult::*> rates[] = {
                {32000, &CodecProbeResult::targetsAt32000},
                {44100, &CodecProbeResult::targetsAt44100},
                {48000, &CodecProbeResult::targetsAt48000},
            };
            for (int32_t target = 0; target < static_cast<int32_t>(codecTargets.size()); ++target) {
                for (const auto& [rate, field] : rates) {
                    if (rate == 32000 && codecTargets[static_cast<size_t>(target)].kind == CodecKind::Aac) continue;
                    if (encodesAt(target, rate)) result.*field |= 1u << target;
                }
            }
        }
    }
    std::lock_guard lock(codecMutex);
    if (!probed) {
        cachedProbe = result;
        probed = true;
    }
    return cachedProbe;
}

bool codecProbeResult(CodecProbeResult& out) {
    std::lock_guard lock(codecMutex);
    if (!probed) return false;
    out = cachedProbe;
    return true;
}

void codecProbeThread() { probeCodecs(); }

}  // namespace BrevaneQZ::Codec
