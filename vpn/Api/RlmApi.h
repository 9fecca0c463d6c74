#pragma once
// The C interface of the posture library: five entry points bound by name
// and the state report it hands to the callback the client registers.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One report of the library's scan.
struct rlm_state {
    int32_t state;     // 1 and 10 are end states
    int32_t msg_type;  // 1 error, 2 warning, 4 information, 16 user message
    char msg[2048];    // NUL-terminated
};

typedef int (*RLM_INIT)(void);
typedef int (*RLM_SETARG)(int id, void* value);
typedef int (*RLM_PRELOGIN)(void);
typedef int (*RLM_RUN)(void);
typedef int (*RLM_FREE)(void);
typedef void (*RLM_STATE_CB)(void* context, struct rlm_state* state);

#ifdef __cplusplus
}
#endif
