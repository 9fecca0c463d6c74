#include "Common/DNS/DnsQueryId.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sys/random.h>

#include "Common/Logging/CAppLog.h"
#include "errors/IPPACKETErrors.h"

namespace {

constexpr unsigned kIdsPerDraw = 64;

struct IdBlock {
    uint16_t ids[kIdsPerDraw];
    unsigned left = 0;
};

thread_local IdBlock t_block;

// In the child only the forking thread lives on, and only its block was
// copied in use; the parent goes on handing out the same ids.
void forgetInChild()
{
    std::memset(t_block.ids, 0, sizeof t_block.ids);
    t_block.left = 0;
}

}  // namespace

long NextDnsQueryId(uint16_t& rId)
{
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, &forgetInChild); });
    IdBlock& block = t_block;
    if (block.left == 0) {
        ssize_t got;
        do {
            got = getrandom(block.ids, sizeof block.ids, 0);
        } while (got < 0 && errno == EINTR);
        if (got != static_cast<ssize_t>(sizeof block.ids)) {
            const int err = got < 0 ? errno : 0;
            CAPPLOG_RC(DBG_Error, "::getrandom", IPPACKET_ERROR_UNEXPECTED, "errno %d", err);
            return IPPACKET_ERROR_UNEXPECTED;
        }
        block.left = kIdsPerDraw;
    }
    --block.left;
    rId = block.ids[block.left];
    return 0;
}
