#include "parameter_table.h"

#include "engine/parameters.h"

#include "pluginterfaces/base/ustring.h"

#include <functional>
#include <initializer_list>
#include <utility>

namespace BrevaneQZ {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

using Mapping = std::function<double(double)>;

// A range parameter whose normalized <-> plain conversion is one of the plug-in's own mappings,
// so that display, typed input and the host's conversions all agree with the processor.
class MappedRangeParameter : public RangeParameter {
public:
    MappedRangeParameter(const TChar* title, ParamID id, const TChar* units, ParamValue minPlain,
                         ParamValue maxPlain, ParamValue defaultPlain, int32 decimals, Mapping toPlainFn,
                         Mapping toNormalizedFn)
        : RangeParameter(title, id, units, minPlain, maxPlain, defaultPlain, 0,
                         ParameterInfo::kCanAutomate),
          toPlainFn(std::move(toPlainFn)),
          toNormalizedFn(std::move(toNormalizedFn)) {
        // The base constructor could only use its own linear conversion.
        info.defaultNormalizedValue = valueNormalized = this->toNormalizedFn(defaultPlain);
        setPrecision(decimals);
    }

    ParamValue toPlain(ParamValue normalized) const override { return toPlainFn(normalized); }
    ParamValue toNormalized(ParamValue plain) const override { return toNormalizedFn(plain); }
    // The framework's text, but never a negative zero: a value a rounding error below zero (0 dB
    // stored as a normalized value of nine digits) would read "-0.0".
    void toString(ParamValue normalized, String128 string) const override {
        RangeParameter::toString(normalized, string);
        if (string[0] != '-') return;
        for (const TChar* c = string + 1; *c; ++c)
            if (*c >= '1' && *c <= '9') return;
        for (TChar* c = string; *c; ++c) c[0] = c[1];
    }

    OBJ_METHODS(MappedRangeParameter, RangeParameter)

private:
    Mapping toPlainFn;
    Mapping toNormalizedFn;
};

// Each add reads its parameter's range, mapping and default from the engine's table, so the
// controller's parameters are the processor's.
void addList(ParameterContainer& parameters, const TChar* title, ParamId id,
             std::initializer_list<const TChar*> items) {
    const ParamValue defaultNormalized = paramDefault(id).normalized;
    auto* list = new StringListParameter(title, id, nullptr,
                                         ParameterInfo::kCanAutomate | ParameterInfo::kIsList);
    for (const TChar* item : items) list->appendString(item);
    parameters.addParameter(list);
    list->getInfo().defaultNormalizedValue = defaultNormalized;
    list->setNormalized(defaultNormalized);
}

void addMapped(ParameterContainer& parameters, const TChar* title, const TChar* units, ParamId id, int32 decimals) {
    const ParamRow& row = paramRow(id);
    parameters.addParameter(new MappedRangeParameter(
        title, id, units, row.min, row.max, row.defaultPlain, decimals,
        [&row](double x) { return BrevaneQZ::toPlain(row, x); },
        [&row](double v) { return BrevaneQZ::toNormalized(row, v); }));
}

// A one-step switch that reads "On" from 0.5 up, where the processor switches it on; the
// framework's own text turns on only above 0.5.
class ToggleParameter : public Parameter {
public:
    ToggleParameter(const TChar* title, ParamID id, ParamValue defaultNormalized, int32 flags)
        : Parameter(title, id, nullptr, defaultNormalized, 1, flags) {}

    void toString(ParamValue normalized, String128 string) const override {
        UString(string, str16BufferSize(String128)).assign(toggleFromNormalized(normalized) ? STR16("On") : STR16("Off"));
    }

    OBJ_METHODS(ToggleParameter, Parameter)
};

void addToggle(ParameterContainer& parameters, const TChar* title, ParamId id, int32 extraFlags = 0) {
    parameters.addParameter(
        new ToggleParameter(title, id, paramDefault(id).normalized, ParameterInfo::kCanAutomate | extraFlags));
}

}  // namespace

void registerParameters(ParameterContainer& p) {
    addMapped(p, STR16("Input Gain"), STR16("dB"), kInputGain, 1);
    addMapped(p, STR16("Ceiling"), STR16("dB"), kCeiling, 2);
    addMapped(p, STR16("Release"), STR16("ms"), kRelease, 1);
    addToggle(p, STR16("Auto Release"), kAutoRelease);
    addMapped(p, STR16("Lookahead"), STR16("ms"), kLookahead, 2);
    addMapped(p, STR16("Stereo Link"), STR16("%"), kStereoLink, 0);
    addList(p, STR16("Style"), kStyle,
            {STR16("Transparent"), STR16("Punchy"), STR16("Aggressive"), STR16("Safe")});
    addToggle(p, STR16("True Peak"), kTruePeak);
    addList(p, STR16("Dither"), kDither, {STR16("Off"), STR16("24-bit"), STR16("16-bit")});
    addToggle(p, STR16("Noise Shaping"), kNoiseShaping);
    addToggle(p, STR16("Unity Gain"), kUnityGain);
    addToggle(p, STR16("Bypass"), kBypass, ParameterInfo::kIsBypass);
    addToggle(p, STR16("Mid/Side"), kMidSide);
    addMapped(p, STR16("M/S Link"), STR16("%"), kMsLink, 0);
    addToggle(p, STR16("Multiband"), kMultiband);
    addList(p, STR16("Bands"), kBands, {STR16("2"), STR16("3"), STR16("4")});
    addMapped(p, STR16("Crossover 1"), STR16("Hz"), kCrossover1, 0);
    addMapped(p, STR16("Crossover 2"), STR16("Hz"), kCrossover2, 0);
    addMapped(p, STR16("Crossover 3"), STR16("Hz"), kCrossover3, 0);
    addList(p, STR16("Crossover Phase"), kCrossoverPhase, {STR16("Zero latency"), STR16("Linear phase")});
    addMapped(p, STR16("Band Link"), STR16("%"), kBandLink, 0);
    addToggle(p, STR16("Link Split"), kLinkSplit);
    addMapped(p, STR16("Release Link"), STR16("%"), kReleaseLink, 0);
}

}  // namespace BrevaneQZ
