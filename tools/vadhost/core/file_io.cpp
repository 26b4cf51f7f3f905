// 64-bit file offsets in the 32-bit native build: inputs and outputs over 2 GB.
#define _FILE_OFFSET_BITS 64

#include "tools/vadhost/core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include "host/module.h"
#include "tools/vadhost/core/interrupt.h"

namespace vadhost {
namespace {

std::string Reason() { return std::strerror(errno); }

}  // namespace

namespace {

// Replaces `to` by `from`; false with the reason.
bool Replace(const std::filesystem::path& from, const std::filesystem::path& to,
             std::string* reason) {
#ifdef _WIN32
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  *reason = SystemMessage(GetLastError());
  return false;
#else
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  *reason = Reason();
  return false;
#endif
}

// fopen with a path of any characters (the wide call under Windows).
FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
  return _wfopen(path.c_str(), std::wstring(mode, mode + std::strlen(mode)).c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

// Whether the file at `path`, when there is one, may be written: opened to
// append, which changes nothing. False with the reason.
bool MayWrite(const std::filesystem::path& path, std::string* reason) {
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored)) return true;
  FILE* file = OpenFile(path, "ab");
  if (!file) {
    *reason = "cannot write the file that is there: " + Reason();
    return false;
  }
  std::fclose(file);
  return true;
}

int ProcessId() {
#ifdef _WIN32
  return static_cast<int>(GetCurrentProcessId());
#else
  return static_cast<int>(getpid());
#endif
}

}  // namespace

std::filesystem::path NativePath(const std::string& path) { return std::filesystem::u8path(path); }

std::string InputName(const std::string& path) { return path == "-" ? "stdin" : path; }

#ifdef _WIN32
namespace {

// The file `path` names, opened for its attributes only: no access and
// every share mode, so it neither waits (on a FIFO under Wine) nor locks.
HANDLE OpenAttributes(const std::string& path) {
  return CreateFileW(NativePath(path).c_str(), 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A name as the file system compares it: in any case.
std::string Folded(const std::filesystem::path& name) {
  std::wstring text = name.wstring();
  CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return std::filesystem::path(text).u8string();
}

}  // namespace
#endif

namespace {

// The key of an open file, by its identity; "" when it has none.
#ifdef _WIN32
std::string KeyOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information)) return "";
  char key[48];
  std::snprintf(key, sizeof key, "file %08lx:%08lx%08lx", information.dwVolumeSerialNumber,
                information.nFileIndexHigh, information.nFileIndexLow);
  return key;
}
#else
std::string KeyOf(const struct stat& status) {
  return "file " + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}
#endif

// "index I" for a key "file V:I" of a file on volume V, which a file known
// only by its index (standard input under Wine) matches; else "".
std::string IndexKey(const std::string& key) {
  const size_t colon = key.find(':');
  return key.rfind("file ", 0) == 0 && colon != std::string::npos ? "index " + key.substr(colon + 1)
                                                                  : "";
}

// Standard input's key when it is a file, else "".
std::string StdinKey() {
#ifdef _WIN32
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (GetFileType(input) != FILE_TYPE_DISK) return "";
  if (std::string key = KeyOf(input); !key.empty()) return key;
  // Wine started from a Unix shell hands on the shell's descriptor, whose
  // volume it cannot name: then the file's index alone (IndexKey), which
  // the outputs' keys are matched by too.
  FILE_ID_INFO id;
  if (!GetFileInformationByHandleEx(input, FileIdInfo, &id, sizeof id)) return "";
  uint64_t index;
  std::memcpy(&index, id.FileId.Identifier, sizeof index);
  char key[40];
  std::snprintf(key, sizeof key, "index %016llx", static_cast<unsigned long long>(index));
  return key;
#else
  struct stat status;
  return fstat(0, &status) == 0 && S_ISREG(status.st_mode) ? KeyOf(status) : "";
#endif
}

}  // namespace

std::string FileKey(const std::string& path) {
#ifdef _WIN32
  // By identity, as the path's own spelling proves nothing: another case,
  // a symbolic or a hard link all reach the same volume and file index.
  const HANDLE file = OpenAttributes(path);
  if (file != INVALID_HANDLE_VALUE) {
    const std::string key = KeyOf(file);
    CloseHandle(file);
    if (!key.empty()) return key;
  } else {
    // Not there yet: the same name, in any case, in the same folder.
    const std::filesystem::path native = NativePath(path);
    const std::filesystem::path folder = native.parent_path();
    if (native.has_filename() && folder != native)
      return FileKey(folder.empty() ? "." : folder.u8string()) + "/" + Folded(native.filename());
  }
  std::error_code ignored;
  return Folded(std::filesystem::absolute(NativePath(path), ignored).lexically_normal());
#else
  struct stat status;
  if (stat(path.c_str(), &status) == 0) return KeyOf(status);
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(NativePath(path), ignored);
  return std::filesystem::weakly_canonical(absolute, ignored).u8string();
#endif
}

std::string FileStem(const std::string& path) {
  if (path == "-") return "stdin";
  const size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

namespace {

// The input relative to the current folder, normalised; absolute for one on
// another drive.
std::filesystem::path RelativeInput(const std::string& input) {
  if (input == "-") return "stdin";
  const std::filesystem::path path = NativePath(input);
  std::error_code failed;
  if (!path.has_root_name() && !path.has_root_directory()) return path.lexically_normal();
  const std::filesystem::path here = std::filesystem::current_path(failed);
  const std::filesystem::path absolute = std::filesystem::absolute(path, failed).lexically_normal();
  const std::filesystem::path relative = absolute.lexically_relative(here);
  return relative.empty() ? absolute : relative;
}

std::string InputFolder(const std::string& input) {
  const std::string folder = RelativeInput(input).parent_path().generic_u8string();
  return folder.empty() ? "." : folder;
}

void ReplaceAll(std::string* text, const std::string& field, const std::string& value) {
  for (size_t at = 0; (at = text->find(field, at)) != std::string::npos; at += value.size())
    text->replace(at, field.size(), value);
}

}  // namespace

std::string NamedPath(const std::string& pattern, const std::string& input) {
  std::string path = pattern;
  const std::string name = FileStem(input), folder = InputFolder(input);
  ReplaceAll(&path, "{name}", name);
  ReplaceAll(&path, "{dir}", folder);
  ReplaceAll(&path, "{path}", folder == "." ? name : folder + "/" + name);
  return path;
}

bool NamesEachInput(const std::string& pattern) {
  return pattern.find("{name}") != std::string::npos || pattern.find("{path}") != std::string::npos;
}

bool UsesInputFolder(const std::string& pattern) {
  return pattern.find("{dir}") != std::string::npos || pattern.find("{path}") != std::string::npos;
}

bool BelowCurrentFolder(const std::string& input) {
  const std::filesystem::path relative = RelativeInput(input);
  return !relative.empty() && !relative.has_root_name() && !relative.has_root_directory() &&
         *relative.begin() != "..";
}

std::string FolderProblem(const std::string& pattern, const std::string& path) {
  // The folder the pattern names before {dir} or {path} comes in.
  const size_t field = std::min(pattern.find("{dir}"), pattern.find("{path}"));
  const size_t slash = pattern.find_last_of("/\\", field);
  const std::string base = slash == std::string::npos ? "." : pattern.substr(0, slash + 1);
  std::error_code failed;
  if (!std::filesystem::is_directory(NativePath(base), failed))
    return "directory " + base + " does not exist";
  std::filesystem::path folder = NativePath(path).parent_path();
  while (!folder.empty() && !std::filesystem::exists(folder, failed)) folder = folder.parent_path();
  if (folder.empty()) folder = ".";
  std::string reason;
  if (!CanCreateBeside((folder / "x").u8string(), &reason)) return reason;
  return "";
}

bool MakeFolders(const std::string& path, std::string* error) {
  const std::filesystem::path folder = NativePath(path).parent_path();
  std::error_code failed;
  if (folder.empty() || std::filesystem::is_directory(folder, failed)) return true;
  std::filesystem::create_directories(folder, failed);
  if (!failed) return true;
  *error = folder.u8string() + ": cannot create: " + failed.message();
  return false;
}

bool HasExtension(const std::string& path, const std::string& extension) {
  if (path.size() < extension.size()) return false;
  for (size_t i = 0; i < extension.size(); ++i) {
    const char c = path[path.size() - extension.size() + i];
    if (std::tolower(static_cast<unsigned char>(c)) != extension[i]) return false;
  }
  return true;
}

bool IsStdoutName(const std::string& path) {
  return path == "-" || path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1";
}

OutputTarget ResolveOutput(const std::string& path) {
  OutputTarget target;
  target.path = path;
  if (IsStdoutName(path)) {
    target.kind = OutputTarget::Stdout;
    return target;
  }
#ifdef _WIN32
  // What the file is, not what its path looks like: under Wine /dev/null is
  // a character device only to GetFileType, and a symbolic link looks like
  // its target to everything but the final path of an open handle.
  const HANDLE file = OpenAttributes(path);
  if (file == INVALID_HANDLE_VALUE) return target;
  const DWORD type = GetFileType(file);
  if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
    target.kind = OutputTarget::Direct;
    target.characterDevice = type == FILE_TYPE_CHAR;
  } else if (type == FILE_TYPE_DISK) {
    std::wstring final(MAX_PATH, L'\0');
    for (int tries = 0; tries < 2; ++tries) {
      const DWORD length =
          GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()), 0);
      if (length == 0) break;
      if (length < final.size()) {
        final.resize(length);
        // "\\?\C:\..." and "\\?\UNC\server\..." as they are usually written.
        if (final.rfind(L"\\\\?\\UNC\\", 0) == 0) {
          final.replace(0, 8, L"\\\\");
        } else if (final.rfind(L"\\\\?\\", 0) == 0) {
          final.erase(0, 4);
        }
        target.path = std::filesystem::path(final).u8string();
        break;
      }
      final.resize(length);
    }
  }
  CloseHandle(file);
  return target;
#else
  std::error_code failed;
  const std::filesystem::file_status status = std::filesystem::status(NativePath(path), failed);
  // A regular file in /dev (e.g. in /dev/shm) is still replaced.
  const bool system = path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0;
  const bool regular = std::filesystem::is_regular_file(status);
  const bool other =
      std::filesystem::exists(status) && !regular && !std::filesystem::is_directory(status);
  if (other || (system && !regular && !std::filesystem::is_directory(status))) {
    target.kind = OutputTarget::Direct;
    target.characterDevice = std::filesystem::is_character_file(status);
    return target;
  }
  // Through every link to the file written (which need not exist yet).
  std::filesystem::path at = NativePath(path);
  for (int hops = 0; hops < 40 && std::filesystem::is_symlink(at, failed); ++hops) {
    const std::filesystem::path next = std::filesystem::read_symlink(at, failed);
    if (failed) break;
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  target.path = at.u8string();
  return target;
#endif
}

void FileSet::Read(const std::string& path, const std::string& what) {
  if (path != "-") {
    files_.emplace(FileKey(path), what);
  } else if (const std::string key = StdinKey(); !key.empty()) {
    files_.emplace(key, what + " (standard input)");
  }
}

std::string FileSet::Write(const std::string& path, const std::string& what) {
  const OutputTarget target = ResolveOutput(path);
  if (target.kind == OutputTarget::Stdout || target.characterDevice) return "";
  const std::string key = FileKey(target.path);
  if (const std::string index = IndexKey(key); !index.empty()) {
    if (const auto input = files_.find(index); input != files_.end()) return input->second;
  }
  const auto [at, added] = files_.emplace(key, what);
  return added ? "" : at->second;
}

bool CanCreateBeside(const std::string& path, std::string* reason) {
  const std::filesystem::path target = NativePath(path);
  std::filesystem::path directory = target.parent_path();
  const std::string name = directory.empty() ? "." : directory.u8string();
  if (directory.empty()) directory = ".";
  std::error_code error;
  if (!std::filesystem::exists(directory, error)) {
    *reason = "directory " + name + " does not exist";
    return false;
  }
  if (!std::filesystem::is_directory(directory, error)) {
    *reason = name + " is not a directory";
    return false;
  }
  // Writing is what tells: permissions alone say nothing about a read-only
  // mount or, on Windows, access lists.
  const std::filesystem::path probe =
      NativePath(path + ".tmp" + std::to_string(ProcessId()) + "-probe");
  FILE* file = OpenFile(probe, "wb");
  if (!file) {
    *reason = "cannot create a file in " + name + ": " + Reason();
    return false;
  }
  std::fclose(file);
  std::filesystem::remove(probe, error);
  return MayWrite(target, reason);
}

InputFile::~InputFile() {
#ifdef _WIN32
  // The descriptor of a read that an interrupt left waiting stays open.
  const bool free = !pipe_ || pipe_->Stop();
  pipe_.reset();
  if (owned_ && free) _close(fd_);
#else
  if (owned_) close(fd_);
#endif
}

bool InputFile::Open(const std::string& path, std::string* error) {
  if (path == "-") {
    fd_ = 0;
#ifdef _WIN32
    _setmode(0, _O_BINARY);
#endif
  } else {
    std::error_code ignored;
    if (std::filesystem::is_directory(NativePath(path), ignored)) {
      *error = path + ": is a directory";
      return false;
    }
#ifdef _WIN32
    fd_ = _wopen(NativePath(path).c_str(), _O_RDONLY | _O_BINARY);
#else
    fd_ = open(path.c_str(), O_RDONLY);
#endif
    if (fd_ < 0) {
      *error = path + ": cannot open: " + Reason();
      return false;
    }
    owned_ = true;
  }
  // A regular file (also on standard input) tells its length up front.
#ifdef _WIN32
  struct _stati64 status;
  if (_fstati64(fd_, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG)
    remaining_ = status.st_size;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  if (GetFileType(handle) == FILE_TYPE_PIPE)
    pipe_ = std::make_unique<PipeRead>(handle, InterruptEvent());
#else
  struct stat status;
  if (fstat(fd_, &status) == 0 && S_ISREG(status.st_mode)) {
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    remaining_ = status.st_size - (at > 0 ? at : 0);
  }
#endif
  return true;
}

size_t InputFile::Read(uint8_t* data, size_t size) {
  if (!error_.empty()) return 0;
  const unsigned ask = static_cast<unsigned>(std::min<size_t>(size, 1 << 20));
  while (true) {
    // An interrupt ends the input here, also while a pipe is quiet.
    if (Interrupted() && !throughInterrupt_) {
      stopped_ = true;
      return 0;
    }
#ifdef _WIN32
    int got;
    if (pipe_) {
      unsigned long failed;
      got = static_cast<int>(pipe_->Read(data, ask, &failed));
      if (failed) {
        error_ = SystemMessage(failed);
        return 0;
      }
    } else {
      got = _read(fd_, data, ask);
    }
#else
    // Waits in poll, which a signal ends (EINTR), never in read.
    pollfd ready{fd_, POLLIN, 0};
    const int events = poll(&ready, 1, 100);
    if (events == 0 || (events < 0 && errno == EINTR)) continue;
    if (events < 0) {
      error_ = Reason();
      return 0;
    }
    const ssize_t got = read(fd_, data, ask);
#endif
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error_ = Reason();
      return 0;
    }
    if (remaining_ >= 0) remaining_ -= got;
    return static_cast<size_t>(got);
  }
}

bool OutputFile::Create(const std::string& path, std::string* error) {
  path_ = path;
  const OutputTarget target = ResolveOutput(path);
  kind_ = target.kind;
  if (kind_ == OutputTarget::Stdout) {
    file_ = stdout;
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    return true;
  }
  target_ = NativePath(target.path);
  // Unique per process and per call, so parallel jobs never share a temporary.
  static std::atomic<int> serial{0};
  if (kind_ == OutputTarget::Replaced) {
    temporary_ = NativePath(target.path + ".tmp" + std::to_string(ProcessId()) + "-" +
                            std::to_string(serial++));
  }
  if (kind_ == OutputTarget::Replaced) {
    // Also where the checks before the work did not look ({dir} and {path}
    // outputs, a file made since).
    std::string reason;
    if (!MayWrite(target_, &reason)) {
      *error = path + ": " + reason;
      return false;
    }
  }
  const std::filesystem::path& opened = kind_ == OutputTarget::Direct ? target_ : temporary_;
  if (kind_ == OutputTarget::Replaced) slot_ = RegisterTemporary(temporary_);
  file_ = OpenFile(opened, "wb");
  if (!file_) {
    *error =
        path + ": cannot " + (kind_ == OutputTarget::Direct ? "open" : "create") + ": " + Reason();
    return false;
  }
  return true;
}

void OutputFile::Failed(const char* what) {
  // A reader that went away (head, a closed pager) ends a stream, as if it
  // had been complete; it is no error.
#ifdef _WIN32
  const bool gone = Streams() && (errno == EPIPE || errno == EINVAL);
#else
  const bool gone = Streams() && errno == EPIPE;
#endif
  if (gone) {
    gone_ = true;
  } else if (error_.empty()) {
    error_ = std::string(what) + ": " + Reason();
  }
  // Said here, or no error: the check of stdout at the program's end
  // (main.cpp) is for the report.
  if (IsStdout()) std::clearerr(stdout);
}

void OutputFile::Finish(FILE* file) {
  // Flushed first: msvcrt's fclose does not report a flush that failed
  // (a full disk, /dev/full under Wine).
  if (std::fflush(file) != 0 && !gone_) Failed("cannot write");
  if (std::fclose(file) != 0 && !gone_) Failed("cannot write");
}

void OutputFile::Write(const void* data, size_t size) {
  if (!file_ || size == 0 || !error_.empty() || gone_) return;
  if (std::fwrite(data, 1, size, file_) != size) Failed("cannot write");
}

void OutputFile::Flush() {
  if (file_ && error_.empty() && !gone_ && std::fflush(file_) != 0) Failed("cannot write");
}

void OutputFile::Rewrite(const std::vector<uint8_t>& bytes) {
  if (!file_ || Streams() || !error_.empty()) return;
  if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) return Failed("cannot seek");
  Write(bytes);
  if (std::fseek(file_, 0, SEEK_END) != 0) Failed("cannot seek");
}

void OutputFile::Close() {
  if (!file_ || IsStdout()) return;
  Finish(file_);
  file_ = nullptr;
  closed_ = true;
}

bool OutputFile::Commit(std::string* error) {
  if (!file_ && !closed_) return true;
  FILE* file = file_;
  file_ = nullptr;
  closed_ = false;
  if (IsStdout()) {
    if (!gone_ && std::fflush(file) != 0) Failed("cannot write");
  } else if (file) {
    Finish(file);
  }
  std::string reason;
  if (error_.empty() && kind_ == OutputTarget::Replaced) {
    // The file replaced keeps its permissions: a private one stays private.
    std::error_code absent;
    const std::filesystem::file_status old = std::filesystem::status(target_, absent);
    if (!absent && std::filesystem::is_regular_file(old))
      std::filesystem::permissions(temporary_, old.permissions(), absent);
    if (!Replace(temporary_, target_, &reason))
      error_ = "cannot rename the finished file into place: " + reason;
  }
  UnregisterTemporary(slot_);
  slot_ = -1;
  if (error_.empty()) return true;
  *error = (IsStdout() ? "stdout" : path_) + ": " + error_;
  if (kind_ == OutputTarget::Replaced) {
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
  }
  return false;
}

void OutputFile::Discard() {
  if (!file_ && !closed_) return;
  if (IsStdout()) {
    std::fflush(file_);
  } else {
    if (file_) std::fclose(file_);
  }
  if (kind_ == OutputTarget::Replaced) {
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
  }
  UnregisterTemporary(slot_);
  slot_ = -1;
  file_ = nullptr;
  closed_ = false;
}

}  // namespace vadhost
