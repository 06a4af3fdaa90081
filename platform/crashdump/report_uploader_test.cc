// Report uploader against a loopback HTTPS server that checks the form.
#include "platform/crashdump/report_uploader.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "platform/crashdump/minidump_writer.h"
#include "platform/crashdump/testing/minidump_reader.h"
#include "platform/win32/utf_conversion.h"
#include "platform/wininet/testing/additional_ca.h"
#include "tests/support/test_certificates.h"

namespace crashpad {
namespace {

// Runs the uploader end to end against an HTTPS server in the same process and a report database
// in a temporary directory. A test stores reports through the fixture, sets the upload flag and
// the server's answer, calls ProcessPendingReports, then checks the form the server recorded and
// the report's state in the database. The server handles requests on other threads than the test,
// so its answer and the recorded uploads are shared under a mutex. The certificates object is
// built once and shared by the tests; the fixture registers its CA for the uploader's connections.
const kest::testing::TestCertificates& Certificates() {
  static const kest::testing::TestCertificates certificates;
  return certificates;
}

struct ReceivedUpload {
  std::multimap<std::string, std::string> fields;
  std::string file_name;
  std::string file_type;
  std::string file;
  std::map<std::string, std::string> attachments;  // other file parts
};

// An HTTPS server on 127.0.0.1 answering "/cr/report" with the status and
// body set by the test, recording each upload's form.
class CrashReportServer {
 public:
  // `trusted` only picks the certificate and key. Recording and answering are the same for both
  // kinds, so an empty uploads() in the untrusted case means that no request got through.
  explicit CrashReportServer(bool trusted) {
    const kest::testing::TestCertificates& pki = Certificates();
    server_ = std::make_unique<httplib::SSLServer>(
        trusted ? pki.cert_path().c_str() : pki.untrusted_cert_path().c_str(),
        trusted ? pki.key_path().c_str() : pki.untrusted_key_path().c_str());
    server_->Post("/cr/report", [this](const httplib::Request& request,
                                       httplib::Response& response) {
      // Recorded before the answer goes out, so an answered upload is already in the list when
      // ProcessPendingReports returns. It has to come before the lock below: Record takes the same
      // mutex, and absl::Mutex can't be locked twice by one thread.
      Record(request);
      absl::MutexLock lock(&mu_);
      response.status = status_;
      response.set_content(body_, "text/plain");
    });
    // Bound here and not in the thread, so that port_ is set before url() can be called.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] {
      server_->listen_after_bind();
      // Also reached when listening fails at once; without the flag the destructor would then wait
      // for is_running() for ever.
      listen_ended_.store(true);
    });
  }
  ~CrashReportServer() {
    // stop() is a no-op until the accept loop runs: wait for it to start.
    while (!server_->is_running() && !listen_ended_.load()) {
      std::this_thread::yield();
    }
    server_->stop();
    thread_.join();
  }

  std::string url() const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/cr/report";
  }
  void Answer(int status, std::string body) {
    absl::MutexLock lock(&mu_);
    status_ = status;
    body_ = std::move(body);
  }
  // A copy, since the server's threads may still append to the list.
  std::vector<ReceivedUpload> uploads() {
    absl::MutexLock lock(&mu_);
    return uploads_;
  }

 private:
  void Record(const httplib::Request& request) {
    ReceivedUpload upload;
    if (request.is_multipart_form_data()) {
      for (const auto& [name, part] : request.files) {
        // The uploader's annotation fields carry no file name, which is what tells them from its
        // file parts.
        if (part.filename.empty()) {
          upload.fields.emplace(name, part.content);
        } else if (name == "minidump") {
          upload.file_name = part.filename;
          upload.file_type = part.content_type;
          upload.file = part.content;
        } else {
          EXPECT_EQ(part.filename, name);
          EXPECT_EQ(part.content_type, "application/octet-stream");
          upload.attachments.emplace(name, part.content);
        }
      }
    }
    absl::MutexLock lock(&mu_);
    uploads_.push_back(std::move(upload));
  }

  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  std::atomic<bool> listen_ended_{false};
  int port_ = 0;
  absl::Mutex mu_;
  int status_ ABSL_GUARDED_BY(mu_) = 200;
  std::string body_ ABSL_GUARDED_BY(mu_);
  std::vector<ReceivedUpload> uploads_ ABSL_GUARDED_BY(mu_);
};

class ReportUploaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Certificates().ok());
    kest::wininet::SetAdditionalCaFileForTesting(Certificates().ca_path());
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array,
    // not a literal.
    char name[] = "/tmp/kest-upload-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root_ = name;
    database_ = CrashReportDatabase::Initialize(
        base::FilePath(*kest::win32::Utf8ToWide(root_ + "/Crashpad")));
    ASSERT_NE(database_, nullptr);
  }
  void TearDown() override {
    kest::wininet::SetAdditionalCaFileForTesting("");
    std::filesystem::remove_all(root_);
  }

  // Stores a report whose dump carries `panic` as an annotation.
  UUID StoreReport(const std::string& panic, std::string* dump) {
    ProcessSnapshot snapshot;
    snapshot.simple_annotations = {{"prod", "Game"}, {"ver", "1.2.3"}};
    snapshot.annotations = {{"panic_message", panic}};
    snapshot.extra_memory = {{0x1000, std::vector<uint8_t>(4096, 0x5a)}};
    EXPECT_TRUE(WriteMinidump(snapshot, dump));
    UUID uuid;
    EXPECT_EQ(database_->StoreNewReport(*dump, 1000, &uuid),
              CrashReportDatabase::kNoError);
    return uuid;
  }

  void EnableUploads(bool enabled) {
    ASSERT_TRUE(database_->GetSettings()->SetUploadsEnabled(enabled));
  }

  // Reads the database again on each call, so a list fetched before a pass doesn't show that
  // pass's changes.
  std::vector<CrashReportDatabase::Report> Pending() {
    std::vector<CrashReportDatabase::Report> reports;
    EXPECT_EQ(database_->GetPendingReports(&reports), CrashReportDatabase::kNoError);
    return reports;
  }
  std::vector<CrashReportDatabase::Report> Completed() {
    std::vector<CrashReportDatabase::Report> reports;
    EXPECT_EQ(database_->GetCompletedReports(&reports),
              CrashReportDatabase::kNoError);
    return reports;
  }

  std::string root_;
  std::unique_ptr<CrashReportDatabase> database_;
};

TEST_F(ReportUploaderTest, UploadsEachReportAsAMultipartForm) {
  CrashReportServer server(true);
  // The line break is there to be trimmed: the stored id checked below is "report-17".
  server.Answer(200, "report-17\r\n");
  std::string first_dump;
  std::string second_dump;
  const UUID first = StoreReport("first panic", &first_dump);
  const UUID second = StoreReport("second panic", &second_dump);
  EnableUploads(true);

  const UploadCounts counts = ProcessPendingReports(database_.get(), server.url(), {}, 2000);
  EXPECT_EQ(counts.uploaded, 2);
  EXPECT_EQ(counts.failed, 0);
  EXPECT_TRUE(Pending().empty());
  const std::vector<CrashReportDatabase::Report> completed = Completed();
  ASSERT_EQ(completed.size(), 2u);
  for (const CrashReportDatabase::Report& report : completed) {
    EXPECT_TRUE(report.uploaded);
    EXPECT_EQ(report.id, "report-17");
    EXPECT_EQ(report.upload_attempts, 1);
    EXPECT_EQ(report.last_upload_attempt_time, 2000);
  }

  const std::vector<ReceivedUpload> uploads = server.uploads();
  ASSERT_EQ(uploads.size(), 2u);
  const std::pair<UUID, std::string> sent[] = {{first, first_dump},
                                               {second, second_dump}};
  for (const ReceivedUpload& upload : uploads) {
    // Matched by content, not by position: both reports were stored with the same value 1000, so
    // the test relies on no order between them.
    const auto match = std::find_if(
        std::begin(sent), std::end(sent),
        [&](const auto& report) { return upload.file == report.second; });
    ASSERT_NE(match, std::end(sent));
    EXPECT_EQ(upload.file_name, match->first.ToString() + ".dmp");
    EXPECT_EQ(upload.file_type, "application/octet-stream");
    const std::string panic = match == std::begin(sent) ? "first panic" : "second panic";
    // Compares the whole set, so an extra or missing field fails. A multimap sorts by name, so the
    // sending order is not checked.
    EXPECT_EQ(upload.fields, (std::multimap<std::string, std::string>{
                                 {"prod", "Game"},
                                 {"ver", "1.2.3"},
                                 {"panic_message", panic}}));
    testing::MinidumpFile file;
    std::string error;
    EXPECT_TRUE(testing::ReadMinidump(upload.file, &file, &error)) << error;
  }
}

TEST_F(ReportUploaderTest, AttachmentsGoAsFilePartsAndBadOnesAreLeftOut) {
  CrashReportServer server(true);
  const std::string log = "first line\nsecond line\n";
  // The length is given because the literal starts with a NUL: 3 escaped bytes plus the 7 of "
  // binary" make 10.
  const std::string blob("\0\x01\xff binary", 10);
  // Each temporary stream is destroyed, and so flushed and closed, at the end of its statement,
  // before the uploader reads the file.
  std::ofstream(root_ + "/game.log") << log;
  std::ofstream(root_ + "/state.bin", std::ios::binary) << blob;
  // One byte over the limit: 4 << 20 is 4,194,304, so this file gets 4,194,305 bytes.
  std::ofstream(root_ + "/huge.bin", std::ios::binary)
      << std::string(kMaxAttachmentSize + 1, 'h');
  std::filesystem::create_directory(root_ + "/folder");
  std::string dump;
  StoreReport("panic", &dump);
  EnableUploads(true);

  // Three bad entries stand between the two good ones, so finding state.bin shows that the loop
  // goes on after a refusal.
  const std::vector<std::string> attachments = {
      root_ + "\\game.log",   // a Windows-shaped separator
      root_ + "/missing.txt",
      root_ + "/huge.bin",
      root_ + "/folder",
      root_ + "/state.bin",
  };
  EXPECT_EQ(ProcessPendingReports(database_.get(), server.url(), attachments, 2000).uploaded,
            1);
  const std::vector<ReceivedUpload> uploads = server.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].file, dump);
  EXPECT_EQ(uploads[0].attachments,
            (std::map<std::string, std::string>{{"game.log", log}, {"state.bin", blob}}));
  ASSERT_EQ(Completed().size(), 1u);
}

TEST_F(ReportUploaderTest, AFailedUploadStaysPendingForALaterTry) {
  CrashReportServer server(true);
  server.Answer(500, "busy");
  std::string dump;
  StoreReport("panic", &dump);
  EnableUploads(true);

  // Each pass tries the report once. It stays pending, so the second call finds it again, and the
  // attempt count reaches 2 with the later time 3000.
  EXPECT_EQ(ProcessPendingReports(database_.get(), server.url(), {}, 2000).failed, 1);
  EXPECT_EQ(ProcessPendingReports(database_.get(), server.url(), {}, 3000).failed, 1);
  std::vector<CrashReportDatabase::Report> pending = Pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].upload_attempts, 2);
  EXPECT_EQ(pending[0].last_upload_attempt_time, 3000);
  EXPECT_FALSE(pending[0].uploaded);

  // An answer that is no server id is stored as none.
  server.Answer(201, "bad\x01id");
  EXPECT_EQ(ProcessPendingReports(database_.get(), server.url(), {}, 4000).uploaded, 1);
  const std::vector<CrashReportDatabase::Report> completed = Completed();
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_TRUE(completed[0].uploaded);
  EXPECT_EQ(completed[0].id, "");
  // The successful attempt counts too: two failures and one success make 3.
  EXPECT_EQ(completed[0].upload_attempts, 3);
  // The server records a form before it answers, so the two uploads answered with 500 are
  // included.
  EXPECT_EQ(server.uploads().size(), 3u);
}

TEST_F(ReportUploaderTest, ADumpWithoutAnnotationsIsSentWithoutFields) {
  CrashReportServer server(true);
  UUID uuid;
  // These bytes are no valid minidump: Post finds no annotations to turn into fields, and the dump
  // part is still sent unchanged.
  ASSERT_EQ(database_->StoreNewReport("MDMP but nothing else", 1000, &uuid),
            CrashReportDatabase::kNoError);
  EnableUploads(true);
  EXPECT_EQ(ProcessPendingReports(database_.get(), server.url(), {}, 2000).uploaded, 1);
  const std::vector<ReceivedUpload> uploads = server.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(uploads[0].fields.empty());
  EXPECT_EQ(uploads[0].file, "MDMP but nothing else");
}

TEST_F(ReportUploaderTest, AnUntrustedServerIsNeverSentTheReport) {
  CrashReportServer server(false);
  std::string dump;
  StoreReport("panic", &dump);
  EnableUploads(true);

  EXPECT_EQ(ProcessPendingReports(database_.get(), server.url(), {}, 2000).failed, 1);
  // Verification fails during the TLS handshake, before an HTTP request is sent, so the handler
  // never ran.
  EXPECT_TRUE(server.uploads().empty());
  ASSERT_EQ(Pending().size(), 1u);
  // Plain http is refused as well.
  std::string url = server.url();
  // Replaces the five characters "https" and keeps host, port and path. CURLOPT_PROTOCOLS_STR
  // allows https only, so libcurl refuses the URL without connecting, and that still counts as an
  // attempt.
  url.replace(0, 5, "http");
  EXPECT_EQ(ProcessPendingReports(database_.get(), url, {}, 2000).failed, 1);
  EXPECT_EQ(Pending()[0].upload_attempts, 2);
}

TEST_F(ReportUploaderTest, UploadsOffSkipsAndNoUrlWaits) {
  CrashReportServer server(true);
  std::string dump;
  StoreReport("panic", &dump);
  EnableUploads(true);
  const UploadCounts waiting = ProcessPendingReports(database_.get(), "", {}, 2000);
  EXPECT_EQ(waiting.uploaded + waiting.skipped + waiting.failed, 0);
  ASSERT_EQ(Pending().size(), 1u);
  EXPECT_EQ(Pending()[0].upload_attempts, 0);

  EnableUploads(false);
  // The flag decides before the URL is used: the report is completed without contacting the
  // server, as the empty upload list below shows.
  EXPECT_EQ(ProcessPendingReports(database_.get(), server.url(), {}, 2000).skipped, 1);
  EXPECT_TRUE(Pending().empty());
  const std::vector<CrashReportDatabase::Report> completed = Completed();
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_FALSE(completed[0].uploaded);
  EXPECT_EQ(completed[0].upload_attempts, 0);
  EXPECT_TRUE(server.uploads().empty());
}

}  // namespace
}  // namespace crashpad
