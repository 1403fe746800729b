#include "codec_worker.h"

#include "codec/codec_meters.h"
#include "codec/codec_preview_engine.h"
#include "codec/codec_session.h"
#include "engine/levels.h"
#include "platform/worker_thread.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <string>
#include <system_error>
#include <vector>

namespace BrevaneQZ::Codec {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kSlotsPerPass = 64;

double sanitizeHostRate(double rate) { return rate > 0.0 ? rate : 48000.0; }

}  // namespace

int64_t codecInputSlots(double hostRate) {
    const auto needed = static_cast<uint64_t>(std::floor(sanitizeHostRate(hostRate) * 3.0 / 2048.0)) + 1;
    return static_cast<int64_t>(std::bit_ceil(needed));
}

int64_t codecDecodedCapacity(double hostRate) {
    const auto needed = static_cast<uint64_t>(sanitizeHostRate(hostRate) * 2.0);
    return static_cast<int64_t>(std::bit_ceil(std::max<uint64_t>(needed, 1)));
}

CodecWorker::~CodecWorker() { shutdown(); }

void CodecWorker::configure(double rate, int32_t /*maxBlockSize: the rings depend on the rate only*/) {
    if (configured) return;
    hostRate = sanitizeHostRate(rate);
    const int64_t slots = codecInputSlots(hostRate);
    inputRing.slots = std::make_unique<CodecInputSlot[]>(static_cast<size_t>(slots));
    inputRing.mask = slots - 1;
    inputRing.writeCount.store(0, std::memory_order_relaxed);
    inputRing.readCount.store(0, std::memory_order_relaxed);
    decodedRing.prepare(codecDecodedCapacity(hostRate));
    inputWriter.attach(&inputRing);
    stats.reset();
    slices.reset();
    latencyBase.store(0, std::memory_order_relaxed);
    configured = true;
    // Last: the audio thread touches nothing of the above before it sees this.
    enabled.store(true, std::memory_order_release);
}

void CodecWorker::start() {
    if (!configured || thread.joinable()) return;
    stopRequested.store(false, std::memory_order_relaxed);
    try {
        thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread: nothing ever sets accepting, so the processor never feeds the worker.
    }
}

void CodecWorker::stop() {
    accepting.store(false, std::memory_order_release);
    if (!thread.joinable()) return;
    stopRequested.store(true, std::memory_order_relaxed);
    thread.join();
}

void CodecWorker::shutdown() {
    stop();
    enabled.store(false, std::memory_order_release);
    if (!configured) return;
    inputRing.slots.reset();
    inputRing.mask = 0;
    decodedRing.release();
    inputWriter.attach(nullptr);
    configured = false;
}

void CodecWorker::run() {
    raiseCurrentThreadPriority();
    const CodecThreadScope scope;
    IdleWait idle;
    CodecMeters meters;
    CodecPreviewEngine engine;
    std::vector<CodecSlice> sliceList;
    sliceList.reserve(64);
    std::string error;
    CodecStats record;
    int32_t configuredTarget = -1;
    bool running = false;
    bool listenSeen = false;
    int32_t resetSeen = resetGeneration.load(std::memory_order_relaxed);
    int64_t nextPosition = 0;
    Clock::time_point lastPublish = Clock::now();
    Clock::time_point retryAt = lastPublish;

    const auto publishStats = [&] {
        CodecStats out = record;
        if (out.state == kCodecRunning) {
            out.st = levelDb(meters.decodedShortTerm());
            out.worst = levelDb(meters.decodedWorst());
            out.srcSt = levelDb(meters.sourceShortTerm());
            out.srcWorst = levelDb(meters.sourceWorst());
            out.overs = meters.overs();
            out.clips = meters.clips();
            out.sliceSec = static_cast<float>(double(kCodecSliceSamples) / meters.rate());
            out.t = static_cast<float>(static_cast<double>(meters.comparedSamples()) / meters.rate());
            out.maxBacklog = static_cast<int32_t>(engine.backlog());
        }
        stats.publish(out);
        lastPublish = Clock::now();
    };
    // The smallest delay at which decoded audio can be played, at the codec's worst.
    const auto filterDelay = [&] { return codecFilterDelay(engine.factor()); };
    const auto factorOrOne = [&] { return int64_t(std::max(engine.factor(), 1)); };

    inputRing.skipAll();
    // Whatever the previous thread published last must not pass for this thread's figures: the
    // audio thread takes this record at the latest when it sees `accepting`.
    publishStats();
    accepting.store(true, std::memory_order_release);

    while (!stopRequested.load(std::memory_order_relaxed)) {
        const Clock::time_point now = Clock::now();

        // Target.
        const int32_t wanted = target.load(std::memory_order_relaxed);
        if (wanted != configuredTarget && (record.state != kCodecFailed || now >= retryAt)) {
            // The old codec's tail reaches the ring up to where the input stands.
            if (running && listenSeen && engine.isOpen()) engine.flush(nextPosition, decodedRing, error);
            const int32_t restarts = record.restarts;
            record = {};
            record.target = wanted;
            record.restarts = restarts;
            if (!scope.started()) {
                record.state = kCodecBackendMissing;
                latencyBase.store(0, std::memory_order_relaxed);
            } else {
                record.state = engine.configure(wanted, hostRate, error);
                if (record.state == kCodecRunning) {
                    meters.configure(engine.codecRate());
                    record.rate = engine.codecRate();
                    record.codecDelay = engine.delay();
                    record.sliceSec = static_cast<float>(double(kCodecSliceSamples) / engine.codecRate());
                    latencyBase.store(std::max(engine.latency(), 6144 * factorOrOne() + filterDelay() + 512),
                                      std::memory_order_relaxed);
                } else {
                    latencyBase.store(0, std::memory_order_relaxed);
                }
            }
            configuredTarget = wanted;
            running = false;
            if (record.state == kCodecFailed) retryAt = now + 2s;
            publishStats();
        }
        if (record.state == kCodecFailed && now >= retryAt) configuredTarget = -1;

        // Reset.
        const int32_t resetNow = resetGeneration.load(std::memory_order_relaxed);
        if (resetNow != resetSeen) {
            resetSeen = resetNow;
            meters.clearStatistics();
            publishStats();
        }

        // Listen.
        const bool listenNow = listen.load(std::memory_order_relaxed);
        if (listenNow != listenSeen) {
            listenSeen = listenNow;
            if (running) {
                if (listenNow)
                    engine.listenOn();
                else
                    engine.listenOff();
            }
        }

        // Input.
        int taken = 0;
        while (taken < kSlotsPerPass) {
            const CodecInputSlot* slot = inputRing.front();
            if (!slot) break;
            if (record.state == kCodecRunning) {
                bool ready = true;
                if (slot->discontinuity || !running || slot->position != nextPosition) {
                    meters.restartStream();
                    running = engine.restart(slot->position, listenSeen, error);
                    ++record.restarts;
                    if (!running) {
                        record.state = kCodecFailed;
                        retryAt = now + 2s;
                        publishStats();
                        ready = false;
                    }
                }
                if (ready) {
                    // A failed block is not reported: the next slot restarts the stream.
                    running = engine.processBlock(slot->left, slot->right, slot->frames, slot->ceilingDb, meters,
                                                  decodedRing, sliceList, error);
                    nextPosition = slot->position + slot->frames;
                    const int64_t need = (engine.backlog() + 512) * factorOrOne() + filterDelay() + 512;
                    if (latencyBase.load(std::memory_order_relaxed) < need)
                        latencyBase.store(need + 512, std::memory_order_relaxed);
                }
            }
            inputRing.consume();
            ++taken;
            for (const CodecSlice& s : sliceList) slices.push(s);
            if (!sliceList.empty() || Clock::now() - lastPublish > 40ms) publishStats();
            sliceList.clear();
        }

        if (Clock::now() - lastPublish > 100ms) publishStats();
        if (taken == 0) idle.wait(4ms);
    }
    engine.close();
}

}  // namespace BrevaneQZ::Codec
