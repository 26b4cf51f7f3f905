/*
 * Reads files or standard input whole into memory and writes output so that it appears complete or
 * not at all. Both directions treat "-" as a standard stream switched to binary mode. A named
 * output goes to a uniquely named temporary that is closed and then renamed over the target, and
 * failures come back as false with a message.
 */
#include "tools/vadhost/file_io.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vadhost {
namespace {

// Reads errno, so call it before another library call can change it; ReadWholeFile builds its
// message ahead of fclose for this reason.
std::string Reason() { return std::strerror(errno); }

// In text mode Windows would translate line endings and end input at a Ctrl-Z byte, which would
// corrupt WAV data.
void BinaryMode(FILE* stream) {
#ifdef _WIN32
  _setmode(_fileno(stream), _O_BINARY);
#else
  (void)stream;
#endif
}

// Appends to `bytes`. A read of zero means either the end or an error, and ferror tells them
// apart, so an empty stream succeeds.
bool ReadStream(FILE* stream, std::vector<uint8_t>* bytes) {
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0)
    bytes->insert(bytes->end(), chunk, chunk + got);
  return !std::ferror(stream);
}

bool Replace(const std::string& from, const std::string& to) {
#ifdef _WIN32
  // Plain rename on Windows fails when the target exists, hence the replace flag. Failure is
  // reported through GetLastError, not errno.
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

int ProcessId() {
#ifdef _WIN32
  return static_cast<int>(GetCurrentProcessId());
#else
  return static_cast<int>(getpid());
#endif
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  bytes->clear();
  if (path == "-") {
    BinaryMode(stdin);
    if (ReadStream(stdin, bytes)) return true;
    *error = "stdin: cannot read: " + Reason();
    return false;
  }
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *error = path + ": cannot open: " + Reason();
    return false;
  }
  const bool ok = ReadStream(file, bytes);
  if (!ok) *error = path + ": cannot read: " + Reason();
  std::fclose(file);
  return ok;
}

bool ReadWavFile(const std::string& path, Wav* wav, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes, error)) return false;
  return ParseWav(bytes.data(), bytes.size(), path == "-" ? "stdin" : path, wav, error);
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string* error) {
  return WriteFileAtomically(path, std::vector<uint8_t>(bytes.begin(), bytes.end()), error);
}

bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::string* error) {
  if (path == "-") {
    BinaryMode(stdout);
    const bool written =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
    // Flushing here brings out errors that buffering would otherwise hide until exit.
    if (written && std::fflush(stdout) == 0) return true;
    *error = "stdout: cannot write: " + Reason();
    return false;
  }
  // Unique per process and per call, so parallel jobs never share a temporary.
  static std::atomic<int> serial{0};
  // For out.csv in process 4210 the first call uses out.csv.tmp4210-0. Staying in the target's
  // directory keeps the rename within one file system.
  const std::string temporary =
      path + ".tmp" + std::to_string(ProcessId()) + "-" + std::to_string(serial++);
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) {
    *error = path + ": cannot create: " + Reason();
    return false;
  }
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose stands first so that it runs even after a failed write. It also reports buffered data
  // that could not be written, and Windows needs the file closed before the rename.
  ok = std::fclose(file) == 0 && ok;
  if (!ok) {
    *error = path + ": cannot write: " + Reason();
  } else if (!Replace(temporary, path)) {
    *error = path + ": cannot rename the finished file into place";
    ok = false;
  }
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

}  // namespace vadhost
