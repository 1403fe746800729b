#include "controller_state_chunk.h"

#include "engine/byte_io.h"

#include <algorithm>
#include <cmath>

namespace BrevaneQZ {

namespace {

// mode, scale percent, width, height
constexpr size_t kSizeFieldBytes = 16;
constexpr size_t kPresetEntryBytes = 12;
constexpr size_t kTargetValueBytes = 16;

constexpr int32_t kSizeVersion = 2, kPresetVersion = 3, kTargetVersion = 4, kCodecVersion = 5;

void appendI32(std::vector<uint8_t>& out, int32_t v) { appendU32(out, static_cast<uint32_t>(v)); }

void appendBytes(std::vector<uint8_t>& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

void appendSizeBlock(std::vector<uint8_t>& out, int32_t version, const UiSize& size) {
    const UiSize s = sanitizeUiSize(size);
    appendU32(out, kControllerStateMagic);
    appendI32(out, version);
    appendI32(out, s.mode);
    appendI32(out, static_cast<int32_t>(std::lround(s.scale * 100.0)));
    appendI32(out, s.width);
    appendI32(out, s.height);
}

// An empty record writes the two zero words that stand for no preset.
void appendPresetBlock(std::vector<uint8_t>& out, const LoadedPreset& preset) {
    appendU32(out, static_cast<uint32_t>(preset.name.size()));
    appendBytes(out, preset.name);
    const size_t count = std::min<size_t>(preset.values.size(), kMaxPresetEntries);
    appendU32(out, static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) {
        appendU32(out, static_cast<uint32_t>(preset.values[i].id));
        appendDouble(out, preset.values[i].value);
    }
}

void appendTargetBlock(std::vector<uint8_t>& out, const LoudnessTarget& target) {
    appendU32(out, static_cast<uint32_t>(target.id.size()));
    appendBytes(out, target.id);
    appendDouble(out, target.customLufs);
    appendDouble(out, target.customTruePeakDb);
}

void appendCodecBlock(std::vector<uint8_t>& out, const CodecPreviewSettings& settings) {
    appendU32(out, settings.on ? 1 : 0);
    appendU32(out, static_cast<uint32_t>(settings.target));
}

bool readI32(ByteReader& in, int32_t& out) {
    uint32_t bits;
    if (!in.readU32(bits)) return false;
    out = static_cast<int32_t>(bits);
    return true;
}

// Reads the magic and the version: true when the magic matches and the version is at least
// minVersion.
bool readHeader(ByteReader& in, int32_t minVersion) {
    uint32_t magic;
    int32_t version;
    return in.readU32(magic) && magic == kControllerStateMagic && readI32(in, version) && version >= minVersion;
}

// Steps over the header and the size block, then checks the preset block's lengths (a name of
// 0..1024 bytes, at most 4096 entries, all within the bytes) and steps over it too.
bool skipToTargetBlock(ByteReader& in, int32_t minVersion) {
    uint32_t nameLength, count;
    return readHeader(in, minVersion) && in.skip(kSizeFieldBytes) && in.readU32(nameLength) &&
           nameLength <= kMaxPresetNameBytes && in.skip(nameLength) && in.readU32(count) &&
           count <= kMaxPresetEntries && in.skip(size_t{count} * kPresetEntryBytes);
}

// Untouched on failure: the editor then keeps the size it has.
bool parseSizeBlock(std::span<const uint8_t> bytes, UiSize& out) {
    ByteReader in(bytes);
    uint32_t mode;
    int32_t percent, width, height;
    if (!readHeader(in, kSizeVersion) || !in.readU32(mode) || !readI32(in, percent) || !readI32(in, width) ||
        !readI32(in, height))
        return false;
    if (mode > 1 || percent <= 0 || width <= 0 || height <= 0) return false;
    out = sanitizeUiSize({static_cast<int32_t>(mode), percent * 0.01, width, height});
    return true;
}

bool parsePresetBlock(std::span<const uint8_t> bytes, LoadedPreset& out) {
    out = {};
    ByteReader in(bytes);
    uint32_t nameLength, count;
    std::span<const uint8_t> name;
    if (!readHeader(in, kPresetVersion) || !in.skip(kSizeFieldBytes) || !in.readU32(nameLength) ||
        nameLength < 1 || nameLength > kMaxPresetNameBytes || !in.readBytes(nameLength, name) ||
        !in.readU32(count) || count > kMaxPresetEntries || in.remaining() < size_t{count} * kPresetEntryBytes)
        return false;

    LoadedPreset preset;
    preset.name.assign(name.begin(), name.end());
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id = 0;
        double value = 0.0;
        in.readU32(id);  // both fit: checked above
        in.readDouble(value);
        // Only what a preset may hold: the preset parameters, with values that are numbers.
        if (isPresetParamId(id) && std::isfinite(value))
            preset.values.push_back({static_cast<int32_t>(id), std::clamp(value, 0.0, 1.0)});
    }
    out = std::move(preset);
    return true;
}

bool parseTargetBlock(std::span<const uint8_t> bytes, LoudnessTarget& out) {
    out = {};
    ByteReader in(bytes);
    uint32_t idLength;
    std::span<const uint8_t> id;
    LoudnessTarget target;
    if (!skipToTargetBlock(in, kTargetVersion) || !in.readU32(idLength) || idLength > kMaxTargetIdBytes ||
        !in.readBytes(idLength, id) || !in.readDouble(target.customLufs) || !in.readDouble(target.customTruePeakDb))
        return false;
    target.id.assign(id.begin(), id.end());
    if (!isValidTargetId(target.id)) return false;  // also refuses the empty id
    out = normalizeLoudnessTarget(target);
    return true;
}

bool parseCodecBlock(std::span<const uint8_t> bytes, CodecPreviewSettings& out) {
    out = {};
    ByteReader in(bytes);
    uint32_t idLength, on, target;
    // The target id is not checked here: a bad id costs the target, not the codec choices.
    if (!skipToTargetBlock(in, kCodecVersion) || !in.readU32(idLength) || idLength > kMaxTargetIdBytes ||
        !in.skip(idLength + kTargetValueBytes) || !in.readU32(on) || !in.readU32(target))
        return false;
    out.on = (on & 1) != 0;
    out.target = isValidCodecTarget(target) ? static_cast<int32_t>(target) : kDefaultCodecTarget;
    return true;
}

}  // namespace

bool isStorablePresetName(const std::string& name) { return !name.empty() && name.size() <= kMaxPresetNameBytes; }

CodecPreviewSettings sanitizeCodecSettings(const CodecPreviewSettings& settings) {
    CodecPreviewSettings out = settings;
    if (!isValidCodecTarget(static_cast<uint32_t>(settings.target))) out.target = kDefaultCodecTarget;
    return out;
}

bool codecBlockNeeded(const CodecPreviewSettings& settings) {
    return settings.on || sanitizeCodecSettings(settings).target != kDefaultCodecTarget;
}

std::vector<uint8_t> writeControllerState(const ControllerState& state) {
    const CodecPreviewSettings codec = sanitizeCodecSettings(state.codec);
    const LoudnessTarget target = normalizeLoudnessTarget(state.target);
    const bool hasTarget = isValidTargetId(target.id);
    const bool hasPreset = isStorablePresetName(state.preset.name);
    const int32_t version = codecBlockNeeded(codec) ? kCodecVersion
                            : hasTarget             ? kTargetVersion
                            : hasPreset             ? kPresetVersion
                                                    : kSizeVersion;
    std::vector<uint8_t> out;
    appendSizeBlock(out, version, state.size);
    if (version >= kPresetVersion) appendPresetBlock(out, hasPreset ? state.preset : LoadedPreset{});
    // Without a chosen target its custom values are not kept.
    if (version >= kTargetVersion) appendTargetBlock(out, hasTarget ? target : LoudnessTarget{});
    if (version >= kCodecVersion) appendCodecBlock(out, codec);
    return out;
}

RestoredControllerState readControllerState(std::span<const uint8_t> bytes) {
    RestoredControllerState state;
    if (UiSize size; parseSizeBlock(bytes, size)) state.size = size;
    parsePresetBlock(bytes, state.preset);
    parseTargetBlock(bytes, state.target);
    parseCodecBlock(bytes, state.codec);
    return state;
}

}  // namespace BrevaneQZ
