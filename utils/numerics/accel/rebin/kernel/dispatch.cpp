// dispatch.cpp: the lane walk for this processor, or the one a test forces.
#include "rebin/kernel/dispatch.hpp"

#include <cstdlib>
#include <cstring>

namespace accel::rebin {
namespace {

enum class Path { sweep, sse2, sse41 };

/// The widest variant built and supported, unless ACCEL_REBIN_PATH names
/// another one that is.
Path choose_path()
{
    Path widest = Path::sweep;
#if defined(ACCEL_LANES_SSE2)
    widest = Path::sse2;
#endif
#if defined(ACCEL_LANES_SSE41)
    if (__builtin_cpu_supports("sse4.1"))
        widest = Path::sse41;
#endif
    const char *forced = std::getenv("ACCEL_REBIN_PATH");
    if (!forced)
        return widest;
    if (std::strcmp(forced, "sweep") == 0)
        return Path::sweep;
    if (std::strcmp(forced, "sse2") == 0 && widest >= Path::sse2)
        return Path::sse2;
    return widest;   // sse41 where it is the widest, or a name this build lacks
}

}  // namespace

bool rebin_by_lanes(const BinArrays &bins)
{
    static const Path path = choose_path();
    switch (path) {
#if defined(ACCEL_LANES_SSE41)
    case Path::sse41:
        return rebin_by_lanes_sse41(bins);
#endif
#if defined(ACCEL_LANES_SSE2)
    case Path::sse2:
        return rebin_by_lanes_sse2(bins);
#endif
    default:
        return false;
    }
}

}  // namespace accel::rebin
