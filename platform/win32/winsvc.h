// The service control manager: service records, starting and controlling
// services, and the dispatcher a service process runs.
//
// There is no daemon. Each service is a record file in the state folder (the
// flag --service_state_folder); every call locks the folder's lock file while
// it reads or rewrites a record, so two processes never corrupt one.
// StartServiceW runs the service's binary; its dispatcher
// (StartServiceCtrlDispatcherA) connects back to the starting process, then
// serves controls to the service's handler over a Unix-domain socket and
// SetServiceStatus publishes the status into the record.
#ifndef KEST_PLATFORM_WIN32_WINSVC_H_
#define KEST_PLATFORM_WIN32_WINSVC_H_

#include "platform/win32/types.h"
#include "platform/win32/winerror.h"
#include "platform/win32/winnt.h"

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;
using LPSC_HANDLE = SC_HANDLE*;
struct SERVICE_STATUS_HANDLE__;
using SERVICE_STATUS_HANDLE = SERVICE_STATUS_HANDLE__*;

// The only database.
#define SERVICES_ACTIVE_DATABASEW u"ServicesActive"

// Manager access rights.
#define SC_MANAGER_CONNECT 0x0001u
#define SC_MANAGER_CREATE_SERVICE 0x0002u
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004u
#define SC_MANAGER_LOCK 0x0008u
#define SC_MANAGER_QUERY_LOCK_STATUS 0x0010u
#define SC_MANAGER_MODIFY_BOOT_CONFIG 0x0020u
#define SC_MANAGER_ALL_ACCESS 0x000F003Fu

// Service access rights.
#define SERVICE_QUERY_CONFIG 0x0001u
#define SERVICE_CHANGE_CONFIG 0x0002u
#define SERVICE_QUERY_STATUS 0x0004u
#define SERVICE_ENUMERATE_DEPENDENTS 0x0008u
#define SERVICE_START 0x0010u
#define SERVICE_STOP 0x0020u
#define SERVICE_PAUSE_CONTINUE 0x0040u
#define SERVICE_INTERROGATE 0x0080u
#define SERVICE_USER_DEFINED_CONTROL 0x0100u
#define SERVICE_ALL_ACCESS 0x000F01FFu

// Service types.
#define SERVICE_KERNEL_DRIVER 0x00000001u
#define SERVICE_FILE_SYSTEM_DRIVER 0x00000002u
#define SERVICE_WIN32_OWN_PROCESS 0x00000010u
#define SERVICE_WIN32_SHARE_PROCESS 0x00000020u
#define SERVICE_INTERACTIVE_PROCESS 0x00000100u

// Start types.
#define SERVICE_BOOT_START 0x00000000u
#define SERVICE_SYSTEM_START 0x00000001u
#define SERVICE_AUTO_START 0x00000002u
#define SERVICE_DEMAND_START 0x00000003u
#define SERVICE_DISABLED 0x00000004u

// Error control.
#define SERVICE_ERROR_IGNORE 0x00000000u
#define SERVICE_ERROR_NORMAL 0x00000001u
#define SERVICE_ERROR_SEVERE 0x00000002u
#define SERVICE_ERROR_CRITICAL 0x00000003u

// Current states.
#define SERVICE_STOPPED 0x00000001u
#define SERVICE_START_PENDING 0x00000002u
#define SERVICE_STOP_PENDING 0x00000003u
#define SERVICE_RUNNING 0x00000004u
#define SERVICE_CONTINUE_PENDING 0x00000005u
#define SERVICE_PAUSE_PENDING 0x00000006u
#define SERVICE_PAUSED 0x00000007u

// Controls. User-defined controls are 128-255.
#define SERVICE_CONTROL_STOP 0x00000001u
#define SERVICE_CONTROL_PAUSE 0x00000002u
#define SERVICE_CONTROL_CONTINUE 0x00000003u
#define SERVICE_CONTROL_INTERROGATE 0x00000004u
#define SERVICE_CONTROL_SHUTDOWN 0x00000005u
#define SERVICE_CONTROL_PARAMCHANGE 0x00000006u
#define SERVICE_CONTROL_NETBINDADD 0x00000007u
#define SERVICE_CONTROL_NETBINDREMOVE 0x00000008u
#define SERVICE_CONTROL_NETBINDENABLE 0x00000009u
#define SERVICE_CONTROL_NETBINDDISABLE 0x0000000Au
#define SERVICE_CONTROL_DEVICEEVENT 0x0000000Bu
#define SERVICE_CONTROL_HARDWAREPROFILECHANGE 0x0000000Cu
#define SERVICE_CONTROL_POWEREVENT 0x0000000Du
#define SERVICE_CONTROL_SESSIONCHANGE 0x0000000Eu
#define SERVICE_CONTROL_PRESHUTDOWN 0x0000000Fu
#define SERVICE_CONTROL_TIMECHANGE 0x00000010u
#define SERVICE_CONTROL_TRIGGEREVENT 0x00000020u

// Controls accepted.
#define SERVICE_ACCEPT_STOP 0x00000001u
#define SERVICE_ACCEPT_PAUSE_CONTINUE 0x00000002u
#define SERVICE_ACCEPT_SHUTDOWN 0x00000004u
#define SERVICE_ACCEPT_PARAMCHANGE 0x00000008u
#define SERVICE_ACCEPT_NETBINDCHANGE 0x00000010u
#define SERVICE_ACCEPT_HARDWAREPROFILECHANGE 0x00000020u
#define SERVICE_ACCEPT_POWEREVENT 0x00000040u
#define SERVICE_ACCEPT_SESSIONCHANGE 0x00000080u
#define SERVICE_ACCEPT_PRESHUTDOWN 0x00000100u
#define SERVICE_ACCEPT_TIMECHANGE 0x00000200u
#define SERVICE_ACCEPT_TRIGGEREVENT 0x00000400u

// SERVICE_STATUS_PROCESS.dwServiceFlags.
#define SERVICE_RUNS_IN_SYSTEM_PROCESS 0x00000001u

// Session-change event types (the event type of SERVICE_CONTROL_SESSIONCHANGE).
#define WTS_CONSOLE_CONNECT 0x1u
#define WTS_CONSOLE_DISCONNECT 0x2u
#define WTS_REMOTE_CONNECT 0x3u
#define WTS_REMOTE_DISCONNECT 0x4u
#define WTS_SESSION_LOGON 0x5u
#define WTS_SESSION_LOGOFF 0x6u
#define WTS_SESSION_LOCK 0x7u
#define WTS_SESSION_UNLOCK 0x8u
#define WTS_SESSION_REMOTE_CONTROL 0x9u
#define WTS_SESSION_CREATE 0xAu
#define WTS_SESSION_TERMINATE 0xBu

// The event data of SERVICE_CONTROL_SESSIONCHANGE.
struct WTSSESSION_NOTIFICATION {
  DWORD cbSize;
  DWORD dwSessionId;
};
using PWTSSESSION_NOTIFICATION = WTSSESSION_NOTIFICATION*;

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;

struct SERVICE_STATUS_PROCESS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
  DWORD dwProcessId;
  DWORD dwServiceFlags;
};
using LPSERVICE_STATUS_PROCESS = SERVICE_STATUS_PROCESS*;

enum SC_STATUS_TYPE {
  SC_STATUS_PROCESS_INFO = 0,
};

using LPSERVICE_MAIN_FUNCTIONA = void (*)(DWORD argument_count,
                                          LPSTR* arguments);
using LPHANDLER_FUNCTION_EX = DWORD (*)(DWORD control, DWORD event_type,
                                        LPVOID event_data, LPVOID context);

struct SERVICE_TABLE_ENTRYA {
  LPSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};
using LPSERVICE_TABLE_ENTRYA = SERVICE_TABLE_ENTRYA*;

extern "C" {

// Handles are kept in a table of their own (never kernel handles). Any
// process that may write the state folder may use every service in it; the
// access rights asked for when a handle is opened are checked on each call.
// A service whose process has ended without reporting SERVICE_STOPPED is
// recorded stopped, with the process's exit code (or the signal that ended
// it) when the caller started it and has not yet reaped it, else with
// ERROR_PROCESS_ABORTED.

// Connects to the manager of this machine (`machine` null or empty) and its
// one database (`database` null or SERVICES_ACTIVE_DATABASEW, else
// ERROR_DATABASE_DOES_NOT_EXIST); another machine is ERROR_ACCESS_DENIED.
// The state folder is created when missing. Null on failure.
SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database,
                         DWORD desired_access);

// Creates a service record. Only SERVICE_WIN32_OWN_PROCESS services run here
// (other types ERROR_INVALID_PARAMETER); the load order group, tag,
// dependencies, account and password are accepted and ignored. Names are
// compared without regard to ASCII case. Errors: ERROR_INVALID_HANDLE,
// ERROR_ACCESS_DENIED (no SC_MANAGER_CREATE_SERVICE), ERROR_INVALID_NAME
// (null, empty, over 256 characters, holding '/', '\\' or a control
// character), ERROR_INVALID_PARAMETER (null or empty binary path, bad type,
// start type or error control), ERROR_SERVICE_EXISTS,
// ERROR_SERVICE_MARKED_FOR_DELETE (an existing record awaiting deletion),
// ERROR_FILE_CORRUPT (an existing record that does not parse; it is left as
// it is).
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR service_name,
                         LPCWSTR display_name, DWORD desired_access,
                         DWORD service_type, DWORD start_type,
                         DWORD error_control, LPCWSTR binary_path_name,
                         LPCWSTR load_order_group, LPDWORD tag_id,
                         LPCWSTR dependencies, LPCWSTR service_start_name,
                         LPCWSTR password);

// Opens an existing service: ERROR_SERVICE_DOES_NOT_EXIST when there is
// none, ERROR_INVALID_NAME for a null or bad name, ERROR_FILE_CORRUPT for a
// damaged record.
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR service_name,
                       DWORD desired_access);

// Runs the service's binary path as a command line and returns once its
// dispatcher has connected and the service main has been called with the
// service name and `arguments`. ERROR_SERVICE_ALREADY_RUNNING,
// ERROR_SERVICE_MARKED_FOR_DELETE, ERROR_SERVICE_DISABLED,
// ERROR_SERVICE_REQUEST_TIMEOUT when the dispatcher does not connect within
// --service_start_timeout_ms (the process is killed and the service is
// stopped), and the errors of CreateProcessW.
BOOL StartServiceW(SC_HANDLE service, DWORD argument_count,
                   LPCWSTR* arguments);

// Sends a control to the service's handler and fills `status` with the
// status the service has published. The handler's result is the call's:
// NO_ERROR gives TRUE, anything else FALSE with that error.
// ERROR_INVALID_PARAMETER for a control outside the documented ones and
// 128-255 or a null status; ERROR_SERVICE_NOT_ACTIVE when the service is not
// running; ERROR_SERVICE_CANNOT_ACCEPT_CTRL while it is start- or
// stop-pending; ERROR_INVALID_SERVICE_CONTROL for a control it does not
// accept; ERROR_SERVICE_REQUEST_TIMEOUT when the handler does not answer in
// --service_start_timeout_ms.
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);

// Writes a SERVICE_STATUS_PROCESS into `buffer` (info level
// SC_STATUS_PROCESS_INFO only, else ERROR_INVALID_LEVEL) and its size into
// `*bytes_needed`; a smaller buffer is ERROR_INSUFFICIENT_BUFFER with the
// size needed in `*bytes_needed`.
BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE info_level,
                          LPBYTE buffer, DWORD buffer_size,
                          LPDWORD bytes_needed);

// Removes a stopped service's record; a service that is running is marked
// for deletion and its record goes when it stops. A second call is
// ERROR_SERVICE_MARKED_FOR_DELETE.
BOOL DeleteService(SC_HANDLE service);

// Closes a manager or service handle; ERROR_INVALID_HANDLE for any other.
BOOL CloseServiceHandle(SC_HANDLE handle);

// In a process StartServiceW started: connects to the manager, runs the
// table's first service main on a new thread and serves controls on the
// calling thread until the service reports SERVICE_STOPPED (or its main
// returns without doing so: the service is then recorded stopped). A
// process not started as a service gets
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT; a second call in a process whose
// dispatcher runs ERROR_SERVICE_ALREADY_RUNNING; a null or empty table
// ERROR_INVALID_PARAMETER.
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* service_table);

// Registers the handler of the service the dispatcher runs (a process of its
// own runs one service, so the name is not compared); null with
// ERROR_SERVICE_NOT_IN_EXE outside a running dispatcher, ERROR_INVALID_NAME
// for a null name, ERROR_INVALID_PARAMETER for a null handler. The handler
// is called on the dispatcher's thread; for SERVICE_CONTROL_SESSIONCHANGE
// its event data is a WTSSESSION_NOTIFICATION, for other controls null.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExA(
    LPCSTR service_name, LPHANDLER_FUNCTION_EX handler, LPVOID context);

// Publishes `status` into the service's record (the service type is the
// record's). ERROR_INVALID_HANDLE for a handle that is not the running
// service's, and for every report after SERVICE_STOPPED (a stopped record
// never goes back to another state); ERROR_INVALID_DATA for a state outside
// 1-7 or a null status.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE status_handle,
                      LPSERVICE_STATUS status);

// The manager's own entry for the system's session events: delivers
// SERVICE_CONTROL_SESSIONCHANGE with `event_type` (WTS_*) and a
// WTSSESSION_NOTIFICATION for `session_id` to the running service, as a
// logon, logoff, lock or unlock would. Needs SERVICE_INTERROGATE on the
// handle; the errors of ControlService, ERROR_INVALID_PARAMETER for an event
// type outside 1-11, and ERROR_INVALID_SERVICE_CONTROL when the service does
// not accept session changes.
BOOL kest_DeliverSessionChange(SC_HANDLE service, DWORD event_type,
                               DWORD session_id);

// The manager's own record of what a service published: every status its
// SetServiceStatus calls reported since the latest StartServiceW, oldest
// first (the latest 64 are kept; the service type is omitted, being the
// record's), in `statuses` and their number in `*count`. Needs
// SERVICE_QUERY_STATUS. Fewer than `*count` places is
// ERROR_INSUFFICIENT_BUFFER with the number needed in `*count`; a null
// `count`, or null `statuses` with places, ERROR_INVALID_PARAMETER.
BOOL kest_GetServiceStatusHistory(SC_HANDLE service, LPSERVICE_STATUS statuses,
                                  DWORD capacity, LPDWORD count);

// Waits until the service's current state is `state` (TRUE), for at most
// `milliseconds` (INFINITE: no limit), then FALSE with ERROR_TIMEOUT. Woken by
// every change of a record, and checks at least every 100 ms for a service
// that ended without anyone recording it. Needs SERVICE_QUERY_STATUS; the
// errors of QueryServiceStatusEx (ERROR_SERVICE_DOES_NOT_EXIST once a
// service marked for deletion has gone).
BOOL kest_WaitForServiceState(SC_HANDLE service, DWORD state,
                              DWORD milliseconds);

}  // extern "C"

#endif  // KEST_PLATFORM_WIN32_WINSVC_H_
