// Module reader: crafted maps text and the test process itself.
#include "platform/crashdump/module_reader.h"

#include <gtest/gtest.h>

namespace crashpad {
namespace {

}  // namespace
}  // namespace crashpad
