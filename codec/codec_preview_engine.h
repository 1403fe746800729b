#pragma once
// The codec preview's signal path, owned and driven by the worker thread: host-rate input down to
// the codec rate, 16-bit PCM through the codec session in blocks of 512 frames, the decoded audio
// realigned to its source by the measured codec delay for the comparison meters and, while
// listening, back up to the host rate into the decoded ring at the positions it belongs to.

#include "codec/codec_meters.h"
#include "codec/codec_session.h"
#include "codec/codec_slice.h"
#include "codec/codec_worker_rings.h"
#include "codec/polyphase_filters.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace BrevaneQZ::Codec {

// Host samples by which decimator and interpolator together delay the signal at factor k.
constexpr int64_t codecFilterDelay(int32_t factor) { return factor >= 2 ? 108 * int64_t(factor) : 0; }

class CodecPreviewEngine {
public:
    // Closes any session, then sets up target and rate. The result is the CodecStats state it
    // leads to: running (ready), delay not measured, backend missing, rate unsupported, failed
    // (unknown target). The session stays closed until restart.
    int32_t configure(int32_t target, double hostRate, std::string& error);
    // Opens the session for a new stream whose first input sample is at `position`.
    bool restart(int64_t position, bool listen, std::string& error);
    // One input slot at the host rate with its ceiling in dB. Finished slices are appended.
    bool processBlock(const float* left, const float* right, int32_t frames, float ceilingDb, CodecMeters& meters,
                      DecodedRing& ring, std::vector<CodecSlice>& slices, std::string& error);
    // Decoded audio goes to the ring from the stream's current point on.
    void listenOn();
    void listenOff() { listen = false; }
    // The rest of the signal through, the codec drained, the decoded tail written up to (not
    // including) endPosition, the session closed.
    bool flush(int64_t endPosition, DecodedRing& ring, std::string& error);
    void close();

    // Host samples from an input sample to its decoded counterpart at the worst the codec allows.
    int64_t latency() const;
    bool isOpen() const { return session.isOpen(); }
    int32_t codecRate() const { return rate; }
    int32_t factor() const { return k; }
    int32_t delay() const { return codecDelay; }
    int64_t backlog() const { return maxBacklog; }

private:
    bool pushSample(float left, float right, double ceiling, CodecMeters* meters, DecodedRing& ring,
                    std::vector<CodecSlice>* slices, std::string& error);
    bool encodeBlock(CodecMeters* meters, DecodedRing& ring, std::vector<CodecSlice>* slices, std::string& error);
    bool pushTail(DecodedRing& ring, std::string& error);
    bool realign(CodecMeters* meters, DecodedRing& ring, std::vector<CodecSlice>* slices, bool final,
                 std::string& error);

    static constexpr int64_t kHistory = 65536;  // codec-rate source samples kept for realignment

    CodecSession session;
    PolyphaseDecimator decimator;
    PolyphaseInterpolator interpolator;
    int32_t rate = 0;
    int32_t k = 0;
    int32_t target = -1;
    int32_t codecDelay = 0;
    int32_t frameLength = 1024;
    int64_t outputStart = 0;   // host position of the stream's first input sample
    int64_t sourceCount = 0;   // codec-rate samples fed to the codec since the (re)start
    int64_t decodedCount = 0;  // decoded codec-rate samples received since then
    int64_t outputCount = 0;   // interpolator outputs since then, or since listening began
    int64_t validStart = 0;
    int64_t validEnd = std::numeric_limits<int64_t>::max();
    bool listen = false;
    bool ringStarted = false;
    int64_t maxBacklog = 0;
    std::vector<int16_t> pcmBlock;
    int32_t blockFrames = 0;
    std::vector<float> decoded;
    std::vector<float> sourceLeft, sourceRight, sourceCeiling;
};

}  // namespace BrevaneQZ::Codec
