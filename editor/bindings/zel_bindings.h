#pragma once
// The editor page's loudness target, loudness report and codec preview functions.

#include "editor/webview/bindings.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace BrevaneQZ {

class BrevaneQZController;
class Webview;
struct CodecProbeResult;

class ZelBindings final : public Bindings {
public:
    explicit ZelBindings(BrevaneQZController* controller) : controller(controller) {}

    // In this order: "getLoudnessTarget", "setLoudnessTarget", "exportLoudnessReport",
    // "getLoudnessReportResult", "getCodecInfo", "setCodecPreview", "setCodecTarget",
    // "setCodecListen", "resetCodecStats", "showLoudnessReport".
    void Bind(Webview* webview) override;

private:
    nlohmann::json exportLoudnessReport(const nlohmann::json& arguments);
    nlohmann::json loudnessReportResult();
    nlohmann::json showLoudnessReport();
    nlohmann::json getLoudnessTarget();
    nlohmann::json setLoudnessTarget(const nlohmann::json& arguments);
    nlohmann::json codecInfo(const nlohmann::json& arguments);
    nlohmann::json setCodecTarget(const nlohmann::json& arguments);

    BrevaneQZController* controller;  // the owner; not owned
    std::string lastReportPath;       // the last report seen finished, full path
};

inline constexpr std::size_t kMaxReportTargetNameBytes = 64;

// The text cut to at most maxBytes, never inside a UTF-8 character.
std::string cutUtf8(const std::string& text, std::size_t maxBytes);

// Whether path names a file directly in the reports folder, both compared with links resolved.
bool isInReportsFolder(const std::string& path);

// Whether the probe found target `index` encodable at this codec rate (32000, 44100 or 48000).
bool codecProbeHasTarget(const CodecProbeResult& result, uint32_t index, int32_t codecRate);

}  // namespace BrevaneQZ
