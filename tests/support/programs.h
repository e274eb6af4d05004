// Where the built programs are, for the tests that run them as processes.
// Include only in a test that CMake marks with talven_test_runs_programs(),
// which defines these paths and builds both programs first.
#pragma once

#include <string>

namespace talven_test {

inline const std::string TALVEN = TALVEN_PATH;
inline const std::string UNTALVEN = UNTALVEN_PATH;
inline const std::string DATAGEN = DATAGEN_PATH;

}  // namespace talven_test
