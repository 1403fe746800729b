#include "codec_preview.h"

namespace BrevaneQZ::Codec {

void CodecPreview::prepare(double rate, int32_t blockSize) {
    sampleRate = rate;
    maxBlockSize = blockSize;
    listen.prepare(sampleRate);
}

void CodecPreview::reset() {
    samplePosition = 0;
    feeding = false;
    listen.reset();
    codecStats = {};
    codecSliceCount = 0;
}

void CodecPreview::setRequest(bool on, int64_t target, bool listenRequested, int64_t reset) {
    // Only the low 32 bits count, read as unsigned, so that negatives are out of range too.
    codecWorker.setTarget(static_cast<uint32_t>(target) < 4 ? static_cast<int32_t>(target) : 1);
    codecWorker.setListen(on && listenRequested);
    if (reset != lastCodecReset) {
        lastCodecReset = reset;
        codecWorker.requestReset();
    }
    codecListen.store(on && listenRequested, std::memory_order_relaxed);
    codecOn.store(on, std::memory_order_relaxed);
}

void CodecPreview::setRunning(bool run) {
    if (run) {
        codecWorker.configure(sampleRate, maxBlockSize);
        codecWorker.start();
    } else {
        codecWorker.stop();
    }
}

CodecListen::Block CodecPreview::beginBlock(bool offline, bool bypass, bool editor) {
    // Feed: a stop publishes what the open slot holds and starts a new stream after it.
    const bool previewOn = codecOn.load(std::memory_order_relaxed);
    const bool workerEnabled = codecWorker.isEnabled();
    const bool feed = workerEnabled && !offline && previewOn && codecWorker.isAccepting();
    if (feed != feeding) {
        if (feed)
            codecStats = {};
        else
            codecWorker.stopFeeding();
        feeding = feed;
    }

    const CodecListen::Block block =
        listen.beginBlock(codecWorker, previewOn && codecListen.load(std::memory_order_relaxed), feeding, offline,
                          bypass, sampleRate, maxBlockSize);
    if (workerEnabled) takeCodecResults(editor);
    return block;
}

void CodecPreview::takeCodecResults(bool editor) {
    codecWorker.takeStats(codecStats);
    CodecSlice slice;
    while (codecWorker.popSlice(slice)) {
        // Slices popped while the editor is closed, or beyond a block's 32, are dropped.
        if (!editor || codecSliceCount >= kMeterSlices) continue;
        const auto i = static_cast<size_t>(codecSliceCount++);
        codecSliceDecodedDb[i] = slice.decodedDb;
        codecSliceSourceDb[i] = slice.sourceDb;
        codecSliceFlags[i] = slice.flags;
    }
}

void CodecPreview::fillMeterBlock(MeterBlock& block) const {
    // Off, or on but not fed: the defaults say nothing was measured.
    if (codecOn.load(std::memory_order_relaxed)) {
        if (!feeding) {
            block.codecState = kCodecNotStarted;
        } else {
            block.codecState = codecStats.state;
            block.codecTarget = codecStats.target;
            block.codecRate = codecStats.rate;
            block.codecShortTermDb = codecStats.st;
            block.codecWorstDb = codecStats.worst;
            block.sourceShortTermDb = codecStats.srcSt;
            block.sourceWorstDb = codecStats.srcWorst;
            block.codecOvers = codecStats.overs;
            block.codecClips = codecStats.clips;
            block.codecSeconds = codecStats.t;
        }
    }
    block.codecSliceSeconds = codecStats.sliceSec;
    block.listenState = listen.state();
    block.listenDropouts = listen.dropouts();
    block.listenLatencyMs = latencySamples() > 0
                                ? static_cast<float>(static_cast<double>(latencySamples()) * 1000.0 / sampleRate)
                                : 0.0f;
    block.codecSliceCount = codecSliceCount;
    for (int32_t i = 0; i < codecSliceCount; ++i) {
        block.codecSliceDecodedDb[static_cast<size_t>(i)] = codecSliceDecodedDb[static_cast<size_t>(i)];
        block.codecSliceSourceDb[static_cast<size_t>(i)] = codecSliceSourceDb[static_cast<size_t>(i)];
        block.codecSliceFlags[static_cast<size_t>(i)] = codecSliceFlags[static_cast<size_t>(i)];
    }
}

}  // namespace BrevaneQZ::Codec
