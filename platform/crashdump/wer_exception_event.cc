// Error-reporting support: from the crashed process's registration block
// (read out of that process) to its handler's pipe, and a remote dump
// request that the handler serves by reading the crashed process itself.
#include "platform/crashdump/wer_exception_event.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/crashdump/dump_sender.h"
#include "platform/crashdump/handler_protocol.h"
#include "platform/crashdump/remote_process_reader.h"
#include "platform/crashdump/wer_registration.h"
#include "platform/win32/launched_process.h"
#include "platform/win32/process_objects.h"
#include "platform/win32/utf_conversion.h"

namespace crashpad::wer {
namespace {

// How long the reporting process waits for the handler to take the dump.
constexpr int kAnswerTimeoutMs = 60 * 1000;

bool IsHandled(const DWORD* codes, size_t count, DWORD code) {
  if (count == 0) return true;
  for (size_t i = 0; i < count; ++i) {
    if (codes[i] == code) return true;
  }
  return false;
}

// The crashed process's registration, checked; nullopt when it cannot be
// read or is not one.
std::optional<WerRegistration> ReadRegistration(pid_t pid, PVOID context) {
  auto block = std::make_unique<WerRegistration>();
  if (ReadRemoteMemory(pid, reinterpret_cast<uintptr_t>(context), block.get(),
                       sizeof(*block)) != sizeof(*block) ||
      block->magic != kWerRegistrationMagic || block->version != kWerRegistrationVersion ||
      block->pipe_name_size == 0 || block->pipe_name_size > kWerPipeNameBytes) {
    return std::nullopt;
  }
  return *block;
}

bool AwaitWritten(int fd) {
  pollfd wait = {fd, POLLIN, 0};
  if (poll(&wait, 1, kAnswerTimeoutMs) != 1) return false;
  uint8_t answer[sizeof(protocol::MessageHeader) + sizeof(protocol::DumpAckPayload)];
  if (recv(fd, answer, sizeof(answer), 0) != static_cast<ssize_t>(sizeof(answer))) {
    return false;
  }
  protocol::MessageHeader header;
  protocol::DumpAckPayload ack;
  std::memcpy(&header, answer, sizeof(header));
  std::memcpy(&ack, answer + sizeof(header), sizeof(ack));
  return header.magic == protocol::kMagic && header.version == protocol::kVersion &&
         header.type == static_cast<uint16_t>(protocol::MessageType::kDumpAck) &&
         header.payload_size == sizeof(ack) &&
         ack.result == static_cast<uint32_t>(protocol::DumpResult::kWritten);
}

// The crashed thread's id. The only thread handles the stand-in hands out
// are a launched process's main thread, whose id is the process id; any
// other handle, none, or one of another process gives 0, "unknown".
uint32_t ThreadIdOf(HANDLE thread, pid_t process) {
  std::shared_ptr<kest::win32::LaunchedThread> launched =
      thread == nullptr ? nullptr : kest::win32::Lookup<kest::win32::LaunchedThread>(thread);
  return launched == nullptr || launched->pid() != process
             ? 0
             : static_cast<uint32_t>(launched->pid());
}

}  // namespace

bool ExceptionEvent(const DWORD* handled_codes, size_t code_count, PVOID context,
                    const WER_RUNTIME_EXCEPTION_INFORMATION* exception) {
  if (context == nullptr || exception == nullptr ||
      !IsHandled(handled_codes, code_count, exception->exceptionRecord.ExceptionCode)) {
    return false;
  }
  std::shared_ptr<kest::win32::ProcessObject> process =
      kest::win32::Lookup<kest::win32::ProcessObject>(exception->hProcess);
  if (process == nullptr) return false;
  std::optional<WerRegistration> registration = ReadRegistration(process->pid(), context);
  if (!registration) return false;
  std::optional<std::u16string> pipe_name = kest::win32::Utf8ToWide(
      std::string_view(registration->pipe_name, registration->pipe_name_size));
  HandlerAddress address;
  if (!pipe_name || !MakeHandlerAddress(*pipe_name, &address)) return false;

  auto request = std::make_unique<protocol::RemoteDumpPayload>();
  std::memset(request.get(), 0, sizeof(*request));
  request->process_id = static_cast<uint32_t>(process->pid());
  request->thread_id = ThreadIdOf(exception->hThread, process->pid());
  const EXCEPTION_RECORD& record = exception->exceptionRecord;
  request->crashpad_info = registration->crashpad_info;
  request->exception.code = record.ExceptionCode;
  request->exception.flags = record.ExceptionFlags;
  request->exception.address = reinterpret_cast<uintptr_t>(record.ExceptionAddress);
  request->exception.parameter_count =
      record.NumberParameters < EXCEPTION_MAXIMUM_PARAMETERS ? record.NumberParameters
                                                             : EXCEPTION_MAXIMUM_PARAMETERS;
  std::memcpy(request->exception.parameters, record.ExceptionInformation,
              sizeof(request->exception.parameters));
  request->context = exception->context;

  const int fd = ConnectToHandler(address);
  if (fd < 0) return false;
  const bool taken =
      SendMessage(fd, protocol::MessageType::kRemoteDumpRequest, request.get(),
                  sizeof(*request)) &&
      AwaitWritten(fd);
  close(fd);
  return taken;
}

}  // namespace crashpad::wer
