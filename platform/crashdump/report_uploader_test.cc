// Report uploader against a loopback HTTPS server.
#include "platform/crashdump/report_uploader.h"

#include <gtest/gtest.h>
