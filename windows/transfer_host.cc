// The Windows leg's test host: does what the download manager does with the
// library (LoadLibraryA, GetProcAddress("vantryTransfer"), one call) and
// exits with the result. With the tracing store DLL beside it, LOCATION is
// the trace file; the host appends the closing {"result":R} line, so the
// file reads like the command-line tool's trace output.
//
//   vantry_test_host.exe [--acp=N] [--hold=exclusive|--hold=shared]
//                        OLD_HISTORY LOCATION
//
// --acp=N fails (status 9) unless the ANSI code page, the one the host's
// narrow paths are in, is N (936 on a Chinese system).
//
// --hold opens OLD_HISTORY before the call and keeps it open across it:
// exclusive with share mode 0, shared with every share flag (which still
// bars an open that itself asks for share mode 0).
//
// Exit status: the transfer's result (0, or -1, which the shell sees as
// 255), or one of the host's own failures below; a structured exception
// that reaches the host is reported on stderr with status 8.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
};

// A structured exception that nothing below the host handled (a store's
// access violation, or a foreign C++ exception the library failed to stop)
// ends here: the host names it and exits with its own status.
LONG WINAPI ReportUnhandled(EXCEPTION_POINTERS* info) {
  std::fprintf(
      stderr, "unhandled exception 0x%08lx reached the host\n",
      static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
  std::fflush(stderr);
  ExitProcess(kUnhandledException);
}

// Calls fn as a __stdcall function of four 32-bit arguments and reports how
// many bytes of arguments it left on the stack: 0 when the callee popped its
// own arguments (__stdcall), 16 when it did not (__cdecl).
int32_t CallAndMeasure(FARPROC fn, const char* oldFilePath,
                       const char* storeLocation, uint32_t* unpopped) {
  int32_t result;
  uint32_t left;
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "pushl %%edi\n\t"
      "pushl $0\n\t"
      "pushl $0\n\t"
      "pushl %%ecx\n\t"
      "call *%%eax\n\t"
      "movl %%esi, %%ecx\n\t"
      "subl %%esp, %%ecx\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(result), "=c"(left)
      : "0"(fn), "1"(oldFilePath), "D"(storeLocation)
      : "edx", "esi", "memory", "cc");
  *unpopped = left;
  return result;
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

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  bool hold = false;
  DWORD share = 0;
  unsigned long wantCodePage = 0;
  if (argc > arg && std::strncmp(argv[arg], "--acp=", 6) == 0) {
    wantCodePage = std::strtoul(argv[arg] + 6, nullptr, 10);
    ++arg;
  }
  if (argc > arg && std::strncmp(argv[arg], "--hold=", 7) == 0) {
    hold = true;
    if (std::strcmp(argv[arg] + 7, "shared") == 0) {
      share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    } else if (std::strcmp(argv[arg] + 7, "exclusive") != 0) {
      argc = 0;  // fall through to the usage message
    }
    ++arg;
  }
  if (argc != arg + 2) {
    std::fprintf(stderr,
                 "usage: vantry_test_host [--acp=N] "
                 "[--hold=exclusive|--hold=shared] OLD_HISTORY LOCATION\n");
    return kUsage;
  }
  if (wantCodePage != 0 && GetACP() != wantCodePage) {
    std::fprintf(stderr, "the ANSI code page is %u, not %lu\n", GetACP(),
                 wantCodePage);
    return kWrongCodePage;
  }
  const char* oldFilePath = argv[arg];
  const char* location = argv[arg + 1];

  SetUnhandledExceptionFilter(ReportUnhandled);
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

  HANDLE held = INVALID_HANDLE_VALUE;
  if (hold) {
    held = Hold(oldFilePath, share);
    if (held == INVALID_HANDLE_VALUE) return kHoldFailed;
  }
  uint32_t unpopped = 0;
  const int32_t result =
      CallAndMeasure(transfer, oldFilePath, location, &unpopped);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  FreeLibrary(library);

  if (unpopped != 0) {
    std::fprintf(stderr,
                 "vantryTransfer left %lu bytes of arguments on the stack: "
                 "not __stdcall\n",
                 static_cast<unsigned long>(unpopped));
    return kNotStdcall;
  }
  if (!AppendResultLine(location, result)) {
    std::fprintf(stderr, "cannot append the result to %s\n", location);
    return kNoResultLine;
  }
  return result;
}
