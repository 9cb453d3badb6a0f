// isa.hpp: the instruction set a translation unit's kernel code is built for.
//
// Kernel code lives in an inline namespace named by ACCEL_ISA: `baseline`
// unless a translation unit built for a wider instruction set (with -msse4.1,
// say) names its own. Its inline functions then get symbols of their own, so
// the linker can never pick a copy compiled for a wider instruction set to
// serve code that runs without it.
#pragma once

#ifndef ACCEL_ISA
#define ACCEL_ISA baseline
#endif
