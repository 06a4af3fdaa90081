// The crash-report service stand-in's request handling.
#include "tools/services/crash_service.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"

namespace kest::services {

// Receives crash uploads as a stream, checks them and answers with a new id, or with 400 and the
// reason. Handle feeds the body into UploadParts, passes the collected parts to ReadCrashReport
// and takes a number and id only once both have succeeded, so refused uploads are not counted. The
// mutex guards the counter and the id generator, which requests share; it is not held while
// reading or printing.
CrashService::CrashService(PrintLine print, UploadLimits limits)
    : print_(std::move(print)), limits_(limits), ids_(std::random_device{}()) {}

void CrashService::Register(httplib::Server& server) {
  // Taking a ContentReader makes the server hand over the body in pieces, so the limits apply
  // while it arrives. The handler captures this object, which must outlive its use by the server.
  server.Post(kCrashReportPath,
              [this](const httplib::Request& request, httplib::Response& response,
                     const httplib::ContentReader& reader) {
                Handle(request, response, reader);
              });
}

void CrashService::Refuse(httplib::Response& response, const std::string& why) {
  print_(absl::StrCat("crash: upload refused: ", why, "; answering 400"));
  response.status = 400;
  response.set_content(why + "\n", "text/plain");
}

void CrashService::Handle(const httplib::Request& request,
                          httplib::Response& response,
                          const httplib::ContentReader& reader) {
  if (!request.is_multipart_form_data()) {
    // Read and dropped: the multipart reader takes only multipart bodies.
    size_t size = 0;
    reader([&](const char*, size_t length) {
      size += length;
      // Returning false ends the reading once the dropped body exceeds the file limit.
      return size <= limits_.max_file_bytes;
    });
    return Refuse(response, absl::StrCat("not a multipart form (",
                                         request.get_header_value("Content-Type"),
                                         ")"));
  }
  UploadParts parts(limits_);
  const bool read = reader(
      [&](const httplib::MultipartFormData& part) {
        return parts.BeginPart(part.name, part.filename);
      },
      [&](const char* data, size_t length) {
        return parts.Append(absl::string_view(data, length));
      });
  // Checked before the reader's result: a callback that returns false also makes the read fail,
  // and the message would then blame the parsing instead of the limit that was passed.
  if (!parts.status().ok()) return Refuse(response, std::string(parts.status().message()));
  if (!read) return Refuse(response, "the multipart body does not parse");
  absl::StatusOr<CrashReport> report = ReadCrashReport(parts.Take());
  if (!report.ok()) return Refuse(response, std::string(report.status().message()));
  int64_t number = 0;
  const std::string id = NewReportId(&number);
  for (const std::string& line : CrashReportLines(*report, number, id)) print_(line);
  response.set_content(id, "text/plain");
}

std::string CrashService::NewReportId(int64_t* number) {
  // One lock covers both steps, since the generator changes its state on every call just as the
  // counter does.
  absl::MutexLock lock(&mu_);
  *number = ++reports_;
  // Pads to 16 lowercase hex digits, so ids have one length: 255 gives 00000000000000ff.
  return absl::StrFormat("%016x", ids_());
}

int64_t CrashService::report_count() const {
  absl::MutexLock lock(&mu_);
  return reports_;
}

}  // namespace kest::services
