#pragma once
// Who started a connection, as the start parameters carry it (32 bits) and
// as two-letter text codes: "ie" 1, "ff" 2, "sa" 3, "gc" 4, "tc" 5, "vg" 6;
// any other text is INVOKED_BY_UNKNOWN.
#include <cstdint>

enum INVOKED_BY_CODE : int32_t {
    INVOKED_BY_UNKNOWN = 0,
    INVOKED_BY_IE = 1,
    INVOKED_BY_FIREFOX = 2,
    INVOKED_BY_SAFARI = 3,
    INVOKED_BY_GUI_CLIENT = 4,
    INVOKED_BY_TEXT_CLIENT = 5,
    INVOKED_BY_SBL_MODULE = 6,
};
