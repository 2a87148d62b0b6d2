#pragma once

#include <QString>

// Where the tests find the source tree's scripts and the Python that runs them. Kept out of the tests' own
// compile flags, so that a compiled test does not depend on the folder the tree was checked out in.
namespace TestPaths {

// The source tree's root.
QString sourceDir();
// The test server's and the test proxy's scripts.
QString testServer();
QString testProxy();
// The Python interpreter the build found.
QString python();

} // namespace TestPaths
