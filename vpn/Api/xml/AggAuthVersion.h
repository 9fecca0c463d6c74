#pragma once
// Version of the aggregate-authentication documents. Only version 2 changes
// anything: every test asks "is it version 2?", so any other value behaves as
// version 1.

enum AGGAUTH_VERSION {
    AGGAUTH_VERSION_1 = 1,
    AGGAUTH_VERSION_2 = 2,
    AGGAUTH_VERSION_HIGHEST_SUPPORTED = 2,
};
