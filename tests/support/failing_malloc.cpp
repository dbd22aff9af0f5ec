// SPDX-License-Identifier: BSD-2-Clause
#include "failing_malloc.h"

#include <cstddef>

// malloc runs before a sanitizer's runtime has set itself up (the runtime's
// own start-up allocates), so the interposer touches no instrumented code:
// compiler builtins on plain words instead of std::atomic, and no
// instrumentation of the function itself.
namespace {
bool armed = false;
long remaining = 0;
long calls = 0;
}  // namespace

namespace kelvf_test {

void fail_malloc_after(long successes) {
    __atomic_store_n(&calls, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&remaining, successes, __ATOMIC_SEQ_CST);
    __atomic_store_n(&armed, true, __ATOMIC_SEQ_CST);
}

void disarm_malloc() { __atomic_store_n(&armed, false, __ATOMIC_SEQ_CST); }

long malloc_calls() { return __atomic_load_n(&calls, __ATOMIC_SEQ_CST); }

}  // namespace kelvf_test

// The allocator underneath: a sanitizer's when one is loaded (its runtime
// exports the interceptor under this name), else the C library's. Both are
// plain symbols, so nothing has to be looked up, or allocated, at run time.
extern "C" void *__interceptor_malloc(std::size_t) __attribute__((weak));
extern "C" void *__libc_malloc(std::size_t);

extern "C" __attribute__((no_sanitize("address", "thread", "undefined"))) void *malloc(std::size_t n) {
    if (__atomic_load_n(&armed, __ATOMIC_RELAXED)) {
        __atomic_fetch_add(&calls, 1, __ATOMIC_RELAXED);
        if (__atomic_fetch_sub(&remaining, 1, __ATOMIC_RELAXED) <= 0) return nullptr;
    }
    return __interceptor_malloc ? __interceptor_malloc(n) : __libc_malloc(n);
}
