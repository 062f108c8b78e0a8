// FPU modes on the standard floating-point environment.
#include "render_soft/sys_fpu.h"

#include <cfenv>

namespace {

// Each mode is the environment of start-up with its own rounding.
struct FpuModes {
    std::fenv_t high;
    std::fenv_t low;
    std::fenv_t ceiling;
};
FpuModes modes;
bool derived = false;

void Load(const std::fenv_t& mode, int rounding)
{
    if (derived)
        std::fesetenv(&mode);
    else
        std::fesetround(rounding);
}

} // namespace

void Sys_MaskFpuExceptions()
{
    // Non-stop mode: every exception sets its flag and none traps.
    std::fenv_t saved;
    std::feholdexcept(&saved);
}

void Sys_DeriveFpuControlWords()
{
    std::fenv_t current;
    std::fegetenv(&current);
    const struct {
        std::fenv_t* mode;
        int rounding;
    } table[] = {{&modes.high, FE_TONEAREST}, {&modes.low, FE_TOWARDZERO}, {&modes.ceiling, FE_UPWARD}};
    for (const auto& m : table) {
        std::fesetround(m.rounding);
        std::fegetenv(m.mode);
    }
    std::fesetenv(&current);
    derived = true;
}

void Sys_SetFpuLowPrecision() { Load(modes.low, FE_TOWARDZERO); }

void Sys_SetFpuHighPrecision() { Load(modes.high, FE_TONEAREST); }

void Sys_SetFpuCeiling() { Load(modes.ceiling, FE_UPWARD); }

void Sys_InitSoftwareFpu()
{
    Sys_MaskFpuExceptions();
    Sys_DeriveFpuControlWords();
}
