/*
 * Copies the shared palette's 768 bytes, 256 colours of three bytes, and the generated colour map
 * into the data set.
 */
#include "tools/common/palette.h"
#include "tools/gen/gendata.h"

namespace gen {

void Gen_Palette(DataSet& out)
{
    const uint8_t* p = tools::Gen_Palette();
    out.Add("gfx/palette.lmp", std::vector<uint8_t>(p, p + 768), "palette: 256 RGB colours");
    out.Add("gfx/colormap.lmp", tools::Gen_Colormap(),
            "colour map: 64 light levels x 256 colours, row 0 brightest; 224..255 fullbright");
}

} // namespace gen
