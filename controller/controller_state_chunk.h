#pragma once
// The controller's state chunk, kept by the host in its project beside the processor's state: the
// editor size, the preset last loaded or saved, the loudness target and the codec preview
// choices. Parameter values are never taken from it. All integers little-endian, doubles as the
// 8 bytes of their binary64 form, blocks without padding, each version adding one block:
//
//   2  magic u32, version i32, size block: mode i32, scale percent i32, width i32, height i32
//   3  + preset block: name length u32 (0, or 1..1024), name bytes, count u32 (<= 4096),
//        count x {ParamId u32, normalized value f64}
//   4  + target block: id length u32 (0, or 1..32), id bytes, custom LUFS f64, custom dBTP f64
//   5  + codec block: on u32, target u32
//
// The writer takes the lowest version that holds what is worth keeping. The reader never fails:
// each block is checked on its own from the chunk's start, so a damaged later block leaves an
// earlier one intact, and a block that fails its checks gives its defaults.

#include "codec_preview_settings.h"
#include "loudness_target.h"
#include "preset_file.h"

#include "uisize/ui_size.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace BrevaneQZ {

inline constexpr uint32_t kControllerStateMagic = 0x42515A47;
inline constexpr size_t kMaxPresetNameBytes = 1024;
inline constexpr uint32_t kMaxPresetEntries = 4096;

struct ControllerState {
    UiSize size;
    LoadedPreset preset;
    LoudnessTarget target;
    CodecPreviewSettings codec;
};

// What a chunk restores. The size only from a valid size block: without one the editor keeps the
// size it has. Each other record is its block's content, or its defaults when the block fails.
struct RestoredControllerState {
    std::optional<UiSize> size;
    LoadedPreset preset;
    LoudnessTarget target;
    CodecPreviewSettings codec;
};

bool isStorablePresetName(const std::string& name);  // 1..1024 bytes
CodecPreviewSettings sanitizeCodecSettings(const CodecPreviewSettings& settings);
// The codec block is written only when it holds something other than its defaults.
bool codecBlockNeeded(const CodecPreviewSettings& settings);

std::vector<uint8_t> writeControllerState(const ControllerState& state);
RestoredControllerState readControllerState(std::span<const uint8_t> bytes);

}  // namespace BrevaneQZ
