#!/usr/bin/env bash
# libfuzzer.sh: the coverage-guided fuzzers of the buffer-acceptance path and
# of the rows respgrid_cy builds without the interpreter lock (called by
# `./dev fuzz` after the hypothesis campaign).
#
#   tools/libfuzzer.sh toolchain   installs clang 14 and its runtimes from
#                                  Debian's packages when missing, and
#                                  prints the path of clang++
#   tools/libfuzzer.sh run         builds the driver and fuzzes; $VENV holds
#                                  the instrumented modules, $BUILD is the
#                                  build directory (both set by ./dev fuzz)
#
#   ACCEL_FUZZ_SECONDS     how long to fuzz each target (default 300; CI gives 60)
#   ACCEL_LIBFUZZER_ARGS   more libFuzzer flags (-seed=N, -dict=..., ...)
#
# ./dev fuzz builds both modules with clang, -fsanitize=fuzzer-no-link,
# address,undefined (-DACCEL_FUZZ=ON) and installs them unstripped into their
# own virtual environment (.venv-libfuzzer, $ACCEL_LIBFUZZER_VENV).
# tests/native/fuzz_driver.cpp, linked with libFuzzer, ASan and UBSan, embeds
# that environment's interpreter and hands every input to a target:
# tests/fuzz_buffers.py, which decodes it into a call with odd buffers and
# checks the outcome, then tests/fuzz_rows.py, which decodes it into a
# respgrid_cy call whose arrays Python code changes between rows and compares
# native rows with rows through NumPy.
#
# The inputs that reach new edges are kept in $BUILD/corpus (and
# $BUILD/corpus-rows), so that a later run goes on from there;
# tests/fuzz_corpus/ (tests/fuzz_corpus_rows/) is the seed corpus of the
# repository, and tests/fuzz_findings/ holds an input for each fault the
# buffer fuzzer has found, so that it stays fixed. A finding (a failed check,
# a crash, a sanitizer report, a timeout) is saved under $BUILD/findings/,
# described as Python code, and fails the run. The last lines of each
# target give the executions and the edges covered, in all and in frame/.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
LLVM=/usr/lib/llvm-14

toolchain() {
    if [ ! -x "$LLVM/bin/clang++" ] ||
       ! compgen -G "$LLVM/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null; then
        echo "libfuzzer: installing clang-14 and libclang-rt-14-dev" >&2
        if [ "$(id -u)" -ne 0 ]; then
            echo "libfuzzer: run as root, or install clang-14 and libclang-rt-14-dev" >&2
            exit 1
        fi
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq >&2
        apt-get install -y -qq clang-14 libclang-rt-14-dev >&2
    fi
    echo "$LLVM/bin/clang++"
}

run() {
    : "${VENV:?set by ./dev fuzz}" "${BUILD:?set by ./dev fuzz}"
    local seconds=${ACCEL_FUZZ_SECONDS:-300} py="$VENV/bin/python" site_packages
    site_packages=$("$py" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
    for so in "$site_packages"/vantor/utils/numerics/accel/*.so; do
        if ! grep -q __sanitizer_cov_8bit_counters_init "$so" ||
           ! grep -q __asan_report "$so"; then
            echo "libfuzzer: $so is not instrumented" >&2
            exit 1
        fi
    done

    # The driver and the exporter, rebuilt when their sources change. The
    # driver is compiled without coverage, so that only the modules' edges
    # count.
    local python_lib ldversion python_include suffix
    python_lib=$("$py" -c 'import sysconfig; print(sysconfig.get_config_var("LIBDIR"))')
    ldversion=$("$py" -c 'import sysconfig; print(sysconfig.get_config_var("LDVERSION"))')
    python_include=$("$py" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')
    suffix=$("$py" -c 'import importlib.machinery as m; print(m.EXTENSION_SUFFIXES[0])')
    local driver=$BUILD/fuzz_driver exporter=$BUILD/oddbuffer$suffix
    mkdir -p "$BUILD/corpus" "$BUILD/findings"
    rm -f "$BUILD"/findings/*   # this run's findings only
    if [ ! -x "$driver" ] || [ tests/native/fuzz_driver.cpp -nt "$driver" ]; then
        "$LLVM/bin/clang++" -std=c++20 -O1 -g -fno-omit-frame-pointer \
            -fsanitize=address,undefined -fno-sanitize-recover=all \
            -I "$python_include" -c tests/native/fuzz_driver.cpp -o "$driver.o"
        "$LLVM/bin/clang++" -fsanitize=fuzzer,address,undefined "$driver.o" -o "$driver" \
            -L "$python_lib" -Wl,-rpath,"$python_lib" -lpython"$ldversion" -rdynamic
    fi
    if [ ! -e "$exporter" ] || [ tests/native/oddbuffer.c -nt "$exporter" ]; then
        "$LLVM/bin/clang" -shared -fPIC -O1 -g -fsanitize=address -I "$python_include" \
            tests/native/oddbuffer.c -o "$exporter"
    fi

    export ACCEL_FUZZ_PYTHON=$py ACCEL_FUZZ_TESTS=$ROOT/tests ACCEL_FUZZ_ODDBUFFER=$exporter
    local symbolizer=$LLVM/bin/llvm-symbolizer
    export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:\
detect_stack_use_after_return=1:check_initialization_order=1:\
external_symbolizer_path=$symbolizer"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:external_symbolizer_path=$symbolizer"
    local status=0
    fuzz_target fuzz_buffers "$seconds" "$BUILD/corpus" tests/fuzz_corpus tests/fuzz_findings ||
        status=$?
    fuzz_target fuzz_rows "$seconds" "$BUILD/corpus-rows" tests/fuzz_corpus_rows || status=$?
    return "$status"
}

# fuzz_target MODULE SECONDS CORPUS SEEDS...: one target for SECONDS, its new
# inputs kept in CORPUS, its findings under $BUILD/findings/MODULE-*.
fuzz_target() {
    local target=$1 seconds=$2 corpus=$3
    shift 3
    local log=$BUILD/last-run-$target.log status=0
    mkdir -p "$corpus"
    echo "libfuzzer: fuzzing $target for ${seconds}s (log: $log)"
    # shellcheck disable=SC2086  # ACCEL_LIBFUZZER_ARGS is a list of flags
    ACCEL_FUZZ_TARGET=$target "$BUILD/fuzz_driver" -max_total_time="$seconds" -timeout=20 \
        -rss_limit_mb=6144 -malloc_limit_mb=4096 -max_len=4096 -print_final_stats=1 \
        -print_coverage=1 -artifact_prefix="$BUILD/findings/$target-" \
        ${ACCEL_LIBFUZZER_ARGS:-} "$corpus" "$@" >"$log" 2>&1 || status=$?

    "$VENV/bin/python" tools/fuzz_report.py "$log" || true
    if [ "$status" -ne 0 ]; then
        tail -n 80 "$log" >&2
        local shown=0 finding
        for finding in "$BUILD"/findings/"$target"-*; do
            [ -e "$finding" ] && [ "$shown" -lt 3 ] || continue
            shown=$((shown + 1))
            if [ "$target" = fuzz_buffers ]; then
                echo "==== $finding, as Python:" >&2
                "$VENV/bin/python" tests/fuzz_buffers.py --describe "$finding" >&2 || true
            else
                echo "==== $finding: replay with python tests/$target.py $finding" >&2
            fi
        done
        echo "libfuzzer: a finding in $target (status $status); inputs under $BUILD/findings" >&2
    fi
    return "$status"
}

case "${1:-}" in
    toolchain) toolchain ;;
    run) run ;;
    *) sed -n '2,30p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
