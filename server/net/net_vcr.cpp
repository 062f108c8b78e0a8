// The VCR playback driver. The network layer writes the records (net_main.cpp); reading
// them back is not built yet, so under -playback no driver starts.
#include "server/net/net_vcr.h"

#include "core/console.h"

int VCR_Init()
{
    Con_Printf("VCR playback is not available in this build\n");
    return -1;
}
