/*
 * Defines the interface id that the header only declares.
 */
#include "reaper_host.h"

namespace BrevaneQZ::Platform {

DEF_CLASS_IID(IReaperHostApplication)

}  // namespace BrevaneQZ::Platform
