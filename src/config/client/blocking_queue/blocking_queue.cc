// The time-out text of BlockingQueue::Pop, shared by every instantiation.
#include "config/client/blocking_queue/blocking_queue.h"

#include "absl/strings/str_cat.h"

namespace tarno {
namespace util {

std::string PopTimedOutMessage(absl::Duration timeout) {
  return absl::StrCat("BlockingQueue Pop timed out: ",
                      absl::FormatDuration(timeout));
}

}  // namespace util
}  // namespace tarno
