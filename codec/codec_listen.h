#pragma once
// The codec preview's listen mix on the audio thread: which state listening is in, how far behind
// the decoded signal plays, and the crossfade of the output towards it.

#include "codec_worker.h"

#include <cstdint>

namespace BrevaneQZ::Codec {

class CodecListen {
public:
    // The flags of one processing block.
    struct Block {
        bool listening = false;  // preview on, listening requested, fed and not bypassed
        bool hold = false;       // a latency change waits for the decoded signal to fade out
        bool mix = false;        // the mix runs: listening or still fading out
    };

    // Sizes the 20 ms crossfade for the rate.
    void prepare(double sampleRate);
    // Off, no latency, nothing faded in.
    void reset();

    // The block's flags; sets the listen state and, while fed, the latency the worker asks for.
    // A latency change while the decoded signal plays waits for it to fade out.
    Block beginBlock(const CodecWorker& worker, bool listenRequested, bool feeding, bool offline, bool bypass,
                     double sampleRate, int32_t maxBlockSize);

    // Crossfades one output sample towards the decoded signal, `listenLatency` samples behind
    // position. With hold the decoded signal fades out. unity: the Unity Gain factor at that sample.
    void mixCodecListen(const CodecWorker& worker, int64_t position, double& left, double& right,
                        bool listening, bool hold, double unity);

    int64_t latencySamples() const { return listenLatency; }
    int32_t state() const { return listenState; }
    int32_t dropouts() const { return listenDropouts; }

private:
    int64_t listenLatency = 0;   // host samples the decoded signal is played behind, 0 none
    int64_t fadeLength = 960;    // the 20 ms listen crossfade
    double fadeStep = 1.0 / 960.0;
    double listenRamp = 0.0;
    double decodedGain = 0.0;
    bool decodedAvailable = false;
    int32_t listenDropouts = 0;
    int32_t listenState = 0;     // 0 off, 1 playing decoded audio, 2 waiting for it, 3 impossible
};

}  // namespace BrevaneQZ::Codec
