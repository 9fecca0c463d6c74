/*
 * Pins the numeric values of the status codes and the names the error tables give for them. A code
 * carries a module number and an index; entry() uses the first to pick a table in errorTableInfo
 * and the second to pick a slot in it. Two tests compare literal codes and names through that
 * path, first for the indexes shared between modules, then for module-specific ones. The last test
 * walks the whole registry and checks the shape of each table, so adding, removing or renumbering
 * a code means changing the expected numbers here as well.
 */
#include <gtest/gtest.h>

#include "Common/Logging/ErrorTables.h"
#include "ModuleIds.h"
#include "errors/APIIPCErrors.h"
#include "errors/CERTIFICATEErrors.h"
#include "errors/CONNECTIFCErrors.h"
#include "errors/CTRANSPORTErrors.h"
#include "errors/DNSREQUESTErrors.h"
#include "errors/EVENTErrors.h"
#include "errors/EVENTLISTErrors.h"
#include "errors/GLOBALErrors.h"
#include "errors/HTTP_SESSIONErrors.h"
#include "errors/IPCDEPOTErrors.h"
#include "errors/IPCTRANSPORTErrors.h"
#include "errors/OCSPCLIENTErrors.h"
#include "errors/PROCESS_APIErrors.h"
#include "errors/SOCKETTRANSPORTErrors.h"
#include "errors/THREADErrors.h"
#include "errors/TIMERErrors.h"
#include "errors/TLVErrors.h"

namespace {

using PXNAGENT::errorTableInfo;

// Looks a code up by splitting it: 0xFE01000C gives index 12 in the table of the event module. An
// index at or beyond the table's length yields "<past end>", which makes a comparison fail with
// readable text instead of reading outside the array. The module number is used unchecked and an
// unused slot inside a table is null, so pass only codes whose module is registered and whose slot
// has a name.
std::string entry(unsigned long code)
{
    const SC_ERROR_TABLE_INFO& t = errorTableInfo[PXN_STATUS_MODULE(code)];
    const unsigned long index = PXN_STATUS_INDEX(code);
    return index < t.numTblEntries ? t.pTbl[index] : "<past end>";
}

// Indexes 1 to 9 mean the same kind of failure whatever the module. The rows spread them over
// different modules, so 0xFE010002 and 0xFE8C0002 must both end in the name BAD_PARAMETER, each
// with its own module's prefix.
TEST(StatusCodes, CommonIndexesAreTheSameInEveryModule)
{
    struct Case {
        long code;
        unsigned long expected;
        const char* name;
    };
    const Case cases[] = {
        {GLOBAL_SUCCESS, 0, "GLOBAL_SUCCESS"},
        {GLOBAL_ERROR_NOT_IMPLEMENTED, 0xFE000001, "GLOBAL_ERROR_NOT_IMPLEMENTED"},
        {EVENT_ERROR_BAD_PARAMETER, 0xFE010002, "EVENT_ERROR_BAD_PARAMETER"},
        {IPCTRANSPORT_ERROR_BAD_HANDLE, 0xFE040003, "IPCTRANSPORT_ERROR_BAD_HANDLE"},
        {TLV_ERROR_MEMALLOC_FAILED, 0xFE110004, "TLV_ERROR_MEMALLOC_FAILED"},
        {CERTIFICATE_ERROR_NULL_POINTER, 0xFE210005, "CERTIFICATE_ERROR_NULL_POINTER"},
        {CTRANSPORT_ERROR_INSUFFICIENT_BUFFER, 0xFE370006, "CTRANSPORT_ERROR_INSUFFICIENT_BUFFER"},
        {APIIPC_ERROR_NOT_INITIALIZED, 0xFE450007, "APIIPC_ERROR_NOT_INITIALIZED"},
        {THREAD_ERROR_ALREADY_INITIALIZED, 0xFE340008, "THREAD_ERROR_ALREADY_INITIALIZED"},
        {EVENTLIST_ERROR_BAD_PARAMETER, 0xFE8C0002, "EVENTLIST_ERROR_BAD_PARAMETER"},
        {PROCESS_API_ERROR_UNEXPECTED, 0xFE2B0009, "PROCESS_API_ERROR_UNEXPECTED"},
    };
    for (const Case& c : cases) {
        // The cast lets the signed constant be compared with the unsigned literal; streaming the
        // name tells which row failed.
        EXPECT_EQ(static_cast<unsigned long>(c.code), c.expected) << c.name;
        // Success is plain 0 and lacks the 0xFE prefix of the other rows, so only its value is
        // checked and no table is consulted.
        if (c.expected != 0) {
            EXPECT_EQ(entry(c.expected), c.name);
        }
        // With a 64-bit long, 0xFE010002 is 4261478402. A code sign-extended from 32 bits would be
        // negative, and callers that test for failure by sign would behave differently.
        EXPECT_GE(c.code, 0) << "failures are positive";
    }
    // The base value is the module's code with index 0, to which the indexes are added: 0xFE010000
    // + 0xC is the wait timeout. Slot 0 of the table still holds the success name.
    EXPECT_EQ(static_cast<unsigned long>(EVENT_NOTERROR_BASEVALUE_CCEvent), 0xFE010000u);
    EXPECT_STREQ(errorTableInfo[CCEvent_MODULEID].pTbl[0], "EVENT_SUCCESS");
}

// These indexes lie above the shared range, so the same number means different things in different
// modules: index 0x18 is a terminated transport in one table and a missing issuer certificate in
// another. Both the value and the text are written out, because a code inserted in the middle of a
// list would shift the ones after it.
TEST(StatusCodes, ModuleSpecificCodesHaveTheirValuesAndNames)
{
    struct Case {
        long code;
        unsigned long expected;
        // The complete slot text. Some entries are a bare name, others continue with a colon and a
        // description, and the comparison covers all of it.
        const char* tableEntry;
    };
    const Case cases[] = {
        {GLOBAL_ERROR_NO_INSTANCE, 0xFE00000A, "GLOBAL_ERROR_NO_INSTANCE"},
        {GLOBAL_ERROR_UNKNOWN, 0xFE00000E, "GLOBAL_ERROR_UNKNOWN"},
        {EVENT_ERROR_WAIT_TIMEOUT, 0xFE01000C,
         "EVENT_ERROR_WAIT_TIMEOUT:A wait on an event or a list of events timed out."},
        {EVENT_ERROR_UNKNOWN, 0xFE010013, "EVENT_ERROR_UNKNOWN"},
        {IPCTRANSPORT_ERROR_TRANSPORT_ALREADY_IN_USE, 0xFE04000A, "IPCTRANSPORT_ERROR_TRANSPORT_ALREADY_IN_USE"},
        {IPCTRANSPORT_ERROR_NOT_PEER_TRANSPORT, 0xFE040014, "IPCTRANSPORT_ERROR_NOT_PEER_TRANSPORT"},
        {IPCDEPOT_ERROR_DID_NOT_BIND_TO_CORRECT_PORT, 0xFE050012,
         "IPCDEPOT_ERROR_DID_NOT_BIND_TO_CORRECT_PORT:A socket bind resulted in an incorrect port."},
        {TIMER_ERROR_TIMER_NOT_RUNNING, 0xFE0F000C,
         "TIMER_ERROR_TIMER_NOT_RUNNING:An operation requiring a running timer was attempted on a timer that is not "
         "running."},
        {TLV_ERROR_NO_MORE_DATA, 0xFE11000B, "TLV_ERROR_NO_MORE_DATA"},
        {TLV_ERROR_NO_ATTRIBUTE, 0xFE110010, "TLV_ERROR_NO_ATTRIBUTE"},
        {SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED, 0xFE1E0018,
         "SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED:The socket transport's terminate connection function has been "
         "invoked."},
        {CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, 0xFE210039,
         "CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED:Pin match not found in the server certificate chain"},
        {CERTIFICATE_ERROR_UNKNOWN, 0xFE210043, "CERTIFICATE_ERROR_UNKNOWN"},
        {OCSPCLIENT_ERROR_ISSUER_CERTIFICATE_NOT_FOUND, 0xFE240018, "OCSPCLIENT_ERROR_ISSUER_CERTIFICATE_NOT_FOUND"},
        {PROCESS_API_ERROR_WAIT_TIMEOUT, 0xFE2B002D, "PROCESS_API_ERROR_WAIT_TIMEOUT"},
        {PROCESS_API_ERROR_UNKNOWN, 0xFE2B003A, "PROCESS_API_ERROR_UNKNOWN"},
        {THREAD_ERROR_INVALID_STATE, 0xFE34000D, "THREAD_ERROR_INVALID_STATE"},
        {CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT, 0xFE36001F,
         "CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT:The connection attempt was rejected by the VPN Agent service"},
        {CTRANSPORT_ERROR_NON_TAVIK_GATEWAY, 0xFE37004A,
         "CTRANSPORT_ERROR_NON_TAVIK_GATEWAY:we should not connect to non-Tavik gateways"},
        {CTRANSPORT_ERROR_UNKNOWN, 0xFE37004D, "CTRANSPORT_ERROR_UNKNOWN"},
        {DNSREQUEST_ERROR_DNSSERVER_UNREACHABLE, 0xFE420017, "DNSREQUEST_ERROR_DNSSERVER_UNREACHABLE"},
        {APIIPC_ERROR_INIT_IPC_TIMER_INITIATED, 0xFE45000C, "APIIPC_ERROR_INIT_IPC_TIMER_INITIATED"},
        {HTTP_SESSION_ERROR_UNKNOWN, 0xFE460025, "HTTP_SESSION_ERROR_UNKNOWN"},
        {EVENTLIST_ERROR_BAD_EVENT_PIPE, 0xFE8C000C,
         "EVENTLIST_ERROR_BAD_EVENT_PIPE:The event's data structure does not contain a valid OS pipe handle."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<unsigned long>(c.code), c.expected) << c.tableEntry;
        EXPECT_EQ(entry(c.expected), c.tableEntry);
    }
}

// Three shapes of table are accepted: a one-entry placeholder, the empty table of CLeaf, and a
// real table of at least eleven slots. The first two leave the loop early because the later checks
// read slots 0 and 9.
TEST(StatusCodes, RegistryHasEveryModuleWithItsTable)
{
    EXPECT_EQ(PXNAGENT::kErrorTableCount, 260u);
    EXPECT_EQ(MODULE_ID_MUST_BE_LAST_PXNAGENT, 260);
    size_t names = 0;
    size_t placeholders = 0;
    for (unsigned m = 0; m < PXNAGENT::kErrorTableCount; ++m) {
        const SC_ERROR_TABLE_INFO& t = errorTableInfo[m];
        // Counted before any branch, so the total takes in the placeholders' single slots and the
        // unused null slots of real tables.
        names += t.numTblEntries;
        if (t.numTblEntries == 1) {
            EXPECT_STREQ(t.pTbl[0], "DUMMY_ERROR_NOT_IMPLEMENTED") << m;
            ++placeholders;
            continue;
        }
        // The only module allowed to have no entries. Its table pointer is null, so it has to be
        // skipped before slot 0 is read below.
        if (m == CLeaf_MODULEID) {
            EXPECT_EQ(t.numTblEntries, 0u);
            EXPECT_EQ(t.pTbl, nullptr);
            continue;
        }
        // P_SUCCESS first, P_ERROR_UNKNOWN last, and the nine common names
        ASSERT_GE(t.numTblEntries, 11u) << m;
        const std::string first = t.pTbl[0];
        // "_SUCCESS" is 8 characters long. Requiring more than 8 keeps the subtraction below from
        // wrapping and leaves a prefix that is not empty: "EVENT_SUCCESS" has 13, which gives
        // "EVENT".
        ASSERT_GT(first.size(), 8u);
        const std::string prefix = first.substr(0, first.size() - 8);
        EXPECT_EQ(first, prefix + "_SUCCESS") << m;
        EXPECT_EQ(std::string(t.pTbl[9]), prefix + "_ERROR_UNEXPECTED") << m;
        const std::string last = t.pTbl[t.numTblEntries - 1];
        // One module uses two prefixes: its slots 0 and 9 begin with FILESYSTEMWATCHER, its last
        // slot with FILEWATCHER.
        EXPECT_EQ(last, (m == CFileSystemWatcher_MODULEID ? "FILEWATCHER" : prefix) + "_ERROR_UNKNOWN") << m;
        // Indexes a module does not list are unused (null); the shared ones
        // and the catch-all always have a name.
        for (uint32_t i = 0; i < t.numTblEntries; ++i) {
            if (i <= PXN_LAST_SHARED_INDEX || i + 1 == t.numTblEntries) {
                ASSERT_NE(t.pTbl[i], nullptr) << m << "/" << i;
            }
        }
    }
    // Totals over all 260 modules. They catch a slot added to or lost from a table that no row
    // above names.
    EXPECT_EQ(names, 4468u);
    EXPECT_EQ(placeholders, 16u);
    // Compares addresses, not contents: the two modules share one array.
    EXPECT_EQ(errorTableInfo[KelpwatchIfc_MODULEID].pTbl, errorTableInfo[PerAppMgr_MODULEID].pTbl);
    // The last code of this module is 0xFE37004D; index 0x4D is 77, so the table needs 78 slots.
    EXPECT_EQ(errorTableInfo[CTransport_MODULEID].numTblEntries, 78u);
    // The smallest real table: success, the nine shared names and the catch-all, with nothing of
    // its own.
    EXPECT_EQ(errorTableInfo[ExternalBrowserSSOController_MODULEID].numTblEntries, 11u);
    EXPECT_STREQ(errorTableInfo[CFileSystemWatcher_MODULEID].pTbl[0], "FILESYSTEMWATCHER_SUCCESS");
}

}  // namespace
