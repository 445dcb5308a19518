// A test program that links tw_test_counting_new counts every allocation
// made through operator new, so a test can show that a hot path makes none.
#pragma once

namespace tw::testing {

// Allocations through operator new since the program started.
long Allocations();

}  // namespace tw::testing
