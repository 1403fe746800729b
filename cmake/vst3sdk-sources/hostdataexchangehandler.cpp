// The SDK's host side of the data exchange, for the tests and the render tool, made to link
// beside the plug-in side: its source defines again two interface ids that vstinitiids.cpp
// defines, and its aligned-allocation header defines non-inline functions that dataexchange.cpp
// defines as well. Here the ids are left out and the allocation functions get a namespace of their
// own, so that each symbol is defined once.

#include "pluginterfaces/base/ftypes.h"

#include <cstdlib>

#define Vst HostDataExchangeAllocation
#include "public.sdk/source/vst/utility/alignedalloc.h"
#undef Vst

namespace Steinberg::Vst {
using HostDataExchangeAllocation::aligned_alloc;
using HostDataExchangeAllocation::aligned_free;
}  // namespace Steinberg::Vst

#include "pluginterfaces/base/funknown.h"

#undef DEF_CLASS_IID
#define DEF_CLASS_IID(ClassName)

#include "public.sdk/source/vst/hosting/hostdataexchangehandler.cpp"
