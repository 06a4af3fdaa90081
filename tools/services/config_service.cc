// The configuration service stand-in's request handling and answers.
#include "tools/services/config_service.h"

#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "config/core/proto/enums.pb.h"

namespace kest::services {
namespace {

using experiments::skewbeam::ApplicationRequest;
using experiments::skewbeam::ApplicationResponse;
using experiments::skewbeam::ExperimentsAndConfigsRequest;
using experiments::skewbeam::ExperimentsAndConfigsResponse;
using experiments::skewbeam::FetchReason;
using experiments::skewbeam::ParamPartition;

// Answers a posted sync request from the flag file and prints what was asked and what was given.
// Register routes kConfigPath to Handle, which decodes the body, reads the flag file anew and
// prints through RequestText, ApplicationText and OutcomeText before it sets the status.
// BuildConfigResponse supplies the body, and only when the file's status is 200. The printed
// outcome and the body look packages up in the same FlagFile by the same config package, so a line
// and its answer agree. Strings taken from the request or the file as raw bytes go through C
// escapes where they are quoted.
std::string Quoted(const std::string& bytes) {
  return absl::StrCat("\"", absl::CHexEscape(bytes), "\"");
}

// Tells an absent reason from one that is present: reading an unset field would give its default
// value, which would look like a reason the caller sent. The number follows the name in
// parentheses.
std::string ReasonText(const ExperimentsAndConfigsRequest& request) {
  if (!request.has_fetch_reason()) return "none";
  return absl::StrCat(FetchReason::Type_Name(request.fetch_reason()), " (",
                      static_cast<int>(request.fetch_reason()), ")");
}

// What the request says about the caller: query, reason, client type, cookie
// and how many account tokens it carries (never the cookie or the tokens).
std::string RequestText(const httplib::Request& http,
                        const ExperimentsAndConfigsRequest& request) {
  // When the request has no client properties this refers to protobuf's default instance, so the
  // cookie test below needs no separate presence check.
  const ::experiments::skewbeam::ClientProperties& client =
      request.client_properties();
  std::string cookie = client.has_pseudonymous_cookie()
                           ? absl::StrCat("cookie of ",
                                          client.pseudonymous_cookie().size(),
                                          " bytes")
                           : "no cookie";
  const std::string authorization = http.get_header_value("Authorization");
  size_t tokens = 0;
  // Tokens are joined with '+' after the seven characters of "Bearer ": "Bearer a+b+c" counts 3. A
  // missing header or another scheme leaves the count at 0.
  if (absl::StartsWith(authorization, "Bearer ")) {
    // The pieces are views into a temporary string that lives only until the end of this
    // statement, so just their number may leave it.
    tokens = std::vector<absl::string_view>(
                 absl::StrSplit(authorization.substr(7), '+'))
                 .size();
  }
  return absl::StrCat(
      "query r=", http.get_param_value("r"), " c=", http.get_param_value("c"),
      ", reason ", ReasonText(request), ", client type ",
      request.has_client_type() ? absl::StrCat(request.client_type()) : "none",
      ", ", cookie, ", ", tokens, " account tokens");
}

// The account is printed as its token index, not as a token. An application without partition tags
// prints "partitions []", and a tokens tag that is present but empty still prints as "".
std::string ApplicationText(const ApplicationRequest& application) {
  std::vector<std::string> tags;
  for (const auto& tag : application.param_partition_tag()) {
    tags.push_back(absl::StrCat(tag.id(), " ", Quoted(tag.tag())));
  }
  const auto& scope = application.scope();
  return absl::StrCat(
      "package \"", absl::CHexEscape(scope.config_package()), "\" version ",
      scope.version_code(), ", account ", scope.device_account().auth_token_index(),
      ", partitions [", absl::StrJoin(tags, ", "), "]",
      application.has_tokens_tag()
          ? absl::StrCat(", tokens tag ", Quoted(application.tokens_tag()))
          : "");
}

// What is answered for one package; `absent` when the file lacks it.
std::string OutcomeText(const FlagFile& file, const FlagPackage* package,
                        absl::string_view absent) {
  std::string text;
  // The status is tested before the package because Handle sends no body for a status other than
  // 200, whatever the file says about the package.
  if (file.status != 200) {
    text = absl::StrCat("status ", file.status);
  } else if (package == nullptr) {
    text = std::string(absent);
  } else {
    text = absl::StrCat(package->partitions.size(), " partitions, ",
                        package->flag_count(), " flags");
  }
  // Added to every outcome, since Handle sends the header with every status the file gives: status
  // 503 with the value 120 reads: status 503, Retry-After "120".
  if (file.retry_after) {
    absl::StrAppend(&text, ", Retry-After ", Quoted(*file.retry_after));
  }
  return text;
}

}  // namespace

ExperimentsAndConfigsResponse BuildConfigResponse(
    const FlagFile& file, const ExperimentsAndConfigsRequest& request) {
  ExperimentsAndConfigsResponse response;
  // Optional values of the file are copied only when present, so that the client sees a missing
  // one as unset and not as empty or zero.
  if (file.cookie) response.set_pseudonymous_cookie(*file.cookie);
  if (file.server_configuration_version) {
    response.set_server_configuration_version(*file.server_configuration_version);
  }
  for (const ApplicationRequest& application : request.application_request()) {
    const FlagPackage* package = file.Find(application.scope().config_package());
    // An unknown package gets no entry at all. The response can thus be shorter than the request,
    // and positions in the two do not correspond; the scope tells which application an answer
    // belongs to.
    if (package == nullptr) continue;
    ApplicationResponse& answer = *response.add_application_response();
    auto& scope = *answer.mutable_scope();
    scope.set_config_package(package->name);
    // The version and the token index are echoed from the request; the file selects by package
    // name alone, so two requests for one package with different accounts get the same flags under
    // their own scopes.
    scope.set_version_code(application.scope().version_code());
    scope.mutable_device_account()->set_auth_token_index(
        application.scope().device_account().auth_token_index());
    if (package->experiment_token) {
      answer.set_experiment_token(*package->experiment_token);
    }
    if (package->server_trigger_token) {
      answer.set_server_trigger_token(*package->server_trigger_token);
    }
    if (package->tokens_tag) answer.set_tokens_tag(*package->tokens_tag);
    // The partition tags in the request are not consulted: the whole package is sent even if the
    // client already holds some of it, with each partition marked REPLACE.
    for (const FlagPartition& partition : package->partitions) {
      ParamPartition& out = *answer.add_param_partition();
      out.mutable_param_partition_tag()->set_id(partition.id);
      out.mutable_param_partition_tag()->set_tag(partition.tag);
      out.set_update_type(ParamPartition::REPLACE);
      for (const auto& param : partition.params) *out.add_param() = param;
    }
  }
  return response;
}

ConfigService::ConfigService(std::string flag_file_path, PrintLine print)
    : flag_file_path_(std::move(flag_file_path)), print_(std::move(print)) {}

void ConfigService::Register(httplib::Server& server) {
  // The handler keeps a plain pointer to this object, which must therefore outlive the server's
  // use of the route.
  server.Post(kConfigPath, [this](const httplib::Request& request,
                                  httplib::Response& response) {
    Handle(request, response);
  });
}

void ConfigService::Handle(const httplib::Request& http,
                           httplib::Response& response) {
  ExperimentsAndConfigsRequest request;
  // The body is decoded before the file is read, so a malformed request gets 400 even when the
  // flag file could not be read either.
  if (!request.ParseFromString(http.body)) {
    print_(absl::StrCat("config: request body of ", http.body.size(),
                        " bytes does not parse; answering 400"));
    response.status = 400;
    return;
  }
  // One reading serves the printed lines, the header, the status and the body, so an edit made
  // during the request cannot mix two versions in one answer.
  absl::StatusOr<FlagFile> file = ReadFlagFile(flag_file_path_);
  if (!file.ok()) {
    print_(absl::StrCat("config: ", file.status().message(), "; answering 500"));
    response.status = 500;
    return;
  }
  const std::string caller = RequestText(http, request);
  // The loop below prints nothing for an empty list; this keeps such a sync visible. With status
  // 200 its outcome is "no packages", otherwise the status.
  if (request.application_request().empty()) {
    print_(absl::StrCat("config: ", caller, ", no application requests -> ",
                        OutcomeText(*file, nullptr, "no packages")));
  }
  for (const ApplicationRequest& application : request.application_request()) {
    print_(absl::StrCat(
        "config: ", caller, ", ", ApplicationText(application), " -> ",
        OutcomeText(*file, file->Find(application.scope().config_package()),
                    "not in the flag file")));
  }
  // Set before the early return, because answers with another status carry the header too.
  if (file->retry_after) response.set_header("Retry-After", *file->retry_after);
  response.status = file->status;
  if (file->status != 200) return;
  response.set_content(BuildConfigResponse(*file, request).SerializeAsString(),
                       "application/x-protobuf");
}

}  // namespace kest::services
