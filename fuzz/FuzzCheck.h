#pragma once
// A property a fuzz target asserts: a failed one stops the run where it failed.
inline void check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}
