// Tests of the Windows and POSIX error spaces, the portable status codes and
// the Win32 and errno failure statuses, with the utility logger's lines
// taken by a test sink.
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/internal/strerror.h"
#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/strings/cord.h"
#include "absl/synchronization/mutex.h"
#include "absl/types/optional.h"
#include "base/platform_status/posix_error_space.h"
#include "base/platform_status/posix_util.h"
#include "base/platform_status/status_code_payload.h"
#include "base/platform_status/win_util.h"
#include "base/platform_status/windows_error_space.h"
#include "base/proto/portable_status.pb.h"
#include "base/status/error_space.h"
#include "base/status/status.h"
#include "base/utility_logger/logger_impl.h"
#include "base/utility_logger/logger_sink.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/win32/testing/failure_injection.h"
#include "platform/win32/winerror.h"

namespace tarno::util {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The parts of a logged line that the tests compare. Time, segments and the rest of the call site
// are left out, so expectations don't depend on when or at which line something was logged.
struct UtilityLine {
  int level;
  std::string function;
  std::string message;

  bool operator==(const UtilityLine&) const = default;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// UtilityLine. Failed matches then print readable fields instead of raw bytes.
void PrintTo(const UtilityLine& line, std::ostream* out) {
  *out << "{" << line.level << ", " << line.function << ", \"" << line.message
       << "\"}";
}

// Collects structured log lines under a mutex until a test takes them. Taking empties the store,
// so consecutive checks in one test see separate batches of lines.
class CapturingUtilitySink : public internal::LoggerSink {
 public:
  CapturingUtilitySink() : LoggerSink(kStructured) {}

  void LogStructured(int level, std::optional<absl::Time>,
                     const internal::LogSite& site, absl::string_view message,
                     std::vector<internal::LogSegment>) override {
    absl::MutexLock lock(&mu_);
    // The message is copied into a string, because the view need not stay valid after the call
    // returns.
    lines_.push_back({level, site.function, std::string(message)});
  }

  std::vector<UtilityLine> TakeLines() {
    absl::MutexLock lock(&mu_);
    // Reads and clears in one step under the lock, so a line logged meanwhile is neither lost nor
    // returned twice.
    return std::exchange(lines_, {});
  }

 private:
  absl::Mutex mu_;
  std::vector<UtilityLine> lines_ ABSL_GUARDED_BY(mu_);
};

// Routes the utility logger's lines to a capturing sink for each test.
class PlatformStatusTest : public ::testing::Test {
 protected:
  void SetUp() override { internal::GetLogger()->SetSinkForTesting(sink_); }
  // The logger is a shared object, so the test sink is taken out before the fixture goes away.
  // Injected failures are cleared too; one that a test armed but did not use up could otherwise
  // hit a later test.
  void TearDown() override {
    internal::GetLogger()->SetSinkForTesting({});
    kest::win32::testing::ClearInjectedFailures();
  }

  std::vector<UtilityLine> TakeLines() { return sink_->TakeLines(); }

  // GoogleTest builds a new fixture for each test, so the sink starts empty. The fixture keeps its
  // own reference in order to read the lines back.
  std::shared_ptr<CapturingUtilitySink> sink_ =
      std::make_shared<CapturingUtilitySink>();
};

constexpr int kInfo = 1;

// Keeps two cases apart: nullopt means that no payload is attached, while "" means that one is
// attached with an empty value, as for the number 2 below.
std::optional<std::string> StatusCodePayload(const absl::Status& status) {
  absl::optional<absl::Cord> payload =
      status.GetPayload(kStatusCodePayloadTypeUrl);
  if (!payload.has_value()) return std::nullopt;
  return std::string(*payload);
}

TEST(PortableStatusNameTest, NamesTheDeclaredValuesOnly) {
  struct Case {
    int value;
    std::string name;
  };
  const Case cases[] = {
      {1, "SUCCESS"},
      {3, "GENERIC_ERROR"},
      {4, "AUTH_ERROR"},
      {5, "UNSUPPORTED"},
      {8, "CANCELLED"},
      {10, "TEMPORARILY_UNAVAILABLE"},
      {11, "UNAVAILABLE_RESOURCE"},
      {14, "INVALID_ARGUMENT"},
      {15, "FILE_EXISTS"},
      {21, "TOO_MANY_OPEN_FILES"},
      {23, "PRECONDITION_FAILED"},
      {26, "PERMISSION_DENIED"},
      {27, "MISSING_ATTRIBUTE"},
      {37, "FILE_IO_ERROR"},
      {38, "DISK_FULL"},
      {68, "FILE_IS_NOT_A_DIRECTORY"},
      {81, "INVALID_LOCAL_TITLE"},
      {107, "FILE_SHARING_VIOLATION_ERROR"},
      {204, "CANT_WRITE_ON_READ_ONLY_MODE"},
      // Not values: inside and outside the tabled range.
      {0, ""},
      {2, ""},
      {359, ""},
      {360, ""},
      {-3, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PortableStatusName(c.value), c.name) << c.value;
  }
  // Ties the table to the enum: 19 rows above have a name. Adding a value to the enum fails here,
  // a reminder to give it a row as well.
  EXPECT_EQ(velmo::ds::Status_descriptor()->value_count(), 19);
}

TEST(StatusCodePayloadTest, KeyIsAnyUrlOfTheEnum) {
  // 20 characters of "type.googleapis.com/" plus 15 of "velmo.ds.Status". The next check compares
  // the constant with the name in the descriptor, so renaming the enum or its package shows up
  // here.
  EXPECT_EQ(kStatusCodePayloadTypeUrl.size(), 35u);
  EXPECT_EQ(kStatusCodePayloadTypeUrl,
            "type.googleapis.com/" +
                velmo::ds::Status_descriptor()->full_name());
}

TEST(StatusCodePayloadTest, AttachesTheNameToFailuresOnly) {
  absl::Status ok = absl::OkStatus();
  // Attaching to an OK status must leave it OK; absl statuses carry payloads on errors alone.
  AttachStatusCodePayload(&ok, velmo::ds::DISK_FULL);
  EXPECT_TRUE(ok.ok());

  absl::Status failure = absl::InternalError("x");
  AttachStatusCodePayload(&failure, velmo::ds::DISK_FULL);
  EXPECT_EQ(StatusCodePayload(failure), "DISK_FULL");
  // A number that is not a value gives an empty value.
  AttachStatusCodePayload(&failure, 2);
  // The second attach uses the same type URL and so replaces "DISK_FULL". The result is an empty
  // value, not a missing payload.
  EXPECT_EQ(StatusCodePayload(failure), "");
}

TEST_F(PlatformStatusTest, Win32CodesMapToCanonicalAndPortableCodes) {
  struct Case {
    DWORD code;
    absl::StatusCode canonical;
    velmo::ds::Status portable;
  };
  using C = absl::StatusCode;
  namespace ds = velmo::ds;
  // The portable code can be finer than the canonical one: 5 and 19 are both kPermissionDenied,
  // but 19 becomes CANT_WRITE_ON_READ_ONLY_MODE. It can also merge codes, as 39 and 112 both give
  // DISK_FULL.
  const Case cases[] = {
      {0, C::kOk, ds::SUCCESS},
      {2, C::kNotFound, ds::UNAVAILABLE_RESOURCE},
      {3, C::kNotFound, ds::UNAVAILABLE_RESOURCE},
      {5, C::kPermissionDenied, ds::PERMISSION_DENIED},
      {19, C::kPermissionDenied, ds::CANT_WRITE_ON_READ_ONLY_MODE},
      {21, C::kUnavailable, ds::TEMPORARILY_UNAVAILABLE},
      {32, C::kUnavailable, ds::FILE_SHARING_VIOLATION_ERROR},
      {39, C::kResourceExhausted, ds::DISK_FULL},
      {112, C::kResourceExhausted, ds::DISK_FULL},
      {80, C::kAlreadyExists, ds::FILE_EXISTS},
      {183, C::kAlreadyExists, ds::FILE_EXISTS},
      {87, C::kInvalidArgument, ds::INVALID_ARGUMENT},
      {123, C::kInvalidArgument, ds::INVALID_LOCAL_TITLE},
      {109, C::kFailedPrecondition, ds::PRECONDITION_FAILED},
      {232, C::kFailedPrecondition, ds::PRECONDITION_FAILED},
      {120, C::kUnimplemented, ds::UNSUPPORTED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WindowsErrorToCanonicalCode(c.code), c.canonical) << c.code;
    EXPECT_EQ(ConvertWin32ErrorToStatus(c.code), c.portable) << c.code;
    // The error space takes int codes, hence the cast. It must agree with the free function, since
    // statuses built through either route should get the same canonical code.
    EXPECT_EQ(WindowsErrorSpace::Get()->CanonicalCode(static_cast<int>(c.code)),
              c.canonical)
        << c.code;
  }
  // Checked after the whole table, so a log line from any row, in either mapping, fails the test.
  EXPECT_THAT(TakeLines(), IsEmpty());
}

TEST_F(PlatformStatusTest, UnmappedWin32CodesAreLoggedByEachMapping) {
  // 145 has a canonical code but no portable one.
  EXPECT_EQ(WindowsErrorToCanonicalCode(145),
            absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(ConvertWin32ErrorToStatus(145), velmo::ds::GENERIC_ERROR);
  // One line after two calls: the canonical lookup knew 145 and stayed silent, and the portable
  // lookup logged its fallback. 145 is 9 * 16 + 1, printed as 0x91.
  EXPECT_THAT(TakeLines(),
              ElementsAre(UtilityLine{
                  kInfo, "ConvertWin32ErrorToStatus",
                  "Returning GENERIC_ERROR for unknown Windows Error 0x91"}));

  // The largest DWORD must be logged as unsigned hex, not as -1.
  EXPECT_EQ(WindowsErrorToCanonicalCode(0xFFFFFFFF),
            absl::StatusCode::kUnknown);
  EXPECT_THAT(TakeLines(),
              ElementsAre(UtilityLine{kInfo, "WindowsErrorToCanonicalCode",
                                      "Unknown Windows error 0xFFFFFFFF"}));
}

TEST_F(PlatformStatusTest, ErrnoValuesMapByName) {
  struct Case {
    int errno_value;
    velmo::ds::Status portable;
  };
  namespace ds = velmo::ds;
  // Rows use the macro names because errno numbers differ between systems. EPERM and EACCES,
  // although close in meaning, map to different portable codes.
  const Case cases[] = {
      {0, ds::SUCCESS},
      {EPERM, ds::PERMISSION_DENIED},
      {ENOENT, ds::UNAVAILABLE_RESOURCE},
      {EIO, ds::FILE_IO_ERROR},
      {EACCES, ds::AUTH_ERROR},
      {EEXIST, ds::FILE_EXISTS},
      {ENOTDIR, ds::FILE_IS_NOT_A_DIRECTORY},
      {EINVAL, ds::INVALID_ARGUMENT},
      {EMFILE, ds::TOO_MANY_OPEN_FILES},
      {ENOSPC, ds::DISK_FULL},
      {EROFS, ds::CANT_WRITE_ON_READ_ONLY_MODE},
      {ECANCELED, ds::CANCELLED},
      {ENODATA, ds::MISSING_ATTRIBUTE},
      {ENOTSUP, ds::UNSUPPORTED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertErrnoToStatus(c.errno_value), c.portable)
        << c.errno_value;
  }
  EXPECT_THAT(TakeLines(), IsEmpty());
}

TEST_F(PlatformStatusTest, UnmappedErrnoIsLoggedWithItsText) {
  EXPECT_EQ(ConvertErrnoToStatus(EXDEV), velmo::ds::GENERIC_ERROR);
  EXPECT_EQ(ConvertErrnoToStatus(4000), velmo::ds::GENERIC_ERROR);
  // ElementsAre also fixes order and count, so the lines must follow the two calls. EXDEV brings
  // its system text; 4000 has none, and the number itself is shown instead.
  EXPECT_THAT(
      TakeLines(),
      ElementsAre(
          UtilityLine{kInfo, "ConvertErrnoToStatus",
                      "No mapping to velmo::ds::Status for Error "
                      "Invalid cross-device link"},
          UtilityLine{kInfo, "ConvertErrnoToStatus",
                      "No mapping to velmo::ds::Status for Error bad errno "
                      "4000"}));
}

// Follows one mapped code through the complete status: canonical code, message, error space with
// the raw code, portable payload, printed form and source location.
TEST_F(PlatformStatusTest, Win32StatusCarriesSpaceCodeAndPortableCode) {
  const absl::Status status = MakeWin32ErrorStatus(2, "open failed");
  EXPECT_EQ(status.code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(status.message(), "open failed");
  // The raw code 2 must be recoverable from the status, since the canonical kNotFound is shared
  // with code 3.
  const auto [space, code] = ::util::GetErrorSpaceAndCode(status);
  EXPECT_EQ(space->SpaceName(), "tarno::util::WindowsErrorSpace");
  EXPECT_EQ(code, 2);
  EXPECT_EQ(StatusCodePayload(status), "UNAVAILABLE_RESOURCE");
  // Substrings are matched separately because absl does not specify the order in which payloads
  // are visited.
  EXPECT_THAT(
      ::util::StatusToString(status),
      AllOf(HasSubstr("NOT_FOUND: open failed"),
            HasSubstr("[type.googleapis.com/util.ErrorSpacePayload="
                      "'tarno::util::WindowsErrorSpace::The system cannot "
                      "find the file specified.']"),
            HasSubstr("[type.googleapis.com/velmo.ds.Status="
                      "'UNAVAILABLE_RESOURCE']")));
  // The single location must name this test file, that is, the place that called
  // MakeWin32ErrorStatus and not the helper's own source.
  ASSERT_EQ(::util::GetSourceLocations(status).size(), 1u);
  EXPECT_THAT(::util::GetSourceLocations(status)[0].file_name(),
              HasSubstr("platform_status_test.cc"));

  // Code 0 yields OK, whatever message is passed.
  EXPECT_TRUE(MakeWin32ErrorStatus(0, "no failure").ok());
  EXPECT_THAT(TakeLines(), IsEmpty());
}

TEST_F(PlatformStatusTest, UnmappedWin32StatusLogsTwoLinesEveryTime) {
  // The second round shows that the logging is not limited to the first occurrence of a code.
  for (int round = 0; round < 2; ++round) {
    const absl::Status status = MakeWin32ErrorStatus(1392, "corrupt");
    EXPECT_EQ(status.code(), absl::StatusCode::kUnknown);
    EXPECT_EQ(StatusCodePayload(status), "GENERIC_ERROR");
    // The space's text is looked up only when the status is printed.
    EXPECT_THAT(
        TakeLines(),
        ElementsAre(
            UtilityLine{kInfo, "WindowsErrorToCanonicalCode",
                        "Unknown Windows error 0x570"},
            UtilityLine{kInfo, "ConvertWin32ErrorToStatus",
                        "Returning GENERIC_ERROR for unknown Windows Error "
                        "0x570"}));
  }
}

TEST_F(PlatformStatusTest, ErrnoStatusCarriesPortableCodeWhenMapped) {
  const absl::Status not_found = MakeErrnoStatus(ENOENT, "open");
  EXPECT_EQ(not_found.code(), absl::StatusCode::kNotFound);
  // The given text comes first, then ": " and the system's text for the errno value.
  EXPECT_EQ(not_found.message(),
            "open: " + absl::base_internal::StrError(ENOENT));
  EXPECT_EQ(StatusCodePayload(not_found), "UNAVAILABLE_RESOURCE");
  EXPECT_EQ(::util::GetSourceLocations(not_found).size(), 1u);

  const absl::Status unmapped = MakeErrnoStatus(EXDEV, "rename");
  EXPECT_EQ(unmapped.code(), absl::ErrnoToStatusCode(EXDEV));
  // Differs from the Win32 helper, which attaches GENERIC_ERROR for an unmapped code: here an
  // unmapped errno gets no payload at all.
  EXPECT_EQ(StatusCodePayload(unmapped), std::nullopt);
  // Counts the lines since the test began, so the mapped ENOENT logged nothing and EXDEV logged
  // one line.
  EXPECT_EQ(TakeLines().size(), 1u);

  // The overload without a code reads errno, so it is set directly before the call; a library call
  // in between could overwrite it.
  errno = EEXIST;
  const absl::Status current = MakeErrnoStatus("create");
  EXPECT_EQ(current.code(), absl::StatusCode::kAlreadyExists);
  EXPECT_EQ(current.message(),
            "create: " + absl::base_internal::StrError(EEXIST));
  EXPECT_EQ(StatusCodePayload(current), "FILE_EXISTS");

  EXPECT_TRUE(MakeErrnoStatus(0, "fine").ok());
}

TEST_F(PlatformStatusTest, WindowsMessageKeepsFullStopDropsLineEnd) {
  // The system's texts end in ".\r\n".
  EXPECT_EQ(WindowsErrorMessage(2),
            "The system cannot find the file specified.");
  EXPECT_EQ(WindowsErrorMessage(5), "Access is denied.");
  EXPECT_EQ(WindowsErrorSpace::Get()->String(5), "Access is denied.");
  // Code 0 means success and gives an empty text.
  EXPECT_EQ(WindowsErrorMessage(0), "");
  // No system message for the code.
  EXPECT_EQ(WindowsErrorMessage(0x2000ABCD), "");
}

TEST_F(PlatformStatusTest, WindowsMessageThatDoesNotConvertIsEmpty) {
  // Windows supplies the text in UTF-16, and this makes its conversion fail once. The first lookup
  // must then return "" and the second the full text, so the failed result is not remembered.
  kest::win32::testing::FailNextCall("WideCharToMultiByte",
                                     ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(WindowsErrorMessage(2), "");
  EXPECT_EQ(WindowsErrorMessage(2),
            "The system cannot find the file specified.");
}

TEST_F(PlatformStatusTest, SpacesAreRegisteredAndPrint) {
  // Lookup by name must return the same object as Get(), so comparing pointers is enough to
  // recognise a space.
  EXPECT_EQ(::util::FindErrorSpace("tarno::util::WindowsErrorSpace"),
            WindowsErrorSpace::Get());
  // The registered name has no "tarno::" in front, unlike that of the Windows space, although both
  // classes are reached from the same namespace. The name also appears in printed statuses, as
  // checked below.
  EXPECT_EQ(::util::FindErrorSpace("util::PosixErrorSpace"),
            PosixErrorSpace::Get());

  const ::util::ErrorSpace& posix = *PosixErrorSpace::Get();
  EXPECT_EQ(posix.CanonicalCode(0), absl::StatusCode::kOk);
  EXPECT_EQ(posix.CanonicalCode(ENOENT), absl::StatusCode::kNotFound);
  EXPECT_EQ(posix.String(ENOENT), absl::base_internal::StrError(ENOENT));
  // No canonical code is passed in: the space derives kPermissionDenied from EACCES.
  const absl::Status status =
      ::util::MakeErrorSpaceStatus(posix, EACCES, "read");
  EXPECT_EQ(status.code(), absl::StatusCode::kPermissionDenied);
  // The printed payload joins the space's name and its text for the code with "::".
  EXPECT_THAT(::util::StatusToString(status),
              HasSubstr("='util::PosixErrorSpace::" +
                        absl::base_internal::StrError(EACCES) + "']"));
}

}  // namespace
}  // namespace tarno::util
