#pragma once
// Kind of one-time-token device the user last connected with, as the
// preferences files remember it.
enum SDITokenType : int {
    SDITT_NONE = 0,
    SDITT_HARDWARE = 1,
    SDITT_SOFTWARE = 2,
};
