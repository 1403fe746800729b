#pragma once
// The processor's side of the codec preview: the worker, the requests the UI thread hands it, the
// feed of the limiter's output into it, the listen mix, and the statistics and slices it returns
// for the meter block. The audio thread's part takes no lock, allocates nothing and makes no
// system call.

#include "codec_listen.h"
#include "codec_slice.h"
#include "codec_stats.h"
#include "codec_worker.h"

#include "engine/meter_block.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace BrevaneQZ::Codec {

class CodecPreview {
public:
    // UI thread, while the host does not process: the host's rate and largest block, and the
    // listen crossfade for them. The worker's rings wait for the preview's first run.
    void prepare(double sampleRate, int32_t maxBlockSize);
    // UI thread, on activation: a new feed, nothing listened to, no statistics or slices.
    void reset();

    // UI thread: a codec message's request (target, listening, reset counter, preview on).
    void setRequest(bool on, int64_t target, bool listen, int64_t reset);
    // UI thread: runs the worker, configuring its rings when they are not, or stops it and keeps them.
    void setRunning(bool run);
    // UI thread: stops the worker and frees its rings; the next run configures them for the rate then.
    void shutdown() { codecWorker.shutdown(); }
    bool isOn() const { return codecOn.load(std::memory_order_relaxed); }
    int64_t lastResetCount() const { return lastCodecReset; }

    // Audio thread, before the block's samples: starts or stops the feed, sets the listen state
    // and latency, then takes the worker's statistics and, with the editor open, its slices.
    CodecListen::Block beginBlock(bool offline, bool bypass, bool editor);

    // Audio thread, per sample: feeds the measured output and mixes the decoded signal into the
    // output pair. unity: the Unity Gain factor at that sample.
    void process(const CodecListen::Block& block, double measuredLeft, double measuredRight, double ceilingDb,
                 double& left, double& right, double unity) {
        if (feeding)
            codecWorker.pushInput(samplePosition, static_cast<float>(measuredLeft), static_cast<float>(measuredRight),
                                  static_cast<float>(ceilingDb));
        if (block.mix)
            listen.mixCodecListen(codecWorker, samplePosition, left, right, block.listening, block.hold, unity);
        ++samplePosition;
    }

    // Audio thread: the preview's fields of a meter block, with the slices collected for it.
    void fillMeterBlock(MeterBlock& block) const;
    // The slices collected so far are not shown.
    void dropSlices() { codecSliceCount = 0; }
    // How far behind the decoded signal plays while listening, 0 none.
    int64_t latencySamples() const { return listen.latencySamples(); }

private:
    void takeCodecResults(bool editor);

    CodecWorker codecWorker;
    std::atomic<bool> codecOn{false};      // written by the UI thread
    std::atomic<bool> codecListen{false};  // written by the UI thread: on and listening requested
    int64_t lastCodecReset = 0;            // UI thread
    double sampleRate = 48000.0;
    int32_t maxBlockSize = 0;
    int64_t samplePosition = 0;  // +1 per processed sample; a jump starts a new codec stream
    bool feeding = false;
    CodecListen listen;
    CodecStats codecStats;
    int32_t codecSliceCount = 0;
    std::array<float, kMeterSlices> codecSliceDecodedDb = {};
    std::array<float, kMeterSlices> codecSliceSourceDb = {};
    std::array<uint32_t, kMeterSlices> codecSliceFlags = {};
};

}  // namespace BrevaneQZ::Codec
