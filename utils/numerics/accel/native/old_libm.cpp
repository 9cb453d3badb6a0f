// old_libm.cpp: the mathematical functions of NumPy's random library bound
// to their oldest versions in the C library.
//
// libnpyrandom.a refers to exp, log and pow (and their float forms) without
// a version, so a link on a recent glibc binds them to the versions of
// glibc 2.27 and 2.29, which would make the wheel need that glibc. The
// linker renames those references to __wrap_<name> (-Wl,--wrap, CMake), and
// each of these calls the function under the version x86-64's C library has
// had from the start (GLIBC_2.2.5): the same function, as NumPy's own random
// module binds it. No header: a declaration of the functions themselves
// would clash with these.

#define ACCEL_OLD_LIBM(type, name)                                                   \
    __asm__(".symver accel_old_" #name ", " #name "@GLIBC_2.2.5");                   \
    extern "C" type accel_old_##name(type);                                          \
    extern "C" [[gnu::visibility("hidden")]] type __wrap_##name(type x)              \
    {                                                                                \
        return accel_old_##name(x);                                                  \
    }

#define ACCEL_OLD_LIBM2(type, name)                                                  \
    __asm__(".symver accel_old_" #name ", " #name "@GLIBC_2.2.5");                   \
    extern "C" type accel_old_##name(type, type);                                    \
    extern "C" [[gnu::visibility("hidden")]] type __wrap_##name(type x, type y)      \
    {                                                                                \
        return accel_old_##name(x, y);                                               \
    }

ACCEL_OLD_LIBM(double, exp)
ACCEL_OLD_LIBM(double, log)
ACCEL_OLD_LIBM2(double, pow)
ACCEL_OLD_LIBM(float, expf)
ACCEL_OLD_LIBM(float, logf)
ACCEL_OLD_LIBM2(float, powf)
