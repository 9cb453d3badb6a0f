// api.hpp: NumPy's C headers, included the same way by every file that needs
// them. The module targets NumPy 1.25's interface; compat.cpp, which defines
// ACCEL_NUMPY_API_OWNER, holds the interface table that the import checks.
#pragma once

#include "frame/ref.hpp"   // Python.h first, as the interpreter asks

#define NPY_NO_DEPRECATED_API NPY_1_25_API_VERSION
#define NPY_TARGET_VERSION NPY_1_25_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL accel_respgrid_array_api
#define NO_IMPORT_UFUNC
#ifndef ACCEL_NUMPY_API_OWNER
#define NO_IMPORT_ARRAY
#endif
#include <numpy/ndarrayobject.h>
#include <numpy/ufuncobject.h>
