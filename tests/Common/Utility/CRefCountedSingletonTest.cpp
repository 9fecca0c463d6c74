/*
 * Tests the reference-counted singleton base and the smart pointer that holds one acquisition of
 * it, using a small service whose constructor result the caller picks. Creation counts as the
 * first acquisition, acquireInstance adds more, and the last release destroys the object. The
 * tests share one static instance and one live-object counter, so each must give back all it
 * acquired or the next creation would be refused.
 */
#include <gtest/gtest.h>

#include "Common/Base/CInstanceSmartPtr.h"
#include "Common/Utility/CRefCountedSingleton.h"
#include "errors/EVENTErrors.h"

namespace {

// Raised in the constructor and lowered in the destructor, so zero means that every constructed
// service was also destroyed.
int g_live = 0;

// A service whose constructor fails when asked to.
class CService : public CRefCountedSingleton<CService> {
    // The base has to reach the private constructor and destructor, which keep other code from
    // making or deleting a service directly.
    friend class CRefCountedSingleton<CService>;

public:
    static STATUSCODE createSingletonInstance(CService*& rpService, STATUSCODE constructorResult)
    {
        return createSingleton(rpService, EVENT_ERROR_ALREADY_INITIALIZED, "CService::CService", constructorResult);
    }
    int value = 7;

private:
    CService(STATUSCODE& rStatus, STATUSCODE constructorResult)
    {
        // Counted before the status is set, so a construction that reports failure must still be
        // matched by a destructor call.
        ++g_live;
        rStatus = constructorResult;
    }
    ~CService() override { --g_live; }
};

TEST(CRefCountedSingleton, LifecycleFollowsTheAcquisitions)
{
    CService* created = nullptr;
    ASSERT_EQ(CService::createSingletonInstance(created, 0), 0);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(CService::GetAcquisitionCount(), 1u);

    // A non-null dummy that is never dereferenced; it shows that a refused creation sets the
    // output to null.
    CService* second = reinterpret_cast<CService*>(0x1);
    EXPECT_EQ(CService::createSingletonInstance(second, 0), EVENT_ERROR_ALREADY_INITIALIZED);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(CService::GetAcquisitionCount(), 1u);
    EXPECT_EQ(g_live, 1);

    EXPECT_EQ(CService::acquireInstance(), created);
    EXPECT_EQ(CService::acquireInstance(), created);
    // One acquisition from the creation plus two from acquireInstance, so three releases are
    // needed; the refused creation added none.
    EXPECT_EQ(CService::GetAcquisitionCount(), 3u);
    created->releaseInstance();
    created->releaseInstance();
    EXPECT_EQ(g_live, 1);
    created->releaseInstance();  // the last one destroys it
    EXPECT_EQ(g_live, 0);
    // Acquiring does not create: once the instance is gone the result is null.
    EXPECT_EQ(CService::acquireInstance(), nullptr);
    EXPECT_EQ(CService::GetAcquisitionCount(), 0u);

    ASSERT_EQ(CService::createSingletonInstance(created, 0), 0);  // can be made again
    created->releaseInstance();
    EXPECT_EQ(g_live, 0);
}

TEST(CRefCountedSingleton, FailedConstructionLeavesNoInstance)
{
    CService* created = reinterpret_cast<CService*>(0x1);
    EXPECT_EQ(CService::createSingletonInstance(created, EVENT_ERROR_CREATE_FAILED), EVENT_ERROR_CREATE_FAILED);
    // The constructor's status reaches the caller, but the half-made object does not.
    EXPECT_EQ(created, nullptr);
    EXPECT_EQ(g_live, 0);
    EXPECT_EQ(CService::acquireInstance(), nullptr);
}

TEST(CInstanceSmartPtr, ReleasesExactlyTheAcquisitionItHolds)
{
    CService* created = nullptr;
    ASSERT_EQ(CService::createSingletonInstance(created, 0), 0);
    {
        CInstanceSmartPtr<CService> empty;  // holds nothing: destroying it does nothing
        EXPECT_TRUE(!empty);
        CInstanceSmartPtr<CService> held(CService::acquireInstance());
        // The holder takes over the acquisition made by acquireInstance without adding its own, so
        // the count goes from 1 to 2, not 3.
        EXPECT_EQ(CService::GetAcquisitionCount(), 2u);
        EXPECT_TRUE(held == created);
        EXPECT_EQ(held->value, 7);
        EXPECT_EQ((*held).value, 7);
    }
    EXPECT_EQ(CService::GetAcquisitionCount(), 1u);

    {
        CInstanceSmartPtr<CService> held(CService::acquireInstance());
        CService* detached = held.DetachInstance();
        EXPECT_TRUE(held == nullptr);
        // Detaching releases nothing; the raw pointer now carries the duty to release.
        EXPECT_EQ(CService::GetAcquisitionCount(), 2u);
        // Attach a new acquisition: nothing was held, nothing is released.
        EXPECT_EQ(held.AttachInstance(detached), detached);
        EXPECT_EQ(CService::GetAcquisitionCount(), 2u);
        // Attaching another releases the old one once and does not acquire.
        held.AttachInstance(CService::acquireInstance());
        // Acquiring raises the count to 3, then attaching releases the one held before, which
        // brings it back to 2.
        EXPECT_EQ(CService::GetAcquisitionCount(), 2u);
        held.safeReleaseInstance();
        // The holder is empty after the release, so its destructor does not release a second time.
        EXPECT_TRUE(!held);
        EXPECT_EQ(CService::GetAcquisitionCount(), 1u);
    }
    EXPECT_EQ(CService::GetAcquisitionCount(), 1u);

    // A creation function fills the holder through its address.
    created->releaseInstance();
    // The old instance must be gone, or the creation below would return the already-initialized
    // status.
    ASSERT_EQ(g_live, 0);
    {
        CInstanceSmartPtr<CService> holder;
        // The holder's address operator gives the address of its inner pointer, so *& yields the
        // pointer reference that the creation function fills.
        ASSERT_EQ(CService::createSingletonInstance(*&holder, 0), 0);
        EXPECT_EQ(g_live, 1);
    }
    EXPECT_EQ(g_live, 0);  // the holder gave back the creator's acquisition
}

}  // namespace
