// SPDX-License-Identifier: BSD-2-Clause
// Makes malloc fail on demand inside a test process. The test binary that
// links failing_malloc.cpp interposes malloc for everything it loads, the
// library included, so allocation failures are real ones, not a switch in
// the library.
#ifndef KELVF_TEST_FAILING_MALLOC_H
#define KELVF_TEST_FAILING_MALLOC_H

namespace kelvf_test {

// From now on, let `successes` calls to malloc succeed, then fail every
// later one until disarm_malloc().
void fail_malloc_after(long successes);
void disarm_malloc();
// Calls to malloc since the last arm.
long malloc_calls();

// Arms for the lifetime of a scope.
struct MallocFailure {
    explicit MallocFailure(long successes) { fail_malloc_after(successes); }
    ~MallocFailure() { disarm_malloc(); }
    MallocFailure(const MallocFailure &) = delete;
    MallocFailure &operator=(const MallocFailure &) = delete;
};

}  // namespace kelvf_test

#endif
