// The configuration service stand-in: answers a sync request with the flags
// of the packages it names, as the flag file defines them, and prints one
// line per application request it decoded.
#ifndef KEST_TOOLS_SERVICES_CONFIG_SERVICE_H_
#define KEST_TOOLS_SERVICES_CONFIG_SERVICE_H_

#include <httplib.h>

#include <string>

#include "config/core/proto/experiments.pb.h"
#include "tools/services/flag_file.h"
#include "tools/services/print_line.h"

namespace kest::services {

inline constexpr char kConfigPath[] =
    "/experimentsandconfigs/v1/getExperimentsAndConfigs";

// The answer to `request`: for each application request whose package the
// file defines, every partition of that package with all its flags (REPLACE)
// and the package's tokens, under the scope that the request gave.
experiments::skewbeam::ExperimentsAndConfigsResponse BuildConfigResponse(
    const FlagFile& file,
    const experiments::skewbeam::ExperimentsAndConfigsRequest& request);

class ConfigService {
 public:
  // Reads the flag file at `flag_file_path` again for every request, so that
  // an edited file takes effect at the next sync.
  ConfigService(std::string flag_file_path, PrintLine print);

  // Registers the POST handler of kConfigPath.
  void Register(httplib::Server& server);

  void Handle(const httplib::Request& request, httplib::Response& response);

 private:
  const std::string flag_file_path_;
  const PrintLine print_;
};

}  // namespace kest::services

#endif  // KEST_TOOLS_SERVICES_CONFIG_SERVICE_H_
