// One blocking libcurl transfer per report. The URL comes from the handler's
// command line; only https is allowed and the peer is always verified.
#include "platform/crashdump/report_uploader.h"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/crashdump/atomic_file.h"
#include "platform/crashdump/logging.h"
#include "platform/crashdump/minidump_annotations.h"
#include "platform/crashdump/minidump_writer.h"
#include "platform/crashdump/uuid.h"
#include "platform/win32/path_mapping.h"
#include "platform/win32/utf_conversion.h"
#include "platform/wininet/trust_store.h"

namespace crashpad {
namespace {

// Sends pending crash reports as blocking HTTPS form posts and writes each outcome back to the
// report database. ProcessPendingReports drives it: ReadDump loads a dump, ReadAttachments loads
// the extra files once for the pass, Post builds and sends the form, and ServerId filters the
// answer before it is stored. Transfers run one after another on the calling thread, so a slow
// server delays the later reports. A dump that can't be read or sent is recorded as a failed
// attempt, and the loop goes on.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kTransferTimeoutSeconds = 300;
constexpr size_t kMaxServerIdSize = 1024;
constexpr size_t kMaxResponseSize = 64 << 10;

struct CurlDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// libcurl may call this many times for one answer, so the check is on the sum so far. Returning
// fewer bytes than were offered makes curl_easy_perform fail with a write error, and Post then
// returns false even when the status was 2xx.
size_t CollectResponse(char* data, size_t size, size_t count, void* target) {
  auto* response = static_cast<std::string*>(target);
  const size_t bytes = size * count;
  if (response->size() + bytes > kMaxResponseSize) return 0;  // aborts
  response->append(data, bytes);
  return bytes;
}

// The service's report id, or empty when its answer is not one the
// database can hold.
std::string ServerId(std::string body) {
  // Trimmed before the checks, as a trailing line break would otherwise fail the printable test:
  // "report-17\r\n" becomes "report-17".
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r' ||
                           body.back() == ' ')) {
    body.pop_back();
  }
  if (body.size() > kMaxServerIdSize) return "";
  for (char c : body) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned, they fail the second.
    if (c < 0x20 || c > 0x7e) return "";
  }
  return body;
}

struct Attachment {
  std::string name;  // the file's base name
  std::string bytes;
};

std::optional<Attachment> ReadAttachment(const std::string& path) {
  const std::optional<std::u16string> wide = kest::win32::Utf8ToWide(path);
  const std::optional<std::string> posix =
      wide ? kest::win32::ToPosixPath(wide->c_str()) : std::nullopt;
  Attachment attachment;
  if (!posix) {
    CRASHDUMP_LOG(Warning) << "attachment " << path << " left out: not a usable path";
    return std::nullopt;
  }
  switch (internal::ReadSmallFile(*posix, kMaxAttachmentSize, &attachment.bytes)) {
    case internal::ReadResult::kOk:
      break;
    case internal::ReadResult::kTooLarge:
      CRASHDUMP_LOG(Warning) << "attachment " << path << " left out: larger than "
                             << kMaxAttachmentSize << " bytes";
      return std::nullopt;
    case internal::ReadResult::kMissing:
    case internal::ReadResult::kFailed:
      CRASHDUMP_LOG(Warning) << "attachment " << path << " left out: can't be read";
      return std::nullopt;
  }
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name. A
  // path ending in a slash gives an empty name, refused below.
  attachment.name = posix->substr(posix->rfind('/') + 1);
  if (attachment.name.empty()) {
    CRASHDUMP_LOG(Warning) << "attachment " << path << " left out: not a file";
    return std::nullopt;
  }
  return attachment;
}

std::vector<Attachment> ReadAttachments(const std::vector<std::string>& paths) {
  std::vector<Attachment> attachments;
  for (const std::string& path : paths) {
    if (std::optional<Attachment> attachment = ReadAttachment(path)) {
      attachments.push_back(std::move(*attachment));
    }
  }
  return attachments;
}

// The length is passed explicitly, so NUL bytes in binary content don't cut it short. libcurl
// copies the data, so `bytes` need not outlive the call.
void AddFilePart(curl_mime* mime, const std::string& name,
                 const std::string& file_name, const std::string& bytes) {
  curl_mimepart* part = curl_mime_addpart(mime);
  curl_mime_name(part, name.c_str());
  curl_mime_filename(part, file_name.c_str());
  curl_mime_type(part, "application/octet-stream");
  curl_mime_data(part, bytes.data(), bytes.size());
}

void AddField(curl_mime* mime, const std::string& name,
              const std::string& value) {
  curl_mimepart* part = curl_mime_addpart(mime);
  curl_mime_name(part, name.c_str());
  curl_mime_data(part, value.data(), value.size());
}

// Posts the form; true on a 2xx answer, with the answer's body in `*body`.
bool Post(const std::string& url, const std::string& file_name,
          const std::string& minidump,
          const std::vector<Attachment>& attachments, std::string* body) {
  std::unique_ptr<CURL, CurlDeleter> easy(curl_easy_init());
  if (!easy) return false;
  // Declared after `easy` so that it is destroyed first, while the handle it was made from still
  // exists.
  std::unique_ptr<curl_mime, CurlDeleter> mime(curl_mime_init(easy.get()));
  MinidumpAnnotations annotations;
  // A dump without a readable annotations stream is still sent.
  if (ReadMinidumpAnnotations(minidump, &annotations)) {
    for (const auto& [name, value] : annotations.simple) {
      AddField(mime.get(), name, value);
    }
    for (const auto& [name, value] : annotations.list) {
      AddField(mime.get(), name, value);
    }
  }
  AddFilePart(mime.get(), "minidump", file_name, minidump);
  for (const Attachment& attachment : attachments) {
    AddFilePart(mime.get(), attachment.name, attachment.name, attachment.bytes);
  }

  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // Clearing both drops libcurl's built-in certificate locations, so the trusted roots come from
  // the context callback set next.
  curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION,
                   &kest::wininet::InstallTrustStore);
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
  // Makes the request a POST. libcurl does not take ownership of the form, so `mime` has to live
  // until the transfer ends.
  curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CollectResponse);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, body);
  const CURLcode result = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (result != CURLE_OK) {
    CRASHDUMP_LOG(Warning) << "upload failed: " << curl_easy_strerror(result);
    return false;
  }
  // With these options curl_easy_perform gives CURLE_OK for HTTP errors too, so the status needs
  // its own check. Redirects are not followed by default, so a 3xx answer also ends here.
  if (status < 200 || status > 299) {
    CRASHDUMP_LOG(Warning) << "upload failed: HTTP status " << status;
    return false;
  }
  return true;
}

bool ReadDump(const CrashReportDatabase::Report& report, std::string* bytes) {
  const std::optional<std::string> path =
      kest::win32::ToPosixPath(report.file_path.value().c_str());
  return path && internal::ReadSmallFile(*path, kMaxMinidumpSize, bytes) ==
                     internal::ReadResult::kOk;
}

}  // namespace

UploadCounts ProcessPendingReports(CrashReportDatabase* database,
                                   const std::string& url,
                                   const std::vector<std::string>& attachment_paths,
                                   time_t now) {
  UploadCounts counts;
  bool enabled = false;
  if (!database->GetSettings()->GetUploadsEnabled(&enabled)) return counts;
  if (enabled && url.empty()) return counts;
  std::vector<CrashReportDatabase::Report> reports;
  if (database->GetPendingReports(&reports) != CrashReportDatabase::kNoError) {
    return counts;
  }
  std::optional<std::vector<Attachment>> attachments;  // read on first use
  for (const CrashReportDatabase::Report& report : reports) {
    if (!enabled) {
      if (database->SkipReportUpload(report.uuid) ==
          CrashReportDatabase::kNoError) {
        ++counts.skipped;
      }
      continue;
    }
    std::string minidump;
    std::string body;
    const bool readable = ReadDump(report, &minidump);
    // The first readable dump triggers the read; later reports reuse the result, even an empty
    // list, because the optional is then set.
    if (readable && !attachments) attachments = ReadAttachments(attachment_paths);
    // The order matters: completion is recorded only after a 2xx answer, and `*attachments` is
    // reached only when `readable` has made sure it is set.
    if (readable &&
        Post(url, report.uuid.ToString() + ".dmp", minidump, *attachments, &body) &&
        database->RecordUploadComplete(report.uuid, ServerId(std::move(body)),
                                       now) == CrashReportDatabase::kNoError) {
      ++counts.uploaded;
      continue;
    }
    // Reached for an unreadable dump, for a failed post, and when the database could not record
    // the completion.
    database->RecordUploadFailed(report.uuid, now);
    ++counts.failed;
  }
  return counts;
}

}  // namespace crashpad
