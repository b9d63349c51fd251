// The Windows leg's test host: does what the download manager does with the
// library (LoadLibraryA, GetProcAddress("vantryTransfer"), one call) and
// exits with the result. With the tracing store DLL beside it, LOCATION is
// the trace file; the host appends the closing {"result":R} line, so the
// file reads like the command-line tool's trace output.
//
//   vantry_test_host.exe [options] OLD_HISTORY LOCATION
//   vantry_test_host.exe [options] --repeat=N OLD1 LOCATION1 OLD2 LOCATION2
//
// --acp=N fails (status 9) unless the ANSI code page, the one the host's
// narrow paths are in, is N (936 on a Chinese system).
//
// --hold opens OLD_HISTORY before the call and keeps it open across it:
// exclusive with share mode 0, shared with every share flag (which still
// bars an open that itself asks for share mode 0).
//
// --preload=DLL loads DLL before the library (a process that already holds
// some other DLL, such as the shared GCC runtime).
//
// --fpu=0xCCCC sets the x87 control word before each call; --std sets the
// direction flag right before it. Either way the host checks after each
// call that the control word is the one it had (status 10) and that the
// direction flag is clear, as the calling convention promises (status 11).
//
// --null=old|location passes a null pointer for that argument (LOCATION
// still names the file that gets the result line).
//
// --repeat=N runs two threads at once, each calling vantryTransfer N times
// on its own pair; call i writes LOCATIONt.i (and its result line there).
// Status 0 when every call returned 0, else 12.
//
// Exit status: the transfer's result (0, or -1, which the shell sees as
// 255), or one of the host's own failures below; a structured exception
// that reaches the host is reported on stderr with status 8.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum HostFailure {
  kUsage = 2,
  kNoLibrary = 3,
  kNoExport = 4,
  kHoldFailed = 5,
  kNotStdcall = 6,
  kNoResultLine = 7,
  kUnhandledException = 8,
  kWrongCodePage = 9,
  kControlWordChanged = 10,
  kDirectionFlagSet = 11,
  kThreadCallFailed = 12,
};

// A structured exception that nothing below the host handled (a store's
// access violation or stack overflow, or a foreign C++ exception the library
// failed to stop) ends here: the host names it and ends the process with
// its own status. After a stack overflow only a few pages of stack are
// left, so this calls no C library function and formats into a fixed
// buffer.
LONG WINAPI ReportUnhandled(EXCEPTION_POINTERS* info) {
  static char message[] = "unhandled exception 0x00000000 reached the host\n";
  constexpr int kDigits = 22;  // where the eight hex digits start
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  for (int i = 0; i < 8; ++i) {
    message[kDigits + 7 - i] = "0123456789abcdef"[(code >> (4 * i)) & 15];
  }
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), message, sizeof message - 1,
            &written, nullptr);
  TerminateProcess(GetCurrentProcess(), kUnhandledException);
  return EXCEPTION_EXECUTE_HANDLER;
}

struct CallOutcome {
  int32_t result;
  uint32_t unpopped;  // bytes of arguments left on the stack: 0 = __stdcall
  uint16_t controlWordBefore;
  uint16_t controlWordAfter;
  bool directionFlagAfter;
};

// Calls fn as a __stdcall function of four 32-bit arguments, with the x87
// control word controlWord (0: as it is) and, when setDirection, the
// direction flag set, and reports what it left behind.
CallOutcome CallAndMeasure(FARPROC fn, const char* oldFilePath,
                           const char* storeLocation, uint16_t controlWord,
                           bool setDirection) {
  CallOutcome out{};
  if (controlWord != 0) __asm__ volatile("fldcw %0" : : "m"(controlWord));
  __asm__ volatile("fnstcw %0" : "=m"(out.controlWordBefore));
  int32_t result;
  uint32_t left;
  uint32_t flags;
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "pushl %%edi\n\t"
      "pushl $0\n\t"
      "pushl $0\n\t"
      "pushl %%ecx\n\t"
      "testl %%edx, %%edx\n\t"
      "jz 1f\n\t"
      "std\n"
      "1:\n\t"
      "call *%%eax\n\t"
      "pushfl\n\t"
      "popl %%edx\n\t"
      "cld\n\t"
      "movl %%esi, %%ecx\n\t"
      "subl %%esp, %%ecx\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(result), "=c"(left), "=d"(flags)
      : "0"(fn), "1"(oldFilePath), "2"(setDirection ? 1u : 0u),
        "D"(storeLocation)
      : "esi", "memory", "cc");
  __asm__ volatile("fnstcw %0" : "=m"(out.controlWordAfter));
  out.result = result;
  out.unpopped = left;
  out.directionFlagAfter = (flags & 0x400) != 0;
  return out;
}

// Opens path for reading with the given share mode and checks that the
// hold works: a second open that asks for nothing exclusive must fail with
// a sharing violation when the hold is exclusive.
HANDLE Hold(const char* path, DWORD share) {
  HANDLE held = CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot hold %s: error %lu\n", path, GetLastError());
    return INVALID_HANDLE_VALUE;
  }
  if (share == 0) {
    HANDLE other =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (other != INVALID_HANDLE_VALUE ||
        GetLastError() != ERROR_SHARING_VIOLATION) {
      std::fprintf(stderr, "share mode 0 does not bar other opens here\n");
      if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
      CloseHandle(held);
      return INVALID_HANDLE_VALUE;
    }
  }
  return held;
}

bool AppendResultLine(const char* location, int32_t result) {
  std::FILE* out = std::fopen(location, "ab");
  if (out == nullptr) return false;
  std::fprintf(out, "{\"result\":%ld}\n", static_cast<long>(result));
  return std::fclose(out) == 0;
}

struct Options {
  unsigned long wantCodePage = 0;
  bool hold = false;
  DWORD share = 0;
  const char* preload = nullptr;
  uint16_t controlWord = 0;
  bool setDirection = false;
  bool nullOld = false;
  bool nullLocation = false;
  unsigned long repeat = 0;
};

// Checks what one call left behind; 0 when all is as it should be.
int CheckOutcome(const CallOutcome& call) {
  if (call.unpopped != 0) {
    std::fprintf(stderr,
                 "vantryTransfer left %lu bytes of arguments on the stack: "
                 "not __stdcall\n",
                 static_cast<unsigned long>(call.unpopped));
    return kNotStdcall;
  }
  if (call.controlWordAfter != call.controlWordBefore) {
    std::fprintf(stderr,
                 "vantryTransfer changed the x87 control word from 0x%04x "
                 "to 0x%04x\n",
                 call.controlWordBefore, call.controlWordAfter);
    return kControlWordChanged;
  }
  if (call.directionFlagAfter) {
    std::fprintf(stderr,
                 "vantryTransfer returned with the direction flag set\n");
    return kDirectionFlagSet;
  }
  return 0;
}

struct Worker {
  FARPROC transfer;
  const Options* options;
  const char* oldFilePath;
  const char* location;
  int failure = 0;  // a host failure, or kThreadCallFailed
};

DWORD WINAPI RunRepeated(void* context) {
  Worker& worker = *static_cast<Worker*>(context);
  for (unsigned long i = 1; i <= worker.options->repeat; ++i) {
    const std::string location =
        std::string(worker.location) + "." + std::to_string(i);
    const CallOutcome call = CallAndMeasure(
        worker.transfer, worker.oldFilePath, location.c_str(),
        worker.options->controlWord, worker.options->setDirection);
    int failure = CheckOutcome(call);
    if (failure == 0 && !AppendResultLine(location.c_str(), call.result)) {
      failure = kNoResultLine;
    }
    if (failure == 0 && call.result != 0) failure = kThreadCallFailed;
    if (failure != 0 && worker.failure == 0) worker.failure = failure;
  }
  return 0;
}

int RunTwoThreads(FARPROC transfer, const Options& options, char** pairs) {
  Worker workers[2] = {{transfer, &options, pairs[0], pairs[1]},
                       {transfer, &options, pairs[2], pairs[3]}};
  HANDLE threads[2];
  for (int t = 0; t < 2; ++t) {
    threads[t] =
        CreateThread(nullptr, 0, &RunRepeated, &workers[t], 0, nullptr);
    if (threads[t] == nullptr) {
      std::fprintf(stderr, "CreateThread: error %lu\n", GetLastError());
      return kThreadCallFailed;
    }
  }
  WaitForMultipleObjects(2, threads, TRUE, INFINITE);
  for (HANDLE thread : threads) CloseHandle(thread);
  for (const Worker& worker : workers) {
    if (worker.failure != 0) {
      std::fprintf(stderr, "a call on the thread of %s failed (status %d)\n",
                   worker.location, worker.failure);
      return worker.failure;
    }
  }
  return 0;
}

bool ParseOption(const char* arg, Options* options) {
  if (std::strncmp(arg, "--acp=", 6) == 0) {
    options->wantCodePage = std::strtoul(arg + 6, nullptr, 10);
  } else if (std::strcmp(arg, "--hold=exclusive") == 0) {
    options->hold = true;
    options->share = 0;
  } else if (std::strcmp(arg, "--hold=shared") == 0) {
    options->hold = true;
    options->share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  } else if (std::strncmp(arg, "--preload=", 10) == 0) {
    options->preload = arg + 10;
  } else if (std::strncmp(arg, "--fpu=", 6) == 0) {
    options->controlWord =
        static_cast<uint16_t>(std::strtoul(arg + 6, nullptr, 16));
  } else if (std::strcmp(arg, "--std") == 0) {
    options->setDirection = true;
  } else if (std::strcmp(arg, "--null=old") == 0) {
    options->nullOld = true;
  } else if (std::strcmp(arg, "--null=location") == 0) {
    options->nullLocation = true;
  } else if (std::strncmp(arg, "--repeat=", 9) == 0) {
    options->repeat = std::strtoul(arg + 9, nullptr, 10);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int arg = 1;
  bool usable = true;
  for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg) {
    usable = usable && ParseOption(argv[arg], &options);
  }
  const int wantArgs = options.repeat != 0 ? 4 : 2;
  if (!usable || argc != arg + wantArgs) {
    std::fprintf(stderr,
                 "usage: vantry_test_host [--acp=N] "
                 "[--hold=exclusive|--hold=shared] [--preload=DLL] "
                 "[--fpu=0xCCCC] [--std] [--null=old|--null=location] "
                 "OLD_HISTORY LOCATION\n"
                 "       vantry_test_host [options] --repeat=N OLD1 LOCATION1 "
                 "OLD2 LOCATION2\n");
    return kUsage;
  }
  if (options.wantCodePage != 0 && GetACP() != options.wantCodePage) {
    std::fprintf(stderr, "the ANSI code page is %u, not %lu\n", GetACP(),
                 options.wantCodePage);
    return kWrongCodePage;
  }

  SetUnhandledExceptionFilter(ReportUnhandled);
  if (options.preload != nullptr && LoadLibraryA(options.preload) == nullptr) {
    std::fprintf(stderr, "LoadLibraryA(%s): error %lu\n", options.preload,
                 GetLastError());
    return kNoLibrary;
  }
  HMODULE library = LoadLibraryA("vantry_transfer.dll");
  if (library == nullptr) {
    std::fprintf(stderr, "LoadLibraryA(vantry_transfer.dll): error %lu\n",
                 GetLastError());
    return kNoLibrary;
  }
  FARPROC transfer = GetProcAddress(library, "vantryTransfer");
  if (transfer == nullptr) {
    std::fprintf(stderr, "GetProcAddress(vantryTransfer): error %lu\n",
                 GetLastError());
    return kNoExport;
  }
  if (options.repeat != 0) {
    const int status = RunTwoThreads(transfer, options, argv + arg);
    FreeLibrary(library);
    return status;
  }

  const char* oldFilePath = argv[arg];
  const char* location = argv[arg + 1];
  HANDLE held = INVALID_HANDLE_VALUE;
  if (options.hold) {
    held = Hold(oldFilePath, options.share);
    if (held == INVALID_HANDLE_VALUE) return kHoldFailed;
  }
  const CallOutcome call =
      CallAndMeasure(transfer, options.nullOld ? nullptr : oldFilePath,
                     options.nullLocation ? nullptr : location,
                     options.controlWord, options.setDirection);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  FreeLibrary(library);

  if (const int failure = CheckOutcome(call)) return failure;
  if (!AppendResultLine(location, call.result)) {
    std::fprintf(stderr, "cannot append the result to %s\n", location);
    return kNoResultLine;
  }
  return call.result;
}
