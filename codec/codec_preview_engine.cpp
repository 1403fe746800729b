#include "codec_preview_engine.h"

#include "codec/codec_delay_probe.h"
#include "codec/codec_stats.h"
#include "codec/codec_targets.h"

#include <algorithm>
#include <cmath>

namespace BrevaneQZ::Codec {

namespace {

constexpr int32_t kBlockFrames = kCodecSlotFrames;

int16_t toPcm16(float x) {
    const float v = std::floor(x * 32768.0f + 0.5f);
    return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

}  // namespace

int32_t CodecPreviewEngine::configure(int32_t newTarget, double hostRate, std::string& error) {
    close();
    if (newTarget < 0 || newTarget >= static_cast<int32_t>(codecTargets.size())) {
        error = "unknown target";
        return kCodecFailed;
    }
    if (!codecBackendAvailable()) {
        error = "Media Foundation is not installed";
        return kCodecBackendMissing;
    }
    const CodecTarget& row = codecTargets[static_cast<size_t>(newTarget)];
    const std::optional<CodecRate> codec = codecRateForHostRate(hostRate, row.kind);
    if (!codec) {
        error = "sample rate not supported";
        return kCodecRateUnsupported;
    }
    const int32_t measured = measureCodecDelay(newTarget, codec->rate, error);
    if (measured < 0) return kCodecDelayNotMeasured;

    target = newTarget;
    rate = codec->rate;
    k = codec->factor;
    codecDelay = measured;
    frameLength = codecFrameSamples(row.kind);
    decimator.prepare(k);
    interpolator.prepare(k);
    pcmBlock.assign(2 * kBlockFrames, 0);
    blockFrames = 0;
    decoded.clear();
    decoded.reserve(32768);
    sourceLeft.assign(kHistory, 0.0f);
    sourceRight.assign(kHistory, 0.0f);
    sourceCeiling.assign(kHistory, 1.0f);
    return kCodecRunning;
}

bool CodecPreviewEngine::restart(int64_t position, bool listenFlag, std::string& error) {
    if (target < 0) {
        error = "not built";
        return false;
    }
    if (!session.open(target, rate, error)) return false;
    decimator.reset();
    interpolator.reset();
    listen = listenFlag;
    validEnd = std::numeric_limits<int64_t>::max();
    outputCount = decodedCount = sourceCount = 0;
    ringStarted = false;
    maxBacklog = 0;
    blockFrames = 0;
    outputStart = validStart = position;
    return true;
}

bool CodecPreviewEngine::processBlock(const float* left, const float* right, int32_t frames, float ceilingDb,
                                      CodecMeters& meters, DecodedRing& ring, std::vector<CodecSlice>& slices,
                                      std::string& error) {
    const double g = std::pow(10.0, ceilingDb * 0.05);
    for (int32_t i = 0; i < frames; ++i) {
        float l = 0.0f, r = 0.0f;
        if (!decimator.push(left[i], right[i], l, r)) continue;
        if (!pushSample(l, r, g, &meters, ring, &slices, error)) return false;
    }
    return true;
}

bool CodecPreviewEngine::pushSample(float left, float right, double ceiling, CodecMeters* meters, DecodedRing& ring,
                                    std::vector<CodecSlice>* slices, std::string& error) {
    const auto i = static_cast<size_t>(sourceCount & (kHistory - 1));
    sourceLeft[i] = left;
    sourceRight[i] = right;
    sourceCeiling[i] = static_cast<float>(ceiling);
    ++sourceCount;
    pcmBlock[static_cast<size_t>(2 * blockFrames)] = toPcm16(left);
    pcmBlock[static_cast<size_t>(2 * blockFrames + 1)] = toPcm16(right);
    if (++blockFrames < kBlockFrames) return true;
    return encodeBlock(meters, ring, slices, error);
}

bool CodecPreviewEngine::encodeBlock(CodecMeters* meters, DecodedRing& ring, std::vector<CodecSlice>* slices,
                                     std::string& error) {
    decoded.clear();
    const int32_t n = blockFrames;
    blockFrames = 0;
    if (!session.encode(pcmBlock.data(), n, decoded, error)) return false;
    return realign(meters, ring, slices, false, error);
}

bool CodecPreviewEngine::realign(CodecMeters* meters, DecodedRing& ring, std::vector<CodecSlice>* slices,
                                 bool final, std::string& error) {
    const int64_t c = codecFilterDelay(k);
    const size_t frames = decoded.size() / 2;
    float outL[8], outR[8];
    for (size_t f = 0; f < frames; ++f) {
        const float dl = decoded[2 * f];
        const float dr = decoded[2 * f + 1];
        const int64_t j = decodedCount - codecDelay;
        ++decodedCount;
        if (j < 0) continue;  // the codec's own delay
        if (j >= sourceCount) {
            if (final) break;
            error = "the codec's output lost its alignment";
            return false;
        }
        if (sourceCount - j >= kHistory) {
            error = "the codec's output lost its alignment";
            return false;
        }
        const auto i = static_cast<size_t>(j & (kHistory - 1));
        if (meters && meters->process(dl, dr, sourceLeft[i], sourceRight[i], sourceCeiling[i]) && slices)
            slices->push_back(meters->lastSlice());
        if (!listen) continue;
        interpolator.push(dl, dr, outL, outR);
        for (int32_t o = 0; o < std::max(k, 1); ++o) {
            const int64_t p = outputStart + outputCount - c;
            ++outputCount;
            if (p < validStart || p >= validEnd) continue;
            if (!ringStarted) {
                ring.restartAt(p);
                ringStarted = true;
            }
            ring.write(outL[o], outR[o]);
        }
    }
    if (listen && ringStarted) ring.commit();
    if (!final) maxBacklog = std::max(maxBacklog, sourceCount - std::max<int64_t>(decodedCount - codecDelay, 0));
    return true;
}

void CodecPreviewEngine::listenOn() {
    interpolator.reset();
    listen = true;
    ringStarted = false;
    outputCount = std::max<int64_t>(decodedCount - codecDelay, 0) * std::max(k, 1);
    validStart = outputStart + outputCount;
}

bool CodecPreviewEngine::flush(int64_t endPosition, DecodedRing& ring, std::string& error) {
    if (target < 0 || !session.isOpen()) {
        error = "no run";
        return false;
    }
    validEnd = endPosition;
    const bool ok = pushTail(ring, error);
    // Closed on every way out, so that a failed flush leaves no half-drained session behind.
    session.reset();
    listen = ringStarted = false;
    return ok;
}

bool CodecPreviewEngine::pushTail(DecodedRing& ring, std::string& error) {
    // Zeros push the last real samples out of the decimator.
    if (k >= 2) {
        for (int32_t i = 0; i < 109 * k; ++i) {
            float l = 0.0f, r = 0.0f;
            if (!decimator.push(0.0f, 0.0f, l, r)) continue;
            if (!pushSample(l, r, 1.0, nullptr, ring, nullptr, error)) return false;
        }
    }
    if (blockFrames >= 1 && !encodeBlock(nullptr, ring, nullptr, error)) return false;
    decoded.clear();
    if (!session.drain(decoded, error)) return false;
    return realign(nullptr, ring, nullptr, true, error);
}

void CodecPreviewEngine::close() {
    session.reset();
    target = -1;
    rate = k = 0;
    listen = ringStarted = false;
}

int64_t CodecPreviewEngine::latency() const {
    const int64_t factorOrOne = std::max(k, 1);
    return (codecDelay + 4 * int64_t(frameLength) + kBlockFrames) * factorOrOne + codecFilterDelay(k) + 512;
}

}  // namespace BrevaneQZ::Codec
