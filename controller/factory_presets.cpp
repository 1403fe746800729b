#include "factory_presets.h"

#include <iterator>

namespace BrevaneQZ {

namespace {

void cdFinal(LimiterSettings& s) {
    s.dither = 2;  // 16-bit
    s.noiseShaping = true;
}

void drumBus(LimiterSettings& s) {
    s.stereoLinkPercent = 50.0;
    s.autoRelease = false;
}

// What each preset changes from the default settings; everything else keeps its default.
struct Row {
    const char* category;
    const char* name;
    int32_t style;  // 0 Transparent, 1 Punchy, 2 Aggressive, 3 Safe
    double ceilingDb;
    double inputGainDb;
    double releaseMs;
    double lookaheadMs;
    bool truePeak;
    void (*otherChanges)(LimiterSettings&) = nullptr;
};

const Row kRows[] = {
    {"Streaming", "Spotify -14 LUFS", 0, -1.0, 4.0, 120.0, 2.0, true},
    {"Streaming", "Apple Music -16 LUFS", 0, -1.0, 2.5, 150.0, 2.5, true},
    {"Broadcast", "EBU R128 -23 Safe", 3, -1.0, 0.0, 200.0, 3.0, true},
    {"Broadcast", "Podcast Voice -16", 3, -1.0, 6.0, 80.0, 2.0, true},
    {"Mastering", "Loud and Punchy", 1, -0.3, 6.0, 60.0, 1.5, true},
    {"Mastering", "Aggressive Loud", 2, -0.3, 9.0, 40.0, 1.0, true},
    {"Mastering", "CD 16-bit Final", 0, -0.3, 3.0, 120.0, 2.0, true, cdFinal},
    {"Mixing", "Bus Peak Catcher", 0, -3.0, 0.0, 50.0, 1.0, false},
    {"Mixing", "Drum Bus Smash", 2, -6.0, 8.0, 30.0, 1.0, false, drumBus},
    {"Utility", "Safety Brickwall", 3, -0.1, 0.0, 100.0, 2.0, false},
};

}  // namespace

std::vector<FactoryPreset> factoryPresets() {
    std::vector<FactoryPreset> presets;
    presets.reserve(std::size(kRows));
    for (const Row& row : kRows) {
        FactoryPreset& p = presets.emplace_back(FactoryPreset{row.category, row.name, {}});
        p.settings.style = row.style;
        p.settings.ceilingDb = row.ceilingDb;
        p.settings.inputGainDb = row.inputGainDb;
        p.settings.releaseMs = row.releaseMs;
        p.settings.lookaheadMs = row.lookaheadMs;
        p.settings.truePeak = row.truePeak;
        if (row.otherChanges) row.otherChanges(p.settings);
    }
    return presets;
}

double presetNormalizedValue(uint32_t id, const LimiterSettings& s) {
    switch (id) {
        case kBypass: return toggleToNormalized(s.bypass);
        case kInputGain: return inputGainToNormalized(s.inputGainDb);
        case kCeiling: return ceilingToNormalized(s.ceilingDb);
        case kRelease: return releaseToNormalized(s.releaseMs);
        case kAutoRelease: return toggleToNormalized(s.autoRelease);
        case kLookahead: return lookaheadToNormalized(s.lookaheadMs);
        case kStereoLink: return percentToNormalized(s.stereoLinkPercent);
        case kStyle: return styleToNormalized(s.style);
        case kTruePeak: return toggleToNormalized(s.truePeak);
        case kDither: return ditherToNormalized(s.dither);
        case kNoiseShaping: return toggleToNormalized(s.noiseShaping);
        case kUnityGain: return toggleToNormalized(s.unityGain);
        case kMidSide: return toggleToNormalized(s.midSide);
        case kMsLink: return percentToNormalized(s.msLinkPercent);
        case kMultiband: return toggleToNormalized(s.multiband);
        case kBands: return bandsToNormalized(s.bands);
        case kCrossover1: return crossoverToNormalized(s.crossoverHz[0]);
        case kCrossover2: return crossoverToNormalized(s.crossoverHz[1]);
        case kCrossover3: return crossoverToNormalized(s.crossoverHz[2]);
        case kCrossoverPhase: return toggleToNormalized(s.linearPhase);
        case kBandLink: return percentToNormalized(s.bandLinkPercent);
        case kLinkSplit: return toggleToNormalized(s.linkSplit);
        // Without the split, the release follows the stereo link.
        case kReleaseLink:
            return percentToNormalized(s.linkSplit ? s.releaseLinkPercent : s.stereoLinkPercent);
        default: return 0.0;
    }
}

std::string factoryPresetText(const FactoryPreset& preset) {
    return formatPresetText(
        collectPresetValues([&](ParamId id) { return presetNormalizedValue(id, preset.settings); }));
}

}  // namespace BrevaneQZ
