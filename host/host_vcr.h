#pragma once
#include <cstdint>
#include <vector>
#include "core/sys.h"

// The file stays open in net_vcrFile for the VCR network driver.
std::vector<uint8_t> Host_BuildVCRHeader(int argc, char** argv);
