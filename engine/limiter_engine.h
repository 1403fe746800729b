#pragma once
// The limiter: input gain, true-peak detection around each sample, per-channel gain stages over
// the lookahead window, stereo or mid/side linking, the delayed output with its safety clip, Unity
// Gain, dither and the bypass crossfade, with the optional multiband section in front of the gain
// computation. Every buffer is sized in prepare for the worst case of the rate.

#include "ditherer.h"
#include "gain_stages.h"
#include "latency.h"
#include "limiter_settings.h"
#include "multiband_section.h"
#include "true_peak_detector.h"

#include <array>
#include <cstdint>
#include <vector>

namespace BrevaneQZ {

// The ceiling as the largest 32-bit float not above the requested level, so that the clip never
// lets a sample above it, and that float back in dB.
struct CeilingLevel {
    double linear = 0.0;
    double db = 0.0;
};
CeilingLevel ceilingToLinear(double ceilingDb);

// One per input sample.
struct EngineFrame {
    double dryLeft = 0.0, dryRight = 0.0;      // input before gain
    double wetLeft = 0.0, wetRight = 0.0;      // what the limiter limits
    double ceilingLin = 0.0, ceilingDb = -1000.0;  // the ceiling when the sample arrived
    double meterLeft = 0.0, meterRight = 0.0;  // input after gain as the meters show it
    double bandGain = 1.0;
};

// Peaks around one input sample; mid and side in the left and right fields in mid/side mode.
struct PeakFrame {
    double sampleLeft = 0.0, sampleRight = 0.0;
    double trueLeft = 0.0, trueRight = 0.0;
    double ceilingLin = 0.0, ceilingDb = -1000.0;
    double sampleMax = 0.0, trueMax = 0.0;
};

struct StereoValue {
    double left = 0.0;
    double right = 0.0;
};

// Up to kCapacity stereo samples through the engine in place, with every sample's meter outputs:
// what measurement(), meterInput(), appliedGain() and unityGainFactor() read after it.
struct EngineBlock {
    static constexpr int32_t kCapacity = kTruePeakBlock;
    int32_t size = 0;
    std::array<double, kCapacity> left{}, right{};
    std::array<double, kCapacity> measuredLeft{}, measuredRight{};
    std::array<StereoValue, kCapacity> meterInput{}, appliedGain{};
    std::array<double, kCapacity> unityFactor{};
};

class LimiterEngine {
public:
    // Samples between a peak frame's input sample and the newest input: the detector's delay plus
    // half the true-peak window.
    static constexpr int32_t kPeakDelay = kPeakDelaySamples;

    LimiterEngine();

    void prepare(double sampleRate);
    void applySettings(const LimiterSettings& s);
    void reset();
    // One sample at a time: the reference the block form is held to.
    void process(double& left, double& right);
    // The same, sample by sample, as process(left, right) on each sample of the block in turn
    // (block.size clamped to 0..kCapacity), with the detectors run over the whole block. While a
    // lookahead or structure change is pending or under way, which may rebuild the signal path
    // at any sample, it steps sample by sample.
    void process(EngineBlock& block);

    // The delay process imposes with the settings in effect.
    int32_t latencySamples() const {
        return lookaheadActive + kPeakDelay + (mbActive ? multibandSection.latencySamples() : 0);
    }
    double ceilingLinear() const { return ceilingLin; }
    double unityGainFactor() const { return unityFactor; }

    // Meter outputs of the last process call. measurement: the limited output before Unity Gain,
    // dither and bypass; meterInput: the input after gain, delayed like the output; appliedGain:
    // the gain applied to the output (mid and side gains in mid/side mode).
    const StereoValue& measurement() const { return measured; }
    const StereoValue& meterInput() const { return meterInputValue; }
    const StereoValue& appliedGain() const { return appliedGainValue; }

    // The multiband section for the meters: whether it is in effect, its band count and crossovers.
    bool multibandActive() const { return mbActive; }
    const MultibandSection& multiband() const { return multibandSection; }
    // Band state for the meter block: the bands in effect while the section is active (0
    // otherwise) and the crossover frequencies in effect, sanitized.
    int32_t activeBandCount() const { return mbActive ? multibandSection.bandCount() : 0; }
    std::array<double, 3> crossoverFrequencies() const { return multibandSection.crossoversInEffect(); }
    // Each band's smallest gain since the last call, which sets them back to 1.
    std::array<double, MultibandSection::kMaxBands> takeBandGainMinima() { return multibandSection.takeBandGainMinima(); }

private:
    enum class TransitionState { Idle, FadeOut, Settle, FadeIn };
    static constexpr int kTpRing = 64;
    static constexpr int kTpWindow = 26;

    // What the gain stages take for one peak frame: the reductions (mid and side in mid/side
    // mode) and, with the release link split, the release-linked ones.
    struct StageInput {
        double left = 0.0, right = 0.0;
        double releaseLeft = 0.0, releaseRight = 0.0;
    };

    void applyKnee();
    void applyMultibandParameters(const LimiterSettings& s, const LimiterStyle& row, double releaseSeconds);
    void configureMultiband();
    bool multibandDiffers() const {
        return mbRequested != mbActive ||
               (mbActive && (bandsRequested != multibandSection.bandCount() ||
                             linearPhaseRequested != multibandSection.linearPhaseMode()));
    }
    void configureBank(int bank);
    void refreshFrameCeilings();
    void clearPeakFrames();
    void clearStages();
    StageInput stageInput(const PeakFrame& p) const;
    void runBank(int bank, const StageInput& in, double& gL, double& gR);
    // The peak frame of a sample from its frame and the largest of the 26 envelope entries around
    // it in each ring in use.
    void buildPeakFrame(int64_t index, double windowLeft, double windowRight, double windowChannel);
    void channelReductions(const PeakFrame& p, double& rL, double& rR) const;
    void linkStereo(const PeakFrame& p, double& rL, double& rR) const;
    void linkWithRelease(const PeakFrame& p, double& aL, double& aR, double& qL, double& qR) const;
    void distributeMidSide(const PeakFrame& p, double& rMid, double& rSide) const;
    void storeEnvelope(int ring, double value);
    // The detector peaks of the newest sample into the envelope rings: left and right, or mid,
    // side and channel.
    void storeEnvelopes(double left, double right);
    void storeEnvelopes(const StereoTruePeaks& s);
    // Input gain on a new input sample: wet, dry, and the meter signal and band gain as they are
    // without the multiband section.
    MultibandSample gainInput(double left, double right);
    EngineFrame frameOf(const MultibandSample& m) const {
        return {m.dryLeft, m.dryRight, m.wetLeft, m.wetRight, ceilingLin, ceilingDb, m.meterLeft, m.meterRight, m.bandGain};
    }
    // Input gain and the multiband section: the frame of a new input sample.
    EngineFrame takeInput(double left, double right);
    // The rest of a sample once its reductions are known: the gains, the output and the meter
    // outputs.
    void outputSample(const StageInput& reductions, double& left, double& right);
    // The same once the gains are known too; `settled` when the output fade, Unity Gain and the
    // bypass have nothing to step and dither is off.
    template <bool settled>
    void applyGains(double gL, double gR, double& left, double& right);
    // The bypass crossfade of an output sample towards the dry input of its frame.
    void bypassOutput(const EngineFrame& f, double& oL, double& oR);
    double tpWindowMax(int ring) const;

    // Changes that cannot apply from one sample to the next (limiter_transitions.cpp; the replay
    // and the crossfade run with the gain path). Style and true peak switch banks with a
    // crossfade; lookahead and structure fade out and back in.
    bool structureDiffers() const { return msRequested != msActive || multibandDiffers(); }
    bool changePending() const { return lookaheadTarget != lookaheadActive || structureDiffers(); }
    void startBankSwitch();
    void replayIntoBank(int bank);
    void crossfadeBanks(const StageInput& in, double& gL, double& gR);
    void runTransition();
    void finishFadeOut();
    void reconfigureStructure();
    void updateReleaseSplit();
    void seedReleaseStages();

    // Sample-rate constants.
    double sampleRate = 48000.0;
    int32_t maxLookahead = 240;
    int32_t tenMs = 480;
    double smoothCoef = 0.0;
    double bypassStep = 0.0;
    int32_t holdoffLength = 4800;
    int32_t fadeLength = 120;
    int32_t switchLength = 960;

    // Settings and derived values.
    LimiterSettings settings;
    bool settingsApplied = false;
    int32_t style = 0;
    bool truePeak = true;
    double ceilingLin = 0.0;
    double ceilingDb = 0.0;
    double styleKneeDb = 0.0;
    double kneeDb = 0.0;
    double kneeStartFactor = 1.0;
    double stereoLink = 1.0;
    double msLink = 0.0;
    double releaseLink = 1.0;
    ReleaseParams release;
    double inputGainTarget = 1.0;
    double inputGain = 1.0;
    double unityTarget = 1.0;
    double unityFactor = 1.0;
    double bypassTarget = 0.0;
    double bypassMix = 0.0;
    bool splitWanted = false;
    bool splitActive = false;
    bool msRequested = false;
    bool msActive = false;
    bool mbRequested = false;
    int32_t bandsRequested = 3;
    bool linearPhaseRequested = false;
    std::array<double, 3> crossoversRequested = {150.0, 2500.0, 8000.0};
    bool mbActive = false;

    // Signal state.
    std::array<TruePeakDetector, 2> peakDetectors;
    // Detector peaks per input sample: left or mid, right or side, channel maximum. Each ring
    // holds every entry twice (at i and i + 64), so the window is contiguous wherever it ends.
    std::array<std::array<double, 2 * kTpRing>, 3> tpEnvelope{};
    uint32_t tpIndex = 0;
    std::array<std::array<GainStage, 2>, 2> stages;              // [bank][channel]
    std::array<std::array<ReleaseLinkStage, 2>, 2> releaseStages;  // [bank][channel]
    int activeBank = 0;
    int32_t switchCounter = -1;  // samples of the bank crossfade done, -1 when none runs
    std::vector<EngineFrame> frames;
    std::vector<PeakFrame> peaks;
    uint64_t frameMask = 0;
    uint64_t peakMask = 0;
    int64_t position = 0;
    int32_t lookaheadActive = 96;
    int32_t lookaheadTarget = 96;
    TransitionState transitionState = TransitionState::Idle;
    int32_t holdoffCounter = 0;
    int32_t fadeCounter = 0;
    int32_t settleCounter = 0;
    double outputGain = 1.0;
    bool running = false;
    bool pendingBankSwitch = false;
    Ditherer ditherer;
    MultibandSection multibandSection;
    // A block's values between its passes: the wet signal, the detector points, per ring the 25
    // envelope entries before the block and the block's own, their window maxima, the reductions
    // and the gains.
    struct BlockScratch {
        std::array<MultibandSample, EngineBlock::kCapacity> input;
        std::array<std::array<double, EngineBlock::kCapacity>, 2> wet;
        std::array<TruePeakPoints, 2> points;
        std::array<std::array<double, kTpWindow - 1 + EngineBlock::kCapacity>, 3> envelopes;
        std::array<std::array<double, EngineBlock::kCapacity>, 3> windowMax;
        std::array<StageInput, EngineBlock::kCapacity> reductions;
        std::array<std::array<double, EngineBlock::kCapacity>, 2> stageReductions;
        std::array<std::array<double, EngineBlock::kCapacity>, 2> gains;
    };
    BlockScratch scratch;

    StereoValue measured;
    StereoValue meterInputValue;
    StereoValue appliedGainValue{1.0, 1.0};
};

}  // namespace BrevaneQZ
