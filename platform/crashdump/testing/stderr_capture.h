// Test helper: sends file descriptor 2 into a temporary file for the life of
// the object, so tests can read what the crash-dump logging wrote.
#ifndef KEST_PLATFORM_CRASHDUMP_TESTING_STDERR_CAPTURE_H_
#define KEST_PLATFORM_CRASHDUMP_TESTING_STDERR_CAPTURE_H_

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace crashpad::testing {

class StderrCapture {
 public:
  StderrCapture() {
    fflush(stderr);
    char name[] = "/tmp/kest-stderr-XXXXXX";
    fd_ = mkstemp(name);
    unlink(name);
    saved_ = dup(2);
    dup2(fd_, 2);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture() {
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    close(fd_);
  }

  // Everything written so far.
  std::string Text() const {
    fflush(stderr);
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
      ssize_t got = pread(fd_, buffer, sizeof buffer, offset);
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
      offset += got;
    }
    return text;
  }

 private:
  int fd_ = -1;
  int saved_ = -1;
};

}  // namespace crashpad::testing

#endif  // KEST_PLATFORM_CRASHDUMP_TESTING_STDERR_CAPTURE_H_
