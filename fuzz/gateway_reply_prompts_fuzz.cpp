// One reply body of the gateway read by the connection manager, as an
// aggregate-auth document and as a plain authentication form: every input
// gives a result and, when it is accepted, a prompt set whose fields all
// have names; never a crash or a stall. The manager has no gateway exchange
// object and its client is not attached, so nothing leaves the process.
#include <cstdint>
#include <memory>
#include <string>

#include "Api/AgentIfc.h"
#include "Api/ClientIfc.h"
#include "Api/ConnectMgr.h"
#include "Api/xml/AggAuthDocument.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/Prompt/PromptEntry.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"
#include "support/ConnectMgrInspector.h"
#include "support/SilentCallbacks.h"

namespace {

class QuietClient : public testsupport::SilentCallbacks<ClientIfc> {
protected:
    void NoticeCB(const std::string&, MessageType, bool) override {}
    void StateCB(VPNState, VPNSubState, std::string) override {}
    void EventAvailable() override {}
};

struct Harness {
    QuietClient client;
    AgentIfc agent{ConnectMgrInspector::hubOf(client)};
    ConnectMgr mgr{ConnectMgrInspector::hubOf(client), agent};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("fuzz_gateway_reply_prompts");
    static Harness* harness = new Harness;
    const std::string reply(reinterpret_cast<const char*>(data), size);
    for (const bool aggAuth : {true, false}) {
        ConnectMgrInspector::setAggAuthInUse(harness->mgr, aggAuth);
        ConnectPromptInfo prompt{std::string()};
        AggAuthDocument next;
        bool certRequested = false;
        bool mcaRequested = false;
        const bool accepted =
            harness->mgr.processResponseStringFromSG(reply, prompt, next, certRequested, mcaRequested);
        // The document that answers a reply echoes only what was read from
        // it as XML: it is always built whole.
        check(!next.refused());
        if (accepted) {
            for (const PromptEntry* entry : prompt.getListPromptEntry()) {
                check(entry != nullptr && !entry->getPromptName().empty());
            }
        }
    }
    return 0;
}
