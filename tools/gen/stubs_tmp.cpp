/*
 * Generator steps with empty bodies: calling one leaves the data set unchanged.
 */
#include "tools/gen/gendata.h"
namespace gen {
void Gen_Pictures(DataSet&) {}
void Gen_Sounds(DataSet&, const AssetList&) {}
void Gen_Models(DataSet&, const AssetList&) {}
void Gen_SkyBoxes(DataSet&) {}
void Gen_TextFiles(DataSet&) {}
}
