#include "utils/files.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace quarsmith {
namespace {

using testing::TempDir;
using testing::write_file;

}  // namespace
}  // namespace quarsmith
