// The handler process's service: it listens on its pipe, reads each
// client's messages, writes every dump request as a minidump into the
// report database and has the upload thread take it from there. It serves
// on one thread and ends when the last registered client is gone.
#ifndef KEST_PLATFORM_CRASHDUMP_HANDLER_SERVER_H_
#define KEST_PLATFORM_CRASHDUMP_HANDLER_SERVER_H_

#include <sys/types.h>

#include <ctime>
#include <list>
#include <memory>
#include <string>

#include "platform/crashdump/client_message_reader.h"
#include "platform/crashdump/crash_report_database.h"
#include "platform/crashdump/handler_options.h"
#include "platform/crashdump/process_snapshot.h"
#include "platform/crashdump/upload_worker.h"

namespace crashpad {

// Gives `snapshot` (as read from a client) the process's id, times and
// modules and the handler's start-up annotations, writes its minidump and
// stores it as a new pending report. False when nothing was stored.
bool StoreDump(ProcessSnapshot snapshot, pid_t pid, const HandlerOptions& options,
               CrashReportDatabase* database, UUID* uuid);

class HandlerServer {
 public:
  HandlerServer(HandlerOptions options, std::unique_ptr<CrashReportDatabase> database);
  ~HandlerServer();
  HandlerServer(const HandlerServer&) = delete;
  HandlerServer& operator=(const HandlerServer&) = delete;

  // Binds a fresh pipe name "\\.\pipe\crashpad_<pid>_<random>"; false when
  // no socket can be made.
  bool Listen();
  const std::string& pipe_name() const { return pipe_name_; }

  // Serves until the last registered client is gone (or the initial client
  // left without registering).
  void Run();

 private:
  struct Connection {
    int fd = -1;
    pid_t pid = 0;
    bool registered = false;
    bool initial = false;
    ClientMessageReader reader;
  };

  void Accept();
  void AddConnection(int fd, bool initial);
  // False when the connection is done with and should be closed.
  bool OnReadable(Connection& connection);
  bool OnEvent(Connection& connection, ClientMessageReader::Event event);
  void AnswerDump(Connection& connection, ProcessSnapshot snapshot, pid_t pid);
  bool IsRegistered(pid_t pid) const;
  void Close(std::list<Connection>::iterator connection);

  const HandlerOptions options_;
  const std::unique_ptr<CrashReportDatabase> database_;
  std::string pipe_name_;
  int listen_fd_ = -1;
  std::list<Connection> connections_;
  UploadWorker uploads_;
  int registered_ = 0;
  bool done_ = false;
};

}  // namespace crashpad

#endif  // KEST_PLATFORM_CRASHDUMP_HANDLER_SERVER_H_
