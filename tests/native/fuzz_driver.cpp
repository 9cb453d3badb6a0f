// fuzz_driver.cpp: libFuzzer's entry points around an embedded interpreter.
//
// Linked with -fsanitize=fuzzer,address,undefined (tools/libfuzzer.sh), so
// libFuzzer, ASan and UBSan live in this executable, which exports them to
// the instrumented extension modules that the interpreter loads. This file
// itself is not instrumented for coverage: the edges libFuzzer counts are
// those of the modules.
//
// Environment, set by tools/libfuzzer.sh:
//   ACCEL_FUZZ_PYTHON     the interpreter of the virtual environment whose
//                         site-packages hold the instrumented modules
//   ACCEL_FUZZ_TESTS      the directory of the fuzz targets
//   ACCEL_FUZZ_ODDBUFFER  the compiled test-only exporter
//   ACCEL_FUZZ_TARGET     the target module: fuzz_buffers (the default) or
//                         fuzz_rows
//
// Every input goes to <target>.one_input(data), after <target>.setup(the
// exporter's path). An exception from it is a failed check: its traceback is
// printed and the process aborts, which libFuzzer records as a crash with the
// input that caused it.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

PyObject *one_input = nullptr;

const char *require_env(const char *name)
{
    const char *value = std::getenv(name);
    if (!value || !*value) {
        std::fprintf(stderr, "fuzz_driver: %s is not set (run tools/libfuzzer.sh)\n", name);
        std::exit(2);
    }
    return value;
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_driver: %s\n", what);
    if (PyErr_Occurred())
        PyErr_Print();
    std::abort();
}

void start_interpreter(const char *python)
{
    // Python's own allocations go through malloc, where ASan sees them.
    PyPreConfig preconfig;
    PyPreConfig_InitPythonConfig(&preconfig);
    preconfig.allocator = PYMEM_ALLOCATOR_MALLOC;
    if (PyStatus_Exception(Py_PreInitialize(&preconfig)))
        fail("pre-initialisation failed");

    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    // sys.prefix follows the pyvenv.cfg next to the virtual environment's
    // interpreter, so its site-packages are on sys.path.
    PyStatus status = PyConfig_SetBytesString(&config, &config.program_name, python);
    if (!PyStatus_Exception(status)) {
        // Signals (SIGINT, SIGALRM for timeouts) stay with libFuzzer.
        config.install_signal_handlers = 0;
        config.parse_argv = 0;
        status = Py_InitializeFromConfig(&config);
    }
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status))
        fail("the interpreter did not start");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    start_interpreter(require_env("ACCEL_FUZZ_PYTHON"));
    PyObject *sys_path = PySys_GetObject("path");   // borrowed
    PyObject *tests = PyUnicode_DecodeFSDefault(require_env("ACCEL_FUZZ_TESTS"));
    if (!sys_path || !tests || PyList_Insert(sys_path, 0, tests) < 0)
        fail("cannot put the tests directory on sys.path");
    Py_DECREF(tests);
    const char *target = std::getenv("ACCEL_FUZZ_TARGET");
    PyObject *module = PyImport_ImportModule(target && *target ? target : "fuzz_buffers");
    if (!module)
        fail("cannot import the fuzz target");
    PyObject *ready =
        PyObject_CallMethod(module, "setup", "s", require_env("ACCEL_FUZZ_ODDBUFFER"));
    if (!ready)
        fail("the target's setup failed");
    Py_DECREF(ready);
    one_input = PyObject_GetAttrString(module, "one_input");
    Py_DECREF(module);
    if (!one_input)
        fail("the fuzz target has no one_input");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    PyObject *bytes =
        PyBytes_FromStringAndSize(reinterpret_cast<const char *>(data),
                                  static_cast<Py_ssize_t>(size));
    if (!bytes)
        fail("out of memory");
    PyObject *result = PyObject_CallOneArg(one_input, bytes);
    Py_DECREF(bytes);
    if (!result)
        fail("a check failed on this input");
    Py_DECREF(result);
    return 0;
}
