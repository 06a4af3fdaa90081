// The event codes read back through reflection against the golden table of
// numbers, names and the descriptions that other components quote.
#include <google/protobuf/descriptor.h>

#include <cstdint>
#include <set>
#include <string>

#include "bridge/event_codes.h"
#include "gtest/gtest.h"
#include "metrics/proto/event_codes.pb.h"

namespace kest::desktop::libraries::metrics_recorder {
namespace {

// Pins the generated event-code enum to a table written out here, so that a changed number, name
// or quoted description fails a test. The first test looks up each row's number in the enum's
// descriptor and compares the row with what it finds. The second covers the gaps in the numbering,
// and the third the custom option that carries the descriptions. The static_asserts at the end tie
// the bridge's constants to the same enum at compile time. The tests change no shared state, so
// they can run in any order.
struct Code {
  int number;
  const char* name;
  // Exactly the option's text; null where only its presence is pinned.
  const char* description;
};

// Each number must appear once, because the first test compares the number of rows with the number
// of enum values, and a doubled row could hide a missing one. The numbers 0 to 170 less eight gaps
// give 163 rows. Adjacent literals are joined without a separator, so the space at the end of a
// piece is part of the expected text, as are the two spaces after "minutes)." in row 11.
constexpr Code kCodes[] = {
    {0, "OMBU_EVENT_CODE_UNSPECIFIED", nullptr},
    {1, "RECORDER_INSTANCE_CREATED",
      "The OmbuMetricsRecorder instance was created. Logged from "
      "the OmbuMetricsRecorder's constructor."},
    {2, "RECORDER_STARTED",
      "The OmbuMetricsRecorder started exporting logs in "
      "background. Loggedfrom the StartBackgroundExport() method."},
    {3, "RECORDER_SHUTDOWN",
      "The OmbuMetricsRecorder was shut down. Logged from the "
      "Shutdown() method."},
    {4, "RECORDER_RATE_LIMIT_EXCEEDED",
      "The OmbuMetricsRecorder exceeded the limit for the number "
      "of events added to a batch with a given event code. Logged "
      "with a descriptor representing the exceeding event code and "
      "an event count."},
    {5, "RECORDER_UNFINISHED_DURATION_EVENT",
      "The OmbuMetricsRecorder was shut down with unfinished "
      "duration events. Logged during shutdown with a descriptor "
      "representing the unfinished duration event codes and an "
      "event count."},
    {6, "RECORDER_EVENTS_REMAINING_ON_SHUTDOWN",
      "The OmbuMetricsRecorder was shut down with events remaining "
      "in the queue. These events should be force-flushed on a "
      "successful shutdown. Logged during shutdown with a count of "
      "how many events were remaining."},
    {7, "SYSTEM_HEALTH_APPLICATION_STARTED", nullptr},
    {8, "NODE_IPC_ATTEMPT", nullptr},
    {9, "NODE_IPC_RESULT", nullptr},
    {10, "SYSTEM_HEALTH_APPLICATION_STOPPED",
      "The application was stopped. The event is logged with "
      "details of why the application was stopped and some system "
      "health information. - metric_value: application uptime in "
      "seconds. - record_details: Contains `ApplicationExitDetails`"},
    {11, "SYSTEM_HEALTH_HEARTBEAT",
      "Regular event logged as the application is running (by "
      "default every 15 minutes).  - metric_value: application "
      "uptime in seconds."},
    {12, "VANTAREL_CLIENT_CREATED", nullptr},
    {13, "VANTAREL_NETWORK_FETCH_ATTEMPT", nullptr},
    {14, "VANTAREL_FLAG_SNAPSHOT_CREATED", nullptr},
    {15, "HEALTH_CHECKED", nullptr},
    {16, "KEST_ARCADE_TOS_ACCEPTED_CHECK", nullptr},
    {17, "VANTAREL_CLIENT_STARTED", nullptr},
    {18, "VANTAREL_DATABASE_DIRECTORY_CREATION_FAILURE", nullptr},
    {19, "DEVICE_INTEGRITY_CHECK_TRIGGERED", nullptr},
    {20, "DEVICE_INTEGRITY_CHECK_SUCCEEDED", nullptr},
    {21, "DEVICE_INTEGRITY_CHECK_FAILED", nullptr},
    {22, "DEVICE_INTEGRITY_CHECK_SKIPPED", nullptr},
    {23, "INSTALLER_RECOVERY_CONFIGURATION_SUCCESS", nullptr},
    {24, "INSTALLER_RECOVERY_CONFIGURATION_FAILURE", nullptr},
    {25, "SYSTEM_HEALTH_PROCESS_CPU_USAGE", nullptr},
    {26, "SYSTEM_HEALTH_PROCESS_MEMORY_USAGE", nullptr},
    {27, "SYSTEM_HEALTH_PROCESS_CHECK_FAILED", nullptr},
    {28, "INSTALLER_PROGRAM_INSTALLATION_ATTEMPT", nullptr},
    {29, "INSTALLER_PROGRAM_INSTALLATION_SUCCESS", nullptr},
    {30, "INSTALLER_PROGRAM_INSTALLATION_FAILURE", nullptr},
    {31, "UNINSTALLER_COPY_AND_RERUN_FROM_TEMP_ATTEMPT", nullptr},
    {32, "UNINSTALLER_COPY_AND_RERUN_FROM_TEMP_SUCCESS", nullptr},
    {33, "UNINSTALLER_COPY_AND_RERUN_FROM_TEMP_FAILED", nullptr},
    {34, "UNINSTALLER_UNINSTALL_ATTEMPTED", nullptr},
    {35, "UNINSTALLER_UNINSTALL_SUCCESSFUL", nullptr},
    {36, "UNINSTALLER_UNINSTALL_FAILED", nullptr},
    {37, "UNINSTALLER_REMAINING_FILES_FOUND", nullptr},
    {38, "IDENTITY_ACCOUNTS_ACCOUNT_ADDED", nullptr},
    {39, "IDENTITY_ACCOUNTS_ACCOUNT_CREDENTIAL_UPDATED", nullptr},
    {40, "IDENTITY_ACCOUNTS_ACCOUNT_REMOVED", nullptr},
    {41, "VANTAREL_SYNC_STARTED_FROM_POLICY_STORE_CHANGE", nullptr},
    {42, "VANTAREL_SYNC_NOT_STARTED_FROM_POLICY_STORE_CHANGE", nullptr},
    {43, "VANTAREL_ALLOW_SYNCS_OUTCOME", nullptr},
    {44, "SYSTEM_HEALTH_PROCESS_CPU_ABNORMAL_USAGE", nullptr},
    {45, "SYSTEM_HEALTH_PROCESS_MEMORY_ABNORMAL_USAGE", nullptr},
    {46, "SYSTEM_HEALTH_CRASH", nullptr},
    {47, "DART_INTEROP_REGISTERED",
      "The DartInterop class was registered with callbacks."},
    {48, "WINDOWS_SERVICE_START_SERVICE_CONTROL_DISPATCHER_ERROR",
      "The call to StartServiceCtrlDispatcher returned an error. - "
      "event_descriptor: the Windows error code"},
    {49, "WINDOWS_SERVICE_REGISTER_SERVICE_CONTROL_HANDLER_ERROR",
      "The call to RegisterServiceCtrlHandler returned a null "
      "pointer. - event_descriptor: the Windows error code"},
    {50, "INSTALLATION_ACTION_ATTEMPT", nullptr},
    {51, "INSTALLATION_ACTION_RESULT", nullptr},
    {52, "SYSTEM_HEALTH_PERIODIC_CHECK", nullptr},
    {53, "SYSTEM_HEALTH_NETWORK_LOOKUP_SUCCESS", nullptr},
    {54, "SYSTEM_HEALTH_NETWORK_LOOKUP_FAILURE", nullptr},
    {55, "SYSTEM_HEALTH_PROCESS_PRIVATE_MEMORY_ABNORMAL_USAGE", nullptr},
    {56, "INSTALLATION_FAILURE_RECOVERY_STARTED", nullptr},
    {57, "INSTALLATION_FAILURE_RECOVERY_SUCCESS_UNINSTALLED", nullptr},
    {58, "INSTALLATION_FAILURE_RECOVERY_SUCCESS_REVERTED", nullptr},
    {59, "INSTALLATION_FAILURE_RECOVERY_FAILED", nullptr},
    {60, "SYSTEM_HEALTH_NETWORK_GET_SUCCESS", nullptr},
    {61, "SYSTEM_HEALTH_NETWORK_GET_FAILURE", nullptr},
    {62, "SYSTEM_HEALTH_NETWORK_GET_TIMEOUT", nullptr},
    {64, "ENCRYPTION_CLIENT_ENCRYPT_ATTEMPT",
      "The EncryptionClient attempted to encrypt data."},
    {65, "ENCRYPTION_CLIENT_ENCRYPT_SUCCESS",
      "The EncryptionClient successfully encrypted data."},
    {66, "ENCRYPTION_CLIENT_ENCRYPT_FAILURE",
      "The EncryptionClient failed to encrypt data."},
    {67, "ENCRYPTION_CLIENT_DECRYPT_ATTEMPT",
      "The EncryptionClient attempted to decrypt data."},
    {68, "ENCRYPTION_CLIENT_DECRYPT_SUCCESS",
      "The EncryptionClient successfully decrypted data."},
    {69, "ENCRYPTION_CLIENT_DECRYPT_FAILURE",
      "The EncryptionClient failed to decrypt data."},
    {70, "ENCRYPTION_CLIENT_KEYSET_CREATION_ATTEMPT",
      "The EncryptionClient attempted to create a new Tink keyset."},
    {71, "ENCRYPTION_CLIENT_KEYSET_CREATION_SUCCESS",
      "The EncryptionClient successfully created a new Tink keyset."},
    {72, "ENCRYPTION_CLIENT_KEYSET_CREATION_FAILURE",
      "The EncryptionClient failed to create a new Tink keyset."},
    {73, "RUVIX_PREPARE_INTEGRITY_TOKEN_ATTEMPT", nullptr},
    {74, "RUVIX_PREPARE_INTEGRITY_TOKEN_RESULT", nullptr},
    {75, "RUVIX_REQUEST_INTEGRITY_TOKEN_ATTEMPT", nullptr},
    {76, "RUVIX_REQUEST_INTEGRITY_TOKEN_RESULT", nullptr},
    {77, "INSTALLER_PROCESS_ENUMERATION_FAILED", nullptr},
    {78, "INSTALLER_PROCESS_ENUMERATION_SUCCESS", nullptr},
    {80, "NODE_IPC_CONNECTION_ATTEMPT", nullptr},
    {81, "NODE_IPC_CONNECTION_RESULT", nullptr},
    {82, "IDENTITY_ACCOUNTS_PERIODIC_ACCOUNT_REPORT", nullptr},
    {83, "INSTALLATION_ACTION_UNDO_ATTEMPT", nullptr},
    {84, "INSTALLATION_ACTION_UNDO_RESULT", nullptr},
    {85, "INSTALLATION_ACTION_VERIFY_SERVICE_REGISTRY_RESULT", nullptr},
    {86, "NODE_DATA_STORE_GET_DATA_RESULT", nullptr},
    {87, "NODE_DATA_STORE_UPDATE_DATA_RESULT", nullptr},
    {88, "NODE_DATA_STORE_CORRUPTION", nullptr},
    {89, "ACCOUNT_RESOLUTION_RESULT", nullptr},
    {90, "RUVIX_ATTEST_DEVICE_ATTEMPT", nullptr},
    {91, "RUVIX_ATTEST_DEVICE_RESULT", nullptr},
    {92, "RUVIX_ATTEST_DEVICE_GENERATE_CHALLENGE_ATTEMPT", nullptr},
    {93, "RUVIX_ATTEST_DEVICE_GENERATE_CHALLENGE_RESULT", nullptr},
    {94, "RUVIX_ATTEST_DEVICE_EXECUTE_CHALLENGE_ATTEMPT", nullptr},
    {95, "RUVIX_ATTEST_DEVICE_EXECUTE_CHALLENGE_RESULT", nullptr},
    {96, "RUVIX_ATTEST_DEVICE_REPORT_CHALLENGE_ATTEMPT", nullptr},
    {97, "RUVIX_ATTEST_DEVICE_REPORT_CHALLENGE_RESULT", nullptr},
    {98, "RUVIX_REGISTER_DEVICE_ATTEMPT", nullptr},
    {99, "RUVIX_REGISTER_DEVICE_RESULT", nullptr},
    {102, "RUVIX_REGISTER_DEVICE_GENERATE_CHALLENGE_ATTEMPT", nullptr},
    {103, "RUVIX_REGISTER_DEVICE_GENERATE_CHALLENGE_RESULT", nullptr},
    {104, "RUVIX_REGISTER_DEVICE_EXECUTE_CHALLENGE_ATTEMPT", nullptr},
    {105, "RUVIX_REGISTER_DEVICE_EXECUTE_CHALLENGE_RESULT", nullptr},
    {106, "RUVIX_REGISTER_DEVICE_COMPLETE_REGISTRATION_ATTEMPT", nullptr},
    {107, "RUVIX_REGISTER_DEVICE_COMPLETE_REGISTRATION_RESULT", nullptr},
    {110, "RUVIX_SDK_PREPARE_INTEGRITY_TOKEN_ATTEMPT", nullptr},
    {111, "RUVIX_SDK_PREPARE_INTEGRITY_TOKEN_RESULT", nullptr},
    {112, "RUVIX_SDK_REQUEST_INTEGRITY_TOKEN_ATTEMPT", nullptr},
    {113, "RUVIX_SDK_REQUEST_INTEGRITY_TOKEN_RESULT", nullptr},
    {114, "DEVICE_REGISTRATION_TRIGGERED", nullptr},
    {115, "DEVICE_REGISTRATION_RESULT", nullptr},
    {116, "PURCHASE_RESULT_SERVER_VALID_RESPONSE_CODE", nullptr},
    {117, "PURCHASE_RESULT_SERVER_UNKNOWN_RESPONSE_CODE", nullptr},
    {118, "PURCHASE_RESULT_SERVER_ERROR", nullptr},
    {119, "PURCHASE_RESULT_SERVER_TIMEOUT", nullptr},
    {120, "FETCH_PURCHASED_PRODUCT_OUTCOME", nullptr},
    {121, "NODE_EXTRA_WORK_SUCCESS", nullptr},
    {122, "NODE_EXTRA_WORK_ERROR", nullptr},
    {123, "INSTALLER_START_SERVICE_SUCCESS", nullptr},
    {124, "INSTALLER_START_SERVICE_FAILURE", nullptr},
    {125, "PERIODIC_WORK_RUN_SUCCESS", nullptr},
    {126, "PERIODIC_WORK_RUN_ERROR", nullptr},
    {127, "PERIODIC_WORK_RUN_COMPONENT_ERROR", nullptr},
    {128, "PERIODIC_WORK_STARTUP_SUCCESS", nullptr},
    {129, "PERIODIC_WORK_STARTUP_FAILED_INSUFFICIENT_PERMISSIONS", nullptr},
    {130, "WEBVIEW2_AVAILABILITY_CHECK", nullptr},
    {131, "PERIODIC_WORK_RUN_ATTEMPT", nullptr},
    {132, "PURCHASE_FLOW_STARTED", nullptr},
    {133, "PURCHASE_FLOW_WEBVIEW_FLOW_ALLOWED", nullptr},
    {134, "PURCHASE_FLOW_WEBVIEW_ESCAPE_HATCH_USED", nullptr},
    {135, "PURCHASE_FLOW_SUCCESS", nullptr},
    {136, "PURCHASE_OVERLAY_VERIFIED_PROCESS_REQUESTED", nullptr},
    {137, "PURCHASE_OVERLAY_VERIFIED_PROCESS_OUTCOME", nullptr},
    {138, "PURCHASE_OVERLAY_PROCESS_EXIT_CODE", nullptr},
    {139, "PURCHASE_OVERLAY_PROCESS_EXIT_TIMEOUT", nullptr},
    {142, "PURCHASE_WEBVIEW_WINDOW_INITIALIZATION_STARTED", nullptr},
    {143, "PURCHASE_WEBVIEW_INITIALIZATION_OUTCOME", nullptr},
    {144, "PURCHASE_WEBVIEW_WINDOW_INITIAL_NAVIGATION_STARTED", nullptr},
    {145, "PURCHASE_WEBVIEW_WINDOW_INITIAL_NAVIGATION_COMPLETED", nullptr},
    {146, "PURCHASE_WEBVIEW_WINDOW_REAUTH_STARTED", nullptr},
    {147, "PURCHASE_WEBVIEW_WINDOW_REAUTH_CANCEL", nullptr},
    {148, "PURCHASE_WEBVIEW_WINDOW_REAUTH_ERROR", nullptr},
    {149, "PURCHASE_RESULT_SERVER_SYSTEM_BROWSER_RESPONSE_CODE", nullptr},
    {150, "PURCHASE_RESULT_SERVER_WEBVIEW_RESPONSE_CODE", nullptr},
    {151, "PURCHASE_WEBVIEW_INITIAL_ACQUIRE_FRAME_NAVIGATION_STARTED", nullptr},
    {152, "PURCHASE_WEBVIEW_INITIAL_ACQUIRE_FRAME_NAVIGATION_COMPLETED", nullptr},
    {153, "PURCHASE_FLOW_OVERLAY_START_PURCHASE_FINISHED", nullptr},
    {154, "PURCHASE_OVERLAY_APP_PRELOAD", nullptr},
    {155, "PURCHASE_OVERLAY_APP_PRELOAD_NOT_USED", nullptr},
    {156, "OMBU_IPC_CONNECTION_STATE_CHANGED", nullptr},
    {157, "OMBU_IPC_CHANNEL_SHUTDOWN", nullptr},
    {158, "PURCHASE_OVERLAY_NO_PRELOAD_WEBVIEW_NOT_AVAILABLE", nullptr},
    {159, "VANTAREL_IMMEDIATE_SYNC_RETRY_OUTCOME", nullptr},
    {160, "PURCHASE_WEBVIEW_SET_FOREGROUND_WINDOW_OUTCOME", nullptr},
    {161, "PURCHASE_FLOW_ESCAPE_HATCH_SUCCESS", nullptr},
    {162, "IPC_POLICY_APP_IDENTITY_RESULT",
      "Logged when the interceptor completes validating caller "
      "identity using either the YORIN manifest integrity path or "
      "the Authenticode signature path. - record_details: Contains "
      "`AppIdentityVerificationDetails`"},
    {163, "OVERLAY_LISTENER_TARGET_WINDOW_SET_WINDOW_POS_TOPMOST_FAILED", nullptr},
    {164, "OVERLAY_LISTENER_TARGET_WINDOW_SET_WINDOW_POS_NOTOPMOST_FAILED", nullptr},
    {165, "INSTALLER_MIGRATION_TARGET_ALREADY_EXISTS", nullptr},
    {166, "SYSTEM_HEALTH_PROGRAMDATA_MISMATCH", nullptr},
    {167, "SYSTEM_HEALTH_PROGRAMDATA_MISSING", nullptr},
    {168, "PURCHASE_WEBVIEW_SET_FOREGROUND_WINDOW_FAILURE_NAV_RECHECK", nullptr},
    {169, "APP_USAGE_UPLOAD_RESULT", nullptr},
    {170, "APP_USAGE_UPLOAD_BATCH_SIZE", nullptr},
};

// Works in both directions: the lookups catch a row whose enum value is gone or renamed, and the
// count catches an enum value that has no row.
TEST(EventCodesTest, EveryValueHasItsNumberNameAndDescription) {
  // The descriptor belongs to protobuf's generated pool and lives as long as the process, so
  // nothing here frees it.
  const google::protobuf::EnumDescriptor* codes = OmbuEventCode_descriptor();
  // A new event code needs a row in the table, or this stops the test before any row is looked at.
  // The cast gives both sides the type int, which value_count returns.
  ASSERT_EQ(codes->value_count(), static_cast<int>(std::size(kCodes)));
  for (const Code& code : kCodes) {
    // Adds the row's name to every failure reported in this turn of the loop, since the checks
    // below do not say by themselves which row they were on.
    SCOPED_TRACE(code.name);
    // Looking up by number makes renumbering visible: if two codes swapped their numbers, both
    // would still be found, but each under the other's name.
    const google::protobuf::EnumValueDescriptor* value =
        codes->FindValueByNumber(code.number);
    // Must be fatal because the pointer is dereferenced next. It ends the whole test, so rows
    // after the first missing number are not checked in that run.
    ASSERT_NE(value, nullptr);
    // Compares the characters and not the pointers, as the descriptor's side is a string type.
    EXPECT_EQ(value->name(), code.name);
    const google::protobuf::EnumValueOptions& options = value->options();
    // The unspecified value is the one row that must carry no description. Its null in the table
    // therefore means something else than in the other rows, where the option has to be present.
    if (code.number == 0) {
      EXPECT_FALSE(options.HasExtension(description));
      // Reading an unset string extension yields its default, the empty string, so this alone
      // could not tell an absent option from an empty one. That is why presence is checked
      // separately.
      EXPECT_EQ(options.GetExtension(description), "");
      // Skips the checks below, which demand a description and would fail for this value.
      continue;
    }
    // A new enum value without a description fails here, even when its row has null for the text.
    ASSERT_TRUE(options.HasExtension(description));
    // Rows with a text, such as 47, must match it exactly, including punctuation and spacing. A
    // reworded description has to be changed in the schema and in the table together.
    if (code.description != nullptr) {
      EXPECT_EQ(options.GetExtension(description), code.description);
    } else {
      // For the other rows, such as 7, any text will do as long as there is some, so its wording
      // can change without touching the table.
      EXPECT_NE(options.GetExtension(description), "");
    }
  }
}

// Separates two kinds of gap: 100, 101, 108, 109, 140 and 141 are reserved, so the protobuf
// compiler refuses to give them to a new value, while 63 and 79 are merely unused.
TEST(EventCodesTest, RemovedNumbersAreReservedAndUnusedOnesAreFree) {
  const google::protobuf::EnumDescriptor* codes = OmbuEventCode_descriptor();
  // Collecting single numbers makes the check independent of how the schema groups them: one range
  // from 100 to 101 and two separate entries give the same set.
  std::set<int> reserved;
  for (int i = 0; i < codes->reserved_range_count(); ++i) {
    const auto* range = codes->reserved_range(i);
    // The end of an enum's reserved range is inclusive, unlike that of a message's reserved range.
    // With < in place of <=, a single reserved number, whose start and end are equal, would add
    // nothing.
    for (int n = range->start; n <= range->end; ++n) reserved.insert(n);
  }
  // Compares whole sets, so a reservation that was dropped and one that was added both fail.
  EXPECT_EQ(reserved, (std::set<int>{100, 101, 108, 109, 140, 141}));
  // Besides the six reserved numbers this lists 63 and 79, which nothing else in this test covers.
  // Giving either of them to a new event code means removing it here and adding a row to the
  // table.
  for (int unnamed : {63, 79, 100, 101, 108, 109, 140, 141}) {
    // The number is printed on failure because the loop has no trace of its own, and the check is
    // not fatal, so the remaining numbers are still tried.
    EXPECT_EQ(codes->FindValueByNumber(unnamed), nullptr) << unnamed;
  }
}

// Checks the declaration of the option itself, where the first test checks only the values stored
// through it.
TEST(EventCodesTest, DescriptionIsAStringExtensionOfEnumValueOptions) {
  // Searches by full name, the package followed by the extension's name, so moving the option to
  // another package or renaming it gives null here.
  const google::protobuf::FieldDescriptor* field =
      google::protobuf::DescriptorPool::generated_pool()->FindExtensionByName(
          "kest.desktop.libraries.metrics_recorder.description");
  // Fatal, since every check after it reads through the pointer.
  ASSERT_NE(field, nullptr);
  // Serialized descriptors store the option under this number and not under its name. If it
  // changed, descriptors written earlier would carry the text as an unknown field.
  EXPECT_EQ(field->number(), 535801243);
  // A bytes field would look the same on the wire, so the declared type has to be checked on its
  // own.
  EXPECT_EQ(field->type(), google::protobuf::FieldDescriptor::TYPE_STRING);
  // One description per value: the first test reads it with GetExtension without an index, which a
  // repeated extension would not allow.
  EXPECT_FALSE(field->is_repeated());
  // For an extension, containing_type is the message being extended and not the scope in which the
  // extension is declared.
  EXPECT_EQ(field->containing_type()->full_name(),
            "google.protobuf.EnumValueOptions");
}

// The bridge sends these by number.
namespace bridge = ::kest::desktop::services::native::dart_interop;
// The unqualified name is the generated enum's value, which the table holds at 47, so the bridge's
// constant is held to 47 as well. Converting both sides to int compares plain numbers whatever
// their types, and the braces reject a constant that does not fit. A difference stops the build.
static_assert(int{bridge::DART_INTEROP_REGISTERED} ==
              int{DART_INTEROP_REGISTERED});
// Tied to row 48 in the same way: renumbering only one side does not compile, and renumbering both
// fails the table test.
static_assert(int{bridge::WINDOWS_SERVICE_START_SERVICE_CONTROL_DISPATCHER_ERROR} ==
              int{WINDOWS_SERVICE_START_SERVICE_CONTROL_DISPATCHER_ERROR});
// Tied to row 49. Since 48 and 49 are neighbours and both valid codes, swapping them in the bridge
// would still send known numbers; these two assertions are what would catch it.
static_assert(
    int{bridge::WINDOWS_SERVICE_REGISTER_SERVICE_CONTROL_HANDLER_ERROR} ==
    int{WINDOWS_SERVICE_REGISTER_SERVICE_CONTROL_HANDLER_ERROR});

}  // namespace
}  // namespace kest::desktop::libraries::metrics_recorder
