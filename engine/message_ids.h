#pragma once
// Identifiers and attribute names of the messages between processor and controller.

namespace BrevaneQZ {

inline constexpr char kMsgEditorOpen[] = "BrevaneQZ.EditorOpen";
inline constexpr char kMsgResetLoudness[] = "BrevaneQZ.ResetLoudness";
inline constexpr char kMsgReportRequest[] = "BrevaneQZ.ReportRequest";
inline constexpr char kMsgCodec[] = "BrevaneQZ.Codec";
inline constexpr char kMsgReportData[] = "BrevaneQZ.ReportData";

inline constexpr char kAttrOpen[] = "open";
inline constexpr char kAttrOn[] = "on";
inline constexpr char kAttrTarget[] = "target";
inline constexpr char kAttrListen[] = "listen";
inline constexpr char kAttrReset[] = "reset";
inline constexpr char kAttrReport[] = "report";

}  // namespace BrevaneQZ
