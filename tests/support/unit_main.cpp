// Entry point of the unit tests: no display, no toolkit application.
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <wx/init.h>

int main(int argc, char** argv)
{
    SetUpTestEnvironment();
    testing::InitGoogleTest(&argc, argv);
    wxInitializer toolkit;
    if (!toolkit.IsOk())
        return 2;
    InstallAssertHandler();
    return RUN_ALL_TESTS();
}
