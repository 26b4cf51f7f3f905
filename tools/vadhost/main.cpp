// vadhost: a host for the VAD module outside Tessal. It loads the module
// through its three exports, drives effects through the raw interface table
// and runs audio files through them.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// windows.h first
#include <shellapi.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include "host/module.h"
#include "host/pe_image.h"
#include "tools/vadhost/commands.h"
#include "tools/vadhost/core/interrupt.h"
#include "tools/vadhost/core/progress.h"

namespace vadhost {
void Exit(int status) { throw CLI::RuntimeError(status); }

namespace {

// "vadhost 2.3.0.4; module <path>: version 2.3.0.4" (a native VAD.so has none).
std::string VersionLine() {
  const std::string path = Module::DefaultPath();
  PeImage image;
  std::string error, module;
  if (!ReadPeImage(path, &image, &error) || !image.hasVersion) {
    module = "no version resource";
  } else {
    module = "version " + VersionText(image.fileVersion);
  }
  return std::string("vadhost ") + VADHOST_VERSION + "; module " + path + ": " + module;
}

// The edit distance of two words, for "did you mean".
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// "" when `word` (the first argument) is an option or a command; else the
// line that names it, with the nearest command when one is near.
std::string UnknownCommand(CLI::App& app, const std::string& word) {
  if (word.empty() || word[0] == '-') return "";
  std::string nearest;
  size_t best = 3;  // at most two edits away
  for (const CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
    if (command->get_name() == word) return "";
    if (const size_t d = Distance(word, command->get_name()); d < best) {
      best = d;
      nearest = command->get_name();
    }
  }
  return "unknown command '" + word + "'" +
         (nearest.empty() ? "" : "; did you mean '" + nearest + "'?");
}

#ifdef _WIN32
// A crash (in the module, most likely) is one line and exit status 1, not
// the system's crash dialog or Wine's debugger dump.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD* record = exception->ExceptionRecord;
  wchar_t file[MAX_PATH] = L"?";
  HMODULE where = nullptr;
  if (GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(record->ExceptionAddress), &where)) {
    GetModuleFileNameW(where, file, MAX_PATH);
  }
  char line[3 * MAX_PATH + 96];  // the file name in UTF-8
  std::snprintf(line, sizeof line, "vadhost: crashed: exception 0x%08lX at %p in %s\n",
                static_cast<unsigned long>(record->ExceptionCode), record->ExceptionAddress,
                std::filesystem::path(file).filename().u8string().c_str());
  std::fflush(stderr);
  vadhost::SayInHandler(line, true);
  vadhost::RemoveTemporaries();
  ExitProcess(vadhost::ExitBadInput);
}
#endif

// The report is written to stdout: one that could not be written (a full
// disk) fails the run like any output, a reader that went away does not.
int Finish(int status) {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  const int reason = errno != 0 ? errno : StdoutWriteError();
#ifdef _WIN32
  if (reason == EPIPE || reason == EINVAL) return status;
#else
  if (reason == EPIPE) return status;
  // A write that failed before (help, info: printed without Say) left no
  // reason. Where SIGPIPE is ignored, as a parent may leave it, a pipe or
  // socket whose reader went away says so by an error on poll.
  if (reason == 0) {
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    if (poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) != 0) return status;
  }
#endif
  std::fprintf(stderr, "vadhost: stdout: cannot write%s%s\n", reason ? ": " : "",
               reason ? std::strerror(reason) : "");
  return status == 0 ? ExitBadInput : status;
}

}  // namespace
}  // namespace vadhost

int main(int argc, char** argv) {
#ifdef _WIN32
  // File names come in as UTF-16 and go on, inside vadhost, as UTF-8 (file
  // access converts back), so any name works; the console shows UTF-8.
  int wideCount = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wideCount);
  std::vector<std::string> arguments;
  for (int i = 0; wide && i < wideCount; ++i)
    arguments.push_back(std::filesystem::path(wide[i]).u8string());
  if (wide) LocalFree(wide);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  if (!arguments.empty()) {
    argc = wideCount;
    argv = pointers.data();
  }
  SetConsoleOutputCP(CP_UTF8);
  // Stdout fully buffered unless it is the console, as the C library has it
  // on Linux: MinGW's leaves it unbuffered and writes it a character at a
  // time (under Wine each one a round trip to the server, a tenth of a
  // second for the report of a 10-minute file). Live output flushes itself.
  // Not _isatty: it is true for NUL too.
  DWORD consoleMode;
  if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &consoleMode))
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  SetUnhandledExceptionFilter(vadhost::ReportCrash);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
#endif
  // Usage lines name the program by its file's stem: "vadhost", not the
  // full path Windows hands over (Z:\...\vadhost.exe under Wine).
  std::string program = argc > 0 ? std::filesystem::path(argv[0]).stem().u8string() : "";
  if (program.empty()) program = "vadhost";
  CLI::App app{"vadhost: runs audio files through the VAD effect module, as its host does",
               program};
  app.require_subcommand(1);
  // "/work/a.wav" is a file, also in the Windows build (Wine passes Unix paths).
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", [] { return vadhost::VersionLine(); });
  // One line per subcommand (declared in commands.h).
  vadhost::AddRunCommand(app);
  vadhost::AddSweepCommand(app);
  vadhost::AddInfoCommand(app);
  vadhost::AddValidateCommand(app);
  vadhost::AddBenchCommand(app);
  vadhost::AddScoreCommand(app);
  if (argc > 1) {
    if (const std::string unknown = vadhost::UnknownCommand(app, argv[1]); !unknown.empty()) {
      std::fprintf(stderr, "vadhost: %s (--help lists the commands)\n", unknown.c_str());
      return vadhost::ExitUsage;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::RuntimeError& status) {
    return vadhost::Finish(status.get_exit_code());
  } catch (const CLI::ParseError& error) {
    // Help and version are not errors; everything else CLI11 rejects is
    // usage, said in one line.
    if (error.get_exit_code() == 0) return vadhost::Finish(app.exit(error));
    std::string subcommand;
    for (const CLI::App* command : app.get_subcommands()) subcommand = " " + command->get_name();
    std::fprintf(stderr, "vadhost%s: %s (--help explains)\n", subcommand.c_str(), error.what());
    return vadhost::ExitUsage;
  } catch (const std::exception& error) {
    // Unwound: every output's temporary is gone, the files stay as they were.
    std::fprintf(stderr, "vadhost: error: %s\n", error.what());
    return vadhost::ExitBadInput;
  }
  return vadhost::Finish(0);
}
