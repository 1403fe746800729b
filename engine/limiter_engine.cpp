#include "limiter_engine.h"

#include "latency.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace BrevaneQZ {
namespace {

// Integer nearest to x, halves away from zero.
int32_t nearest(double x) { return static_cast<int32_t>(std::llround(x)); }

// +0.05 dB on every detector peak: the 4x estimate can miss a little of the true maximum.
constexpr double kTruePeakMargin = 1.0057730630017383;

}  // namespace

CeilingLevel ceilingToLinear(double ceilingDb) {
    const double c = std::isnan(ceilingDb) ? 0.0 : std::clamp(ceilingDb, -60.0, 0.0);
    const double g = std::pow(10.0, c / 20.0);
    float f = static_cast<float>(g);
    if (static_cast<double>(f) > g) f = std::nextafter(f, 0.0f);
    return {static_cast<double>(f), 20.0 * std::log10(static_cast<double>(f))};
}

LimiterEngine::LimiterEngine() { prepare(48000.0); }

void LimiterEngine::prepare(double rate) {
    sampleRate = sanitizeSampleRate(rate);
    maxLookahead = std::max(1, nearest(sampleRate * 0.005));
    tenMs = nearest(sampleRate * 0.01);
    smoothCoef = std::exp(-1.0 / (sampleRate * 0.01));
    bypassStep = 1.0 / std::max(sampleRate * 0.01, 1.0);
    holdoffLength = std::max(1, nearest(sampleRate * 0.1));
    fadeLength = std::max(1, nearest(sampleRate * 0.0025));
    switchLength = std::max(1, nearest(sampleRate * 0.02));

    const int32_t delayCapacity = maxLookahead + 1;
    const int32_t windowCapacity = std::max(1, tenMs + maxLookahead + 1);
    for (auto& bank : stages)
        for (GainStage& stage : bank) stage.prepare(delayCapacity, windowCapacity, maxLookahead + 1);
    for (auto& bank : releaseStages)
        for (ReleaseLinkStage& stage : bank) stage.prepare(delayCapacity, windowCapacity);

    // A block writes its frames before its first output reads the one lookahead + 36 samples back.
    const uint32_t frameSize = powerOfTwoAtLeast(static_cast<uint64_t>(maxLookahead) + kPeakDelay + EngineBlock::kCapacity);
    const uint32_t peakSize = powerOfTwoAtLeast(static_cast<uint64_t>(tenMs) + 4 * (static_cast<uint64_t>(maxLookahead) + 1) + 64);
    frames.assign(frameSize, EngineFrame{});
    peaks.assign(peakSize, PeakFrame{});
    frameMask = frameSize - 1;
    peakMask = peakSize - 1;

    multibandSection.prepare(sampleRate, maxLookahead);

    settingsApplied = false;
    running = false;
    lookaheadActive = lookaheadTarget = lookaheadSamples(sampleRate, settings.lookaheadMs);
    applySettings(settings);
    reset();
}

void LimiterEngine::applySettings(const LimiterSettings& s) {
    const LimiterStyle& row = limiterStyle(s.style);

    // Gains. A non-finite input gain counts as 0 dB, a finite one stays within the parameter range.
    const double inputDb = std::isfinite(s.inputGainDb) ? clampPlain(kInputGain, s.inputGainDb) : 0.0;
    inputGainTarget = std::fabs(inputDb) < 0.0001 ? 1.0 : std::pow(10.0, inputDb / 20.0);
    unityTarget = s.unityGain ? std::min(1.0, 1.0 / inputGainTarget) : 1.0;

    const CeilingLevel ceiling = ceilingToLinear(s.ceilingDb);
    ceilingLin = ceiling.linear;
    ceilingDb = ceiling.db;

    styleKneeDb = row.kneeDb;
    applyKnee();

    stereoLink = clampPlain(kStereoLink, s.stereoLinkPercent) / 100.0;
    releaseLink = s.linkSplit ? clampPlain(kReleaseLink, s.releaseLinkPercent) / 100.0 : stereoLink;
    splitWanted = s.linkSplit && releaseLink != stereoLink;

    const double t = clampRange(s.releaseMs, 0.1, 10000.0) / 1000.0;
    double a = t * (s.autoRelease ? row.autoReleaseScale : row.releaseScale);
    if (s.truePeak) a = std::max(a, 0.001);
    a = std::max(a, 1e-5);
    release.releaseCoef = std::exp(-1.0 / (a * sampleRate));
    release.autoRelease = s.autoRelease;
    release.slowAttackCoef = std::exp(-1.0 / (std::max(row.slowAttackMs / 1000.0, 1e-5) * sampleRate));
    release.slowReleaseCoef = std::exp(-1.0 / (std::max(t * row.slowReleaseScale, 1e-5) * sampleRate));

    ditherer.setMode(s.dither, s.noiseShaping);

    bypassTarget = s.bypass ? 1.0 : 0.0;
    msLink = clampPlain(kMsLink, s.msLinkPercent) / 100.0;

    applyMultibandParameters(s, row, t);
    crossoversRequested = s.crossoverHz;
    multibandSection.setCrossovers(crossoversRequested);
    const auto bands = static_cast<int32_t>(clampPlain(kBands, s.bands));
    const bool structureChanged =
        s.midSide != msRequested || s.multiband != mbRequested ||
        (s.multiband && (bands != bandsRequested || s.linearPhase != linearPhaseRequested));
    msRequested = s.midSide;
    mbRequested = s.multiband;
    bandsRequested = bands;
    linearPhaseRequested = s.linearPhase;

    const bool reconfigureBanks = !settingsApplied || s.style != settings.style || s.truePeak != settings.truePeak;
    style = styleRowIndex(s.style);
    truePeak = s.truePeak;

    const int32_t la = lookaheadSamples(sampleRate, s.lookaheadMs);
    if (!running) {
        msActive = msRequested;
        lookaheadActive = lookaheadTarget = la;
        switchCounter = -1;
        pendingBankSwitch = false;
        configureMultiband();
        applyKnee();
        configureBank(activeBank);
        refreshFrameCeilings();
        inputGain = inputGainTarget;
        unityFactor = unityTarget;
        bypassMix = bypassTarget;
    } else {
        if (la != lookaheadTarget) {
            lookaheadTarget = la;
            holdoffCounter = holdoffLength;
        }
        if (structureChanged) holdoffCounter = holdoffLength;
        if (reconfigureBanks) pendingBankSwitch = true;
    }

    settings = s;
    settingsApplied = true;
}

// With the multiband section in front, the full-band limiter is a hard-knee final stage.
void LimiterEngine::applyKnee() {
    kneeDb = mbActive ? 0.0 : styleKneeDb;
    kneeStartFactor = kneeDb > 0.0 ? std::pow(10.0, -kneeDb / 20.0) : 1.0;
}

// Release, link and ceiling of the band stages; they apply from the next sample, also while the
// section runs. The band headroom is the style's knee.
void LimiterEngine::applyMultibandParameters(const LimiterSettings& s, const LimiterStyle& row, double releaseSeconds) {
    const double t = releaseSeconds;
    ReleaseParams bandRelease;
    bandRelease.releaseCoef = std::exp(-1.0 / (std::max(t * (s.autoRelease ? 0.5 : 1.0), 0.001) * sampleRate));
    bandRelease.autoRelease = s.autoRelease;
    bandRelease.slowAttackCoef = std::exp(-4.0 / sampleRate);
    bandRelease.slowReleaseCoef = std::exp(-1.0 / (std::max(6.0 * t, 1e-5) * sampleRate));
    multibandSection.setRelease(bandRelease);
    multibandSection.setBandLink(clampPlain(kBandLink, s.bandLinkPercent) / 100.0);
    multibandSection.setCeiling(ceilingLin, ceilingDb, std::max(row.kneeDb, 0.0));
}

// The requested multiband structure takes effect: when on, the section is configured for it with
// the lookahead in effect, which clears it.
void LimiterEngine::configureMultiband() {
    mbActive = mbRequested;
    if (mbActive)
        multibandSection.configure(bandsRequested, crossoversRequested, linearPhaseRequested, lookaheadActive);
}

void LimiterEngine::configureBank(int bank) {
    const LimiterStyle& row = limiterStyle(style);
    const int32_t l1 = lookaheadActive + 1;
    const int32_t w = std::clamp(nearest(l1 * row.attackFraction), 1, l1);
    const int32_t hold = std::clamp(nearest(row.holdMs * 0.001 * sampleRate), 0, tenMs);
    int32_t s1 = w, s2 = 1;
    if (row.smoothingStages >= 2 && w >= 3) {
        s1 = (w + 2) / 2;
        s2 = w - s1 + 1;
    }
    const StageConfig config{l1 - w, w + hold, s1, s2};
    for (GainStage& stage : stages[static_cast<size_t>(bank)]) stage.setConfig(config);
    for (ReleaseLinkStage& stage : releaseStages[static_cast<size_t>(bank)]) stage.setConfig(config);
}

void LimiterEngine::refreshFrameCeilings() {
    for (EngineFrame& f : frames) {
        f.ceilingLin = ceilingLin;
        f.ceilingDb = ceilingDb;
    }
    for (PeakFrame& p : peaks) {
        p.ceilingLin = ceilingLin;
        p.ceilingDb = ceilingDb;
    }
}

void LimiterEngine::clearPeakFrames() {
    PeakFrame cleared;
    cleared.ceilingLin = ceilingLin;
    cleared.ceilingDb = ceilingDb;
    std::fill(peaks.begin(), peaks.end(), cleared);
}

void LimiterEngine::clearStages() {
    for (auto& bank : stages)
        for (GainStage& stage : bank) stage.reset();
    for (auto& bank : releaseStages)
        for (ReleaseLinkStage& stage : bank) stage.reset();
}

void LimiterEngine::reset() {
    std::fill(frames.begin(), frames.end(), EngineFrame{});
    std::fill(peaks.begin(), peaks.end(), PeakFrame{});
    refreshFrameCeilings();

    for (TruePeakDetector& d : peakDetectors) d.reset();
    for (auto& ring : tpEnvelope) ring.fill(0.0);
    tpIndex = 0;

    msActive = msRequested;
    lookaheadActive = lookaheadTarget;
    configureMultiband();
    applyKnee();
    activeBank = 0;
    switchCounter = -1;
    configureBank(0);

    clearStages();

    inputGain = inputGainTarget;
    unityFactor = unityTarget;
    bypassMix = bypassTarget;
    ditherer.reset();

    splitActive = false;
    position = 0;
    running = false;
    pendingBankSwitch = false;
    transitionState = TransitionState::Idle;
    holdoffCounter = 0;
    outputGain = 1.0;
    measured = {};
    meterInputValue = {};
    appliedGainValue = {1.0, 1.0};
}

inline void LimiterEngine::storeEnvelope(int ring, double value) {
    auto& env = tpEnvelope[static_cast<size_t>(ring)];
    env[tpIndex] = value;
    env[tpIndex + kTpRing] = value;
}

// The largest of the 26 newest entries of a ring, taken as a tree of pairwise maxima (exact in any
// order) so that the path from a detector to the gain stays short.
inline double LimiterEngine::tpWindowMax(int ring) const {
    using Double2 = double __attribute__((vector_size(16)));
    auto load = [](const double* p) {
        Double2 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    auto larger = [](Double2 a, Double2 b) { return a > b ? a : b; };
    const double* w = &tpEnvelope[static_cast<size_t>(ring)][tpIndex + kTpRing - (kTpWindow - 1)];
    static_assert(kTpWindow == 26);
    const Double2 a = larger(larger(load(w), load(w + 2)), larger(load(w + 4), load(w + 6)));
    const Double2 b = larger(larger(load(w + 8), load(w + 10)), larger(load(w + 12), load(w + 14)));
    const Double2 c = larger(larger(load(w + 16), load(w + 18)), larger(load(w + 20), load(w + 22)));
    const Double2 m = larger(larger(a, b), larger(c, load(w + 24)));
    return maxOf(m[0], m[1]);
}

inline void LimiterEngine::buildPeakFrame(int64_t index, double windowLeft, double windowRight, double windowChannel) {
    const EngineFrame& f = frames[static_cast<uint64_t>(index) & frameMask];
    PeakFrame& p = peaks[static_cast<uint64_t>(index) & peakMask];
    if (!msActive) {
        p.sampleLeft = std::fabs(f.wetLeft);
        p.sampleRight = std::fabs(f.wetRight);
        p.trueLeft = maxOf(p.sampleLeft, windowLeft);
        p.trueRight = maxOf(p.sampleRight, windowRight);
    } else {
        p.sampleLeft = std::fabs(f.wetLeft + f.wetRight) / 2.0;
        p.sampleRight = std::fabs(f.wetLeft - f.wetRight) / 2.0;
        p.sampleMax = maxOf(std::fabs(f.wetLeft), std::fabs(f.wetRight));
        p.trueLeft = maxOf(p.sampleLeft, windowLeft);
        p.trueRight = maxOf(p.sampleRight, windowRight);
        p.trueMax = maxOf(p.sampleMax, windowChannel);
    }
    p.ceilingLin = f.ceilingLin;
    p.ceilingDb = f.ceilingDb;
}

// Reductions of the two channels, before linking.
inline void LimiterEngine::channelReductions(const PeakFrame& p, double& rL, double& rR) const {
    const double pL = truePeak ? p.trueLeft * kTruePeakMargin : p.sampleLeft;
    const double pR = truePeak ? p.trueRight * kTruePeakMargin : p.sampleRight;
    const double t = kneeStartFactor * p.ceilingLin;
    rL = computeGainReduction(pL, p.ceilingDb, t, kneeDb);
    rR = computeGainReduction(pR, p.ceilingDb, t, kneeDb);
}

namespace {
// Moves both reductions toward the deeper one m by the link amount.
void link(double& a, double& b, double m, double amount) {
    if (amount > 0.0) {
        a += (m - a) * amount;
        b += (m - b) * amount;
    }
}
}  // namespace

inline void LimiterEngine::linkStereo(const PeakFrame& p, double& rL, double& rR) const {
    channelReductions(p, rL, rR);
    link(rL, rR, minOf(rL, rR), stereoLink);
}

void LimiterEngine::linkWithRelease(const PeakFrame& p, double& aL, double& aR, double& qL, double& qR) const {
    channelReductions(p, aL, aR);
    const double m = minOf(aL, aR);
    qL = aL;
    qR = aR;
    link(aL, aR, m, stereoLink);
    link(qL, qR, m, releaseLink);
}

// One reduction for the loudest of mid, side and channel peaks, shared so that the louder
// component takes it first.
void LimiterEngine::distributeMidSide(const PeakFrame& p, double& rMid, double& rSide) const {
    const double a = truePeak ? p.trueLeft * kTruePeakMargin : p.sampleLeft;
    const double b = truePeak ? p.trueRight * kTruePeakMargin : p.sampleRight;
    const double c = truePeak ? p.trueMax * kTruePeakMargin : p.sampleMax;
    const double peak = maxOf(maxOf(a, b), c);
    const double g = computeGainReduction(peak, p.ceilingDb, kneeStartFactor * p.ceilingLin, kneeDb);
    if (g == 0.0 || msLink >= 1.0) {
        rMid = rSide = g;
        return;
    }
    const double t = std::pow(10.0, g / 20.0);
    const double hi = maxOf(a, b);
    const double lo = minOf(a, b);
    double gHi, gLo;
    if (peak - lo <= 1e-12 * peak || (t * peak - lo) * hi < (peak - lo) * lo) {
        // Reducing the louder one alone would push it below the quieter one: reduce both.
        const double x = t * peak / ((peak - lo) / hi + 1.0);
        gHi = x / hi;
        gLo = lo > 0.0 ? minOf(1.0, x / lo) : 1.0;
    } else {
        gHi = (t * peak - lo) / (peak - lo);
        gLo = 1.0;
    }
    gHi = std::clamp(gHi, 1e-12, 1.0);
    double rHi = 20.0 * std::log10(gHi);
    double rLo = gLo < 1.0 ? 20.0 * std::log10(maxOf(gLo, 1e-12)) : 0.0;
    rHi += (g - rHi) * msLink;
    rLo += (g - rLo) * msLink;
    if (a < b) {
        rMid = rLo;
        rSide = rHi;
    } else {
        rMid = rHi;
        rSide = rLo;
    }
}

// The gain path of every sample, shared with the replay and the crossfade. Always inlined: the
// library is position-independent, which would otherwise make these calls.
[[gnu::always_inline]] inline LimiterEngine::StageInput LimiterEngine::stageInput(const PeakFrame& p) const {
    StageInput in;
    if (msActive) {
        distributeMidSide(p, in.left, in.right);
    } else if (splitActive) {
        linkWithRelease(p, in.left, in.right, in.releaseLeft, in.releaseRight);
    } else {
        linkStereo(p, in.left, in.right);
    }
    return in;
}

[[gnu::always_inline]] inline void LimiterEngine::runBank(int b, const StageInput& in, double& gL, double& gR) {
    auto& bank = stages[static_cast<size_t>(b)];
    if (splitActive && !msActive) {
        auto& companions = releaseStages[static_cast<size_t>(b)];
        gL = bank[0].processSplit(in.left, in.releaseLeft, companions[0], release);
        gR = bank[1].processSplit(in.right, in.releaseRight, companions[1], release);
    } else {
        GainStage::processPair(bank[0], in.left, bank[1], in.right, release, gL, gR);
    }
}

// A freshly configured bank has empty delay lines and minimum windows and averages full of 1:
// running the newest peak frames through it fills them as if it had been running all along. Each
// step runs with the gains lifted to 2, so no rise limit applies within the replay; afterwards
// they are put back, so the bank's output rises from the gain it took over.
void LimiterEngine::replayIntoBank(int b) {
    auto& bank = stages[static_cast<size_t>(b)];
    const int64_t next = position - kPeakDelay;  // the frame the coming sample builds
    const int64_t count = std::min<int64_t>(bank[0].memoryLength() + 2, std::max<int64_t>(0, next));
    const double gainLeft = bank[0].currentGain();
    const double gainRight = bank[1].currentGain();
    double gL, gR;
    for (int64_t i = next - count; i < next; ++i) {
        bank[0].setGain(2.0);
        bank[1].setGain(2.0);
        runBank(b, stageInput(peaks[static_cast<uint64_t>(i) & peakMask]), gL, gR);
    }
    bank[0].setGain(gainLeft);
    bank[1].setGain(gainRight);
}

// Both banks take the same reductions; the gains move from the active bank's to the other's.
void LimiterEngine::crossfadeBanks(const StageInput& in, double& gL, double& gR) {
    const int other = 1 - activeBank;
    double oL, oR;
    runBank(other, in, oL, oR);
    const int32_t n = ++switchCounter;
    const double x = static_cast<double>(n) / switchLength;
    const double w = x < 1.0 ? smoothstep(x) : 1.0;
    gL += (oL - gL) * w;
    gR += (oR - gR) * w;
    if (n >= switchLength) {
        activeBank = other;
        switchCounter = -1;
    }
}

inline void LimiterEngine::storeEnvelopes(double left, double right) {
    tpIndex = (tpIndex + 1) & (kTpRing - 1);
    storeEnvelope(0, left);
    storeEnvelope(1, right);
}

inline void LimiterEngine::storeEnvelopes(const StereoTruePeaks& s) {
    tpIndex = (tpIndex + 1) & (kTpRing - 1);
    storeEnvelope(0, s.mid);
    storeEnvelope(1, s.side);
    storeEnvelope(2, s.channel);
}

[[gnu::always_inline]] inline MultibandSample LimiterEngine::gainInput(double left, double right) {
    const double inL = std::isfinite(left) ? left : 0.0;
    const double inR = std::isfinite(right) ? right : 0.0;
    if (inputGain != inputGainTarget) {
        const double d = (inputGain - inputGainTarget) * smoothCoef;
        inputGain = std::fabs(d) < 1e-9 * inputGainTarget ? inputGainTarget : inputGainTarget + d;
    }
    const double wetL = inL * inputGain;
    const double wetR = inR * inputGain;
    return {wetL, wetR, inL, inR, wetL, wetR, 1.0};
}

inline EngineFrame LimiterEngine::takeInput(double left, double right) {
    MultibandSample m = gainInput(left, right);
    if (mbActive) multibandSection.process(m);
    return frameOf(m);
}

void LimiterEngine::process(double& left, double& right) {
    if (pendingBankSwitch && switchCounter < 0) startBankSwitch();
    if (transitionState != TransitionState::Idle || changePending()) runTransition();
    running = true;
    if ((splitWanted && !msActive) != splitActive) updateReleaseSplit();

    const EngineFrame in = takeInput(left, right);
    frames[static_cast<uint64_t>(position) & frameMask] = in;
    peakDetectors[0].process(in.wetLeft);
    peakDetectors[1].process(in.wetRight);
    const int64_t peakIndex = position - kPeakDelay;
    if (!msActive) {
        storeEnvelopes(peakDetectors[0].truePeak(), peakDetectors[1].truePeak());
        buildPeakFrame(peakIndex, tpWindowMax(0), tpWindowMax(1), 0.0);
    } else {
        storeEnvelopes(stereoTruePeaks(peakDetectors[0], peakDetectors[1]));
        buildPeakFrame(peakIndex, tpWindowMax(0), tpWindowMax(1), tpWindowMax(2));
    }
    outputSample(stageInput(peaks[static_cast<uint64_t>(peakIndex) & peakMask]), left, right);
}

namespace {
// The largest of each run of 26 consecutive values of line[0 .. n + 24] into out[0 .. n - 1]: the
// maxima of runs of 2, 4 and 8 over the whole line, then each run as 8 + 8 + 8 + 2 (exact, as a
// maximum is). No pass depends on its own results, so each runs across vector lanes.
template <int32_t capacity>
void windowMaxima(const double* line, int32_t n, double* out) {
    double m2[capacity + 24], m4[capacity + 20], m8[capacity + 16];
    for (int32_t i = 0; i < n + 24; ++i) m2[i] = maxOf(line[i], line[i + 1]);
    for (int32_t i = 0; i < n + 20; ++i) m4[i] = maxOf(m2[i], m2[i + 2]);
    for (int32_t i = 0; i < n + 16; ++i) m8[i] = maxOf(m4[i], m4[i + 4]);
    for (int32_t i = 0; i < n; ++i) out[i] = maxOf(maxOf(m8[i], m8[i + 8]), maxOf(m8[i + 16], m2[i + 24]));
}
}  // namespace

// The input gain, the multiband section and the frames need nothing from the gain path, so they
// run first over the whole block, then the detectors, the envelope windows and the reductions
// over it, then the gain stages and the output sample by sample. A bank switch and the release
// split start at the sample they would start at, as both only touch the gain stages (the
// replay reads only peak frames from before it).
void LimiterEngine::process(EngineBlock& block) {
    const int32_t n = std::clamp(block.size, 0, EngineBlock::kCapacity);
    const auto count = static_cast<size_t>(n);
    auto keepMeters = [&](size_t i) {
        block.measuredLeft[i] = measured.left;
        block.measuredRight[i] = measured.right;
        block.meterInput[i] = meterInputValue;
        block.appliedGain[i] = appliedGainValue;
        block.unityFactor[i] = unityFactor;
    };
    if (transitionState != TransitionState::Idle || changePending()) {
        for (size_t i = 0; i < count; ++i) {
            process(block.left[i], block.right[i]);
            keepMeters(i);
        }
        return;
    }
    running = true;
    const int64_t first = position;
    auto keepFrame = [&](size_t i, const MultibandSample& m) {
        frames[static_cast<uint64_t>(first + static_cast<int64_t>(i)) & frameMask] = frameOf(m);
        scratch.wet[0][i] = m.wetLeft;
        scratch.wet[1][i] = m.wetRight;
    };
    if (!mbActive) {
        for (size_t i = 0; i < count; ++i) keepFrame(i, gainInput(block.left[i], block.right[i]));
    } else {
        for (size_t i = 0; i < count; ++i) scratch.input[i] = gainInput(block.left[i], block.right[i]);
        // The section's blocks may be shorter than the engine's; its block form is its sample form.
        for (int32_t at = 0; at < n; at += MultibandSection::kBlock)
            multibandSection.process(scratch.input.data() + at, std::min(n - at, MultibandSection::kBlock));
        for (size_t i = 0; i < count; ++i) keepFrame(i, scratch.input[i]);
    }
    peakDetectors[0].processBlock(scratch.wet[0].data(), n, scratch.points[0]);
    peakDetectors[1].processBlock(scratch.wet[1].data(), n, scratch.points[1]);

    const int rings = msActive ? 3 : 2;
    static_assert(kTpWindow == 26);
    constexpr size_t before = kTpWindow - 1;
    for (int r = 0; r < rings; ++r)
        std::memcpy(scratch.envelopes[static_cast<size_t>(r)].data(),
                    &tpEnvelope[static_cast<size_t>(r)][tpIndex + kTpRing + 1 - before], before * sizeof(double));
    const TruePeakPoints& pL = scratch.points[0];
    const TruePeakPoints& pR = scratch.points[1];
    if (!msActive) {
        std::memcpy(&scratch.envelopes[0][before], pL.truePeaks.data(), count * sizeof(double));
        std::memcpy(&scratch.envelopes[1][before], pR.truePeaks.data(), count * sizeof(double));
    } else {
        for (size_t i = 0; i < count; ++i) {
            const StereoTruePeaks s = stereoTruePeaks(pL, pR, static_cast<int>(i));
            scratch.envelopes[0][before + i] = s.mid;
            scratch.envelopes[1][before + i] = s.side;
            scratch.envelopes[2][before + i] = s.channel;
        }
    }
    // The rings as the steps of the samples would leave them: only the newest kTpRing entries
    // remain.
    const size_t kept = std::min<size_t>(count, kTpRing);
    tpIndex = (tpIndex + static_cast<uint32_t>(count - kept)) & (kTpRing - 1);
    for (size_t i = count - kept; i < count; ++i) {
        tpIndex = (tpIndex + 1) & (kTpRing - 1);
        for (int r = 0; r < rings; ++r) storeEnvelope(r, scratch.envelopes[static_cast<size_t>(r)][before + i]);
    }
    for (int r = 0; r < rings; ++r)
        windowMaxima<EngineBlock::kCapacity>(scratch.envelopes[static_cast<size_t>(r)].data(), n,
                                                       scratch.windowMax[static_cast<size_t>(r)].data());

    if (pendingBankSwitch && switchCounter < 0) startBankSwitch();
    if ((splitWanted && !msActive) != splitActive) updateReleaseSplit();
    // No crossfade to run and no bank switch to start within the block: the gain stages over the
    // whole block.
    static_assert(EngineBlock::kCapacity <= GainStage::kBlock);
    const bool blockGains = switchCounter < 0 && !(splitActive && !msActive);
    auto& rs = scratch.stageReductions;
    for (size_t i = 0; i < count; ++i) {
        const int64_t peakIndex = first + static_cast<int64_t>(i) - kPeakDelay;
        buildPeakFrame(peakIndex, scratch.windowMax[0][i], scratch.windowMax[1][i], msActive ? scratch.windowMax[2][i] : 0.0);
        const StageInput in = stageInput(peaks[static_cast<uint64_t>(peakIndex) & peakMask]);
        if (blockGains) {
            rs[0][i] = in.left;
            rs[1][i] = in.right;
        } else {
            scratch.reductions[i] = in;
        }
    }
    if (blockGains) {
        auto& bank = stages[static_cast<size_t>(activeBank)];
        auto& gains = scratch.gains;
        GainStage::processPairBlock(bank[0], rs[0].data(), bank[1], rs[1].data(), n, release, gains[0].data(),
                                    gains[1].data());
        // Output fades, Unity Gain and bypass at rest and no dither: nothing of theirs to step.
        const bool settled = outputGain == 1.0 && unityFactor == unityTarget && bypassMix == 0.0 &&
                             bypassTarget == 0.0 && !(ditherer.scale() > 0.0);
        for (size_t i = 0; i < count; ++i) {
            if (settled)
                applyGains<true>(gains[0][i], gains[1][i], block.left[i], block.right[i]);
            else
                applyGains<false>(gains[0][i], gains[1][i], block.left[i], block.right[i]);
            keepMeters(i);
        }
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        if (pendingBankSwitch && switchCounter < 0) startBankSwitch();
        outputSample(scratch.reductions[i], block.left[i], block.right[i]);
        keepMeters(i);
    }
}

[[gnu::always_inline]] inline void LimiterEngine::outputSample(const StageInput& reductions, double& left, double& right) {
    double gL, gR;
    runBank(activeBank, reductions, gL, gR);
    if (switchCounter >= 0) crossfadeBanks(reductions, gL, gR);
    applyGains<false>(gL, gR, left, right);
}

template <bool settled>
[[gnu::always_inline]] inline void LimiterEngine::applyGains(double gL, double gR, double& left, double& right) {
    const int64_t outIndex = position - lookaheadActive - kPeakDelay;
    const EngineFrame& f = frames[static_cast<uint64_t>(outIndex) & frameMask];
    const double c = peaks[static_cast<uint64_t>(outIndex) & peakMask].ceilingLin;
    double oL, oR;
    if (!msActive) {
        oL = gL * f.wetLeft;
        oR = gR * f.wetRight;
    } else {
        const double mid = (f.wetLeft + f.wetRight) / 2.0 * gL;
        const double side = (f.wetLeft - f.wetRight) / 2.0 * gR;
        oL = mid + side;
        oR = mid - side;
    }
    oL = std::clamp(oL, -c, c);
    oR = std::clamp(oR, -c, c);
    if (!settled && outputGain != 1.0) {
        oL *= outputGain;
        oR *= outputGain;
    }

    meterInputValue = {f.meterLeft, f.meterRight};
    measured = {oL, oR};
    appliedGainValue = {gL * f.bandGain, gR * f.bandGain};

    if (!settled && unityFactor != unityTarget) {
        const double d = (unityFactor - unityTarget) * smoothCoef;
        unityFactor = std::fabs(d) < 1e-9 ? unityTarget : unityTarget + d;
    }
    if (unityFactor != 1.0) {
        oL *= unityFactor;
        oR *= unityFactor;
    }

    if constexpr (!settled) {
        if (ditherer.scale() > 0.0) {
            oL = ditherer.process(oL, 0, c);
            oR = ditherer.process(oR, 1, c);
        }
        bypassOutput(f, oL, oR);
    }

    left = oL;
    right = oR;
    ++position;
}

inline void LimiterEngine::bypassOutput(const EngineFrame& f, double& oL, double& oR) {
    if (bypassMix != bypassTarget) {
        bypassMix += bypassMix < bypassTarget ? bypassStep : -bypassStep;
        if (std::fabs(bypassMix - bypassTarget) <= bypassStep / 2.0) bypassMix = bypassTarget;
    }
    if (bypassMix == 1.0) {
        oL = f.dryLeft;
        oR = f.dryRight;
    } else if (bypassMix != 0.0) {
        const double w = smoothstep(bypassMix);
        oL += (f.dryLeft - oL) * w;
        oR += (f.dryRight - oR) * w;
    }
}

}  // namespace BrevaneQZ
