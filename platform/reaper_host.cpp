#include "reaper_host.h"

namespace BrevaneQZ {

DEF_CLASS_IID(IReaperHostApplication)

}  // namespace BrevaneQZ
