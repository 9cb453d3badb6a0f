// fp_status.hpp: the floating-point exceptions NumPy looks at.
//
// NumPy clears the processor's exception flags before a loop and reads them
// after it, to warn or raise as np.errstate says. A native stretch that
// stands for NumPy calls is taken only when the same operations raise no
// flag at all; then NumPy would have had nothing to say either. The flags
// are the calling thread's own. No interpreter calls.
#pragma once

#include "kernel/isa.hpp"

#include <cfenv>

namespace accel::kernel {
inline namespace ACCEL_ISA {

inline void clear_fp_exceptions()
{
    std::feclearexcept(FE_ALL_EXCEPT);
}

/// The exceptions NumPy would act on: division by zero, overflow, an invalid
/// operation, and underflow unless np.errstate ignores it (its default).
struct FpExceptions {
    int flags;

    static FpExceptions acted_on(bool underflow_ignored)
    {
        return {FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID | (underflow_ignored ? 0 : FE_UNDERFLOW)};
    }
};

/// Whether any of `exceptions` was raised since the last clear_fp_exceptions().
inline bool fp_exceptions_raised(FpExceptions exceptions)
{
    return std::fetestexcept(exceptions.flags) != 0;
}

}  // namespace ACCEL_ISA
}  // namespace accel::kernel
