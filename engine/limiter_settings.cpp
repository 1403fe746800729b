#include "limiter_settings.h"

namespace BrevaneQZ {

LimiterSettings settingsFromParameters(const ParamValues& values) {
    auto v = [&](ParamId id) { return clampUnit(static_cast<double>(getParameterValue(values, id))); };
    // Switches compare the stored 32-bit value; not a number is off.
    auto on = [&](ParamId id) { return getParameterValue(values, id) >= 0.5f; };

    LimiterSettings s;
    s.inputGainDb = inputGainToPlain(v(kInputGain));
    s.ceilingDb = ceilingToPlain(v(kCeiling));
    s.releaseMs = releaseToPlain(v(kRelease));
    s.autoRelease = on(kAutoRelease);
    s.lookaheadMs = lookaheadToPlain(v(kLookahead));
    s.stereoLinkPercent = percentToPlain(v(kStereoLink));
    s.style = styleFromNormalized(v(kStyle));
    s.truePeak = on(kTruePeak);
    s.dither = ditherFromNormalized(v(kDither));
    s.noiseShaping = on(kNoiseShaping);
    s.unityGain = on(kUnityGain);
    s.bypass = on(kBypass);
    s.midSide = on(kMidSide);
    s.msLinkPercent = percentToPlain(v(kMsLink));
    s.multiband = on(kMultiband);
    s.bands = bandsFromNormalized(v(kBands));
    s.crossoverHz = {crossoverToPlain(v(kCrossover1)), crossoverToPlain(v(kCrossover2)),
                     crossoverToPlain(v(kCrossover3))};
    s.linearPhase = crossoverPhaseFromNormalized(v(kCrossoverPhase)) == 1;
    s.bandLinkPercent = percentToPlain(v(kBandLink));
    s.linkSplit = on(kLinkSplit);
    s.releaseLinkPercent = percentToPlain(v(kReleaseLink));
    return s;
}

}  // namespace BrevaneQZ
