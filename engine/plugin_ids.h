#pragma once
// The two class IDs of the plug-in, fixed for good: hosts store them in their projects.
// Kept as four 32-bit words so that this header needs no SDK type.

#include <cstdint>

namespace BrevaneQZ {

inline constexpr uint32_t kProcessorClassId[4] = {0x150DB152, 0xCF224153, 0xB4FA0A1D, 0x3ECAF43E};
inline constexpr uint32_t kControllerClassId[4] = {0xCA0F7A85, 0x86D44D0D, 0xADE55B07, 0x07DE95E0};

inline constexpr char kPluginName[] = "BrevaneQZ";
inline constexpr char kControllerName[] = "BrevaneQZController";
inline constexpr char kPluginVersion[] = "1.2.0.0";
inline constexpr char kPluginSubCategories[] = "Fx|Dynamics";

inline constexpr char kVendorName[] = "BrevaneQZ";
inline constexpr char kVendorUrl[] = "https://brevaneqz.example";
inline constexpr char kVendorEmail[] = "support@brevaneqz.example";

}  // namespace BrevaneQZ
