// A test program that links tw_test_counting_new counts every allocation
// made through operator new, so a test can show that a hot path makes none,
// and can make the allocations of one thread fail, to show what a failure
// costs.
#pragma once

namespace tw::testing {

// Allocations through operator new since the program started.
long Allocations();

// While on, every operator new in the calling thread throws std::bad_alloc
// (and is not counted).
void FailAllocationsInThisThread(bool on);

}  // namespace tw::testing
