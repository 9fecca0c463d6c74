// The posture library object without a library: every entry point answers
// as a failed step instead of calling through a null pointer, and a free is
// never claimed. The loaded cases run through the manager in
// ConnectMgrPostureTest.
#include "Api/PostureLibrary.h"

#include <gtest/gtest.h>

#include <string>

TEST(PostureLibraryTest, WithoutALibraryNoEntryPointIsCalled)
{
    PostureLibrary& library = PostureLibrary::instance();
    ASSERT_TRUE(library.unload("the test"));
    EXPECT_FALSE(library.isLoaded());
    EXPECT_EQ(0, library.boundEntryPoints());

    std::string text = "value";
    EXPECT_EQ(-1, library.init());
    EXPECT_EQ(-1, library.setArg(37, &text[0]));
    EXPECT_EQ(-1, library.prelogin());
    EXPECT_EQ(-1, library.run());
    bool claimed = false;
    EXPECT_FALSE(library.freeIf([&] {
        claimed = true;
        return true;
    }));
    EXPECT_FALSE(claimed);
}
