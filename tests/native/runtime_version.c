/* runtime_version: the interpreter's version as extension modules read it
 * (Py_Version), set to RUNTIME_VERSION when compiled.
 *
 * Preloaded into a child interpreter (LD_PRELOAD), this definition comes
 * before the interpreter's own in the symbol lookup of every extension module
 * loaded later, so a module sees the runtime version given here, as it would
 * when imported by another interpreter; the interpreter itself is unchanged.
 */
const unsigned long Py_Version = RUNTIME_VERSION;
