#include "settings_summary.h"

#include "report_document.h"

#include <array>
#include <string>

namespace BrevaneQZ {

namespace {

constexpr std::array<const char*, 4> kStyleNames = {"Transparent", "Punchy", "Aggressive", "Safe"};
constexpr std::array<const char*, 3> kDitherNames = {"Off", "24-bit", "16-bit"};

std::string percentText(double normalized) { return formatFixed(percentToPlain(normalized), 0) + " %"; }

std::string stereoText(const std::function<double(ParamId)>& n) {
    if (toggleFromNormalized(n(kMidSide))) return "Mid/Side, M/S Link " + percentText(n(kMsLink));
    if (toggleFromNormalized(n(kLinkSplit)))
        return "L/R, Transient Link " + percentText(n(kStereoLink)) + ", Release Link " +
               percentText(n(kReleaseLink));
    return "L/R, Link " + percentText(n(kStereoLink));
}

std::string multibandText(const std::function<double(ParamId)>& n) {
    if (!toggleFromNormalized(n(kMultiband))) return "off";
    const int bands = bandsFromNormalized(n(kBands));
    std::string frequencies;
    const ParamId crossovers[] = {kCrossover1, kCrossover2, kCrossover3};
    for (int i = 0; i < bands - 1; ++i) {
        if (i > 0) frequencies += " / ";
        frequencies += formatFixed(crossoverToPlain(n(crossovers[i])), 0);
    }
    const char* phase = crossoverPhaseFromNormalized(n(kCrossoverPhase)) >= 1 ? "linear phase" : "zero latency";
    return std::to_string(bands) + " bands at " + frequencies + " Hz, " + phase + ", Band Link " +
           percentText(n(kBandLink));
}

std::string ditherText(const std::function<double(ParamId)>& n) {
    const int mode = ditherFromNormalized(n(kDither));
    std::string text = kDitherNames[static_cast<size_t>(mode)];
    if (mode != 0 && toggleFromNormalized(n(kNoiseShaping))) text += ", noise shaping";
    return text;
}

}  // namespace

std::vector<ReportSetting> describeLimiterSettings(const std::function<double(ParamId)>& n) {
    const bool truePeak = toggleFromNormalized(n(kTruePeak));
    return {
        {"Input Gain", formatFixed(inputGainToPlain(n(kInputGain)), 1, true) + " dB"},
        {"Ceiling", formatFixed(ceilingToPlain(n(kCeiling)), 2) +
                        (truePeak ? " dBTP (True Peak on)" : " dB (True Peak off)")},
        {"Style", kStyleNames[static_cast<size_t>(styleFromNormalized(n(kStyle)))]},
        {"Release", formatFixed(releaseToPlain(n(kRelease)), 1) + " ms" +
                        (toggleFromNormalized(n(kAutoRelease)) ? " (Auto)" : "")},
        {"Lookahead", formatFixed(lookaheadToPlain(n(kLookahead)), 2) + " ms"},
        {"Stereo", stereoText(n)},
        {"Multiband", multibandText(n)},
        {"Dither", ditherText(n)},
        {"Unity Gain monitoring", toggleFromNormalized(n(kUnityGain)) ? "on (not part of the measurement)" : "off"},
    };
}

}  // namespace BrevaneQZ
