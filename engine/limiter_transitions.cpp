// How the limiter carries out, while audio runs, the changes it cannot apply from one sample to
// the next. A style or true-peak change builds the other bank of gain stages, warms it up on the
// recent peak frames and crossfades the gains over 20 ms (the replay and the crossfade run with the
// gain path, in limiter_engine.cpp). A lookahead or structure change waits for 100 ms without
// another, fades the output out over 2.5 ms, rebuilds, waits in silence while cleared pipelines
// refill and fades back in.

#include "limiter_engine.h"

#include <algorithm>

namespace BrevaneQZ {

void LimiterEngine::startBankSwitch() {
    const int other = 1 - activeBank;
    const auto active = static_cast<size_t>(activeBank), next = static_cast<size_t>(other);
    for (size_t c = 0; c < 2; ++c) {
        stages[next][c].takeEnvelopes(stages[active][c]);
        releaseStages[next][c].takeEnvelope(releaseStages[active][c]);
    }
    configureBank(other);
    replayIntoBank(other);
    switchCounter = 0;
    pendingBankSwitch = false;
}

// One step per sample while a lookahead or structure change is pending or under way. Every such
// change restarts the holdoff, so a moving control starts nothing until it has rested 100 ms.
void LimiterEngine::runTransition() {
    switch (transitionState) {
        case TransitionState::Idle:
            // Only called here with a change pending.
            if (holdoffCounter > 0) {
                --holdoffCounter;
                return;
            }
            transitionState = TransitionState::FadeOut;
            fadeCounter = 0;
            [[fallthrough]];
        case TransitionState::FadeOut: {
            const int32_t n = ++fadeCounter;
            outputGain = 1.0 - smoothstep(std::min(1.0, static_cast<double>(n) / fadeLength));
            if (n >= fadeLength) finishFadeOut();
            return;
        }
        case TransitionState::Settle:
            if (--settleCounter > 0) return;
            transitionState = TransitionState::FadeIn;
            fadeCounter = 0;
            [[fallthrough]];
        case TransitionState::FadeIn: {
            const int32_t n = ++fadeCounter;
            outputGain = smoothstep(std::min(1.0, static_cast<double>(n) / fadeLength));
            if (n >= fadeLength) {
                outputGain = 1.0;
                transitionState = TransitionState::Idle;
            }
            return;
        }
    }
}

// At silence. A lookahead change alone keeps every pipeline filled: the bank is reconfigured for
// the new delay and replayed from the peak frames, and the output fades straight back in.
// Anything else, and a lookahead change while the multiband section is or becomes active (the
// section has its own lookahead), rebuilds and refills first.
void LimiterEngine::finishFadeOut() {
    outputGain = 0.0;
    const bool sectionLookahead = (mbActive || mbRequested) && lookaheadTarget != lookaheadActive;
    if (structureDiffers() || sectionLookahead) {
        reconfigureStructure();
        return;
    }
    lookaheadActive = lookaheadTarget;
    if (switchCounter >= 0) {
        activeBank = 1 - activeBank;
        switchCounter = -1;
    }
    configureBank(activeBank);
    replayIntoBank(activeBank);
    pendingBankSwitch = false;
    transitionState = TransitionState::FadeIn;
    fadeCounter = 0;
}

// The peak frames, the detector envelopes and every stage start empty, and a newly configured
// multiband section starts cleared, so the output stays silent until the newest input has
// travelled the whole path: the section's delay, the lookahead, the 36 samples of the detector
// and its window, and a margin for the gain stages' averages. The frames of the input are kept;
// nothing reads them before they are refilled.
void LimiterEngine::reconfigureStructure() {
    msActive = msRequested;
    lookaheadActive = lookaheadTarget;
    configureMultiband();
    applyKnee();
    switchCounter = -1;
    configureBank(activeBank);
    clearStages();
    for (auto& ring : tpEnvelope) ring.fill(0.0);
    clearPeakFrames();
    pendingBankSwitch = false;
    settleCounter = lookaheadActive + 98 + (mbActive ? multibandSection.latencySamples() : 0);
    transitionState = TransitionState::Settle;
}

// Release linking apart from the stereo link needs its own release stages; when it starts they
// take over the gain stages' state, so the release carries on where it was.
void LimiterEngine::updateReleaseSplit() {
    splitActive = splitWanted && !msActive;
    if (splitActive) seedReleaseStages();
}

void LimiterEngine::seedReleaseStages() {
    for (size_t b = 0; b < 2; ++b)
        for (size_t c = 0; c < 2; ++c) releaseStages[b][c].seedFrom(stages[b][c]);
}

}  // namespace BrevaneQZ
