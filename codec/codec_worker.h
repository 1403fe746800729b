#pragma once
// The processor-owned half of the codec preview: the worker thread and every structure through
// which it meets the host's audio thread. The UI thread configures, starts, stops and shuts it
// down and writes the requests; the audio thread feeds the input ring, reads the decoded ring and
// takes statistics and slices, with no lock, no allocation and no system call.

#include "codec/codec_slice.h"
#include "codec/codec_stats.h"
#include "codec/codec_worker_rings.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace BrevaneQZ::Codec {

// Input slots for a host rate: at least 0.75 s, a power of two (128 at 44.1 and 48 kHz).
int64_t codecInputSlots(double hostRate);
// Decoded pairs for a host rate: at least 2 s, a power of two (131072 at 44.1 and 48 kHz).
int64_t codecDecodedCapacity(double hostRate);

class CodecWorker {
public:
    CodecWorker() = default;
    ~CodecWorker();
    CodecWorker(const CodecWorker&) = delete;
    CodecWorker& operator=(const CodecWorker&) = delete;

    // UI thread. configure allocates the rings once (nothing when already configured) and sets
    // enabled last; start launches the thread unless one runs; stop joins it and keeps the
    // rings; shutdown also frees them, only while the host does not process.
    void configure(double hostRate, int32_t maxBlockSize);
    void start();
    void stop();
    void shutdown();
    bool isConfigured() const { return configured; }
    bool isRunning() const { return thread.joinable(); }

    // UI thread (message handler): plain requests the worker thread reads once per pass.
    void setTarget(int32_t index) { target.store(index, std::memory_order_relaxed); }
    void setListen(bool on) { listen.store(on, std::memory_order_relaxed); }
    void requestReset() { resetGeneration.fetch_add(1, std::memory_order_relaxed); }
    int32_t requestedTarget() const { return target.load(std::memory_order_relaxed); }
    int32_t resetRequests() const { return resetGeneration.load(std::memory_order_relaxed); }

    // Audio thread.
    bool isEnabled() const { return enabled.load(std::memory_order_acquire); }
    bool isAccepting() const { return accepting.load(std::memory_order_acquire); }
    int64_t listenLatencyBase() const { return latencyBase.load(std::memory_order_relaxed); }
    void pushInput(int64_t position, float left, float right, float ceilingDb) {
        inputWriter.push(position, left, right, ceilingDb);
    }
    void stopFeeding() { inputWriter.stopFeeding(); }
    bool readDecoded(int64_t position, float& left, float& right) const {
        return decodedRing.read(position, left, right);
    }
    void takeStats(CodecStats& out) { stats.take(out); }
    bool popSlice(CodecSlice& out) { return slices.pop(out); }
    int32_t inputOverflows() const { return inputWriter.overflows(); }

private:
    void run();

    std::thread thread;
    std::atomic<bool> stopRequested{false};  // UI thread
    std::atomic<bool> enabled{false};        // UI thread: set last by configure, cleared by shutdown
    std::atomic<bool> accepting{false};      // worker thread sets once stale input is skipped; UI clears
    bool configured = false;                 // UI thread
    std::atomic<int32_t> target{1};          // UI thread
    std::atomic<bool> listen{false};         // UI thread
    std::atomic<int32_t> resetGeneration{0}; // UI thread, atomic add
    std::atomic<int64_t> latencyBase{0};     // worker thread: smallest playable delay in host samples
    double hostRate = 48000.0;               // UI thread, before the thread starts
    CodecInputRing inputRing;
    CodecInputWriter inputWriter;            // audio thread
    DecodedRing decodedRing;                 // worker thread writes
    CodecStatsExchange stats;
    CodecSliceQueue slices;
};

}  // namespace BrevaneQZ::Codec
