// Input read in pieces and outputs written as they go, for vadhost. "-"
// stands for standard input or standard output. Paths are UTF-8; on Windows
// they are opened through the wide-character API, so any name works.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/vadhost/core/pipe_read.h"
#include "tools/vadhost/core/wav.h"

namespace vadhost {

// A UTF-8 path as the file system API takes it.
std::filesystem::path NativePath(const std::string& path);

// How a path is named in messages: "stdin" and "stdout" for "-".
std::string InputName(const std::string& path);

// "name" for "dir/name.wav"; "stdin" for "-".
std::string FileStem(const std::string& path);
// The file `pattern` names for `input`: {name} replaced by the input's file
// name without its extension, {dir} by its folder relative to the current
// one ("." for the current folder itself), {path} by both ({dir}/{name},
// or {name} alone in the current folder). {dir} and {path} are normalised
// ("a/./b/../x.wav" is "a/x") with "/" between folders; standard input is
// "stdin" in the current folder.
std::string NamedPath(const std::string& pattern, const std::string& input);
// Whether `pattern` tells inputs apart by name: {name} or {path} in it.
bool NamesEachInput(const std::string& pattern);
// Whether `pattern` places files by the input's folder: {dir} or {path}.
bool UsesInputFolder(const std::string& pattern);
// Whether `input` is below the current folder, so that {dir} and {path}
// stay inside the folder the pattern names (no "..", no absolute path,
// no other drive).
bool BelowCurrentFolder(const std::string& input);
// For an output `path` made from `pattern` with {dir} or {path}: "" when
// the folders it needs can be made (the folder before the first of them
// must exist, and every folder on the way be a folder that can be
// written), else the reason.
std::string FolderProblem(const std::string& pattern, const std::string& path);
// Makes the missing folders of `path`; false with "<folder>: cannot create: <reason>".
bool MakeFolders(const std::string& path, std::string* error);
// Whether `path` ends in `extension` ("." and lower case), in any case.
bool HasExtension(const std::string& path, const std::string& extension);

// Equal for two paths that name the same file: through another path, a
// symbolic or a hard link, or under Windows in another case; for a file
// that does not exist yet, the same place (under Windows, in any case).
std::string FileKey(const std::string& path);
// Standard output by name: "-", or /dev/stdout and its aliases.
bool IsStdoutName(const std::string& path);

// How an output is written. Standard output and non-regular files (devices,
// FIFOs; natively anything under /dev or /proc) are written directly, as
// shell redirection does; a regular file is replaced by a finished temporary.
// `path` is where the bytes go: a symbolic link is followed to its target,
// so the temporary is made beside the target and the link stays a link.
struct OutputTarget {
  enum Kind { Stdout, Direct, Replaced } kind = Replaced;
  std::string path;
  bool characterDevice = false;  // /dev/null, a terminal: may be named twice
};
OutputTarget ResolveOutput(const std::string& path);

// The files one command reads and writes, by what they are, not how they
// are named: an output that is an input (by another path, a symbolic or a
// hard link) or another output would destroy it.
class FileSet {
 public:
  // A file read, named `what` in messages; "-" is standard input, counted
  // when it is a file (`< in.wav`), which an output could replace.
  void Read(const std::string& path, const std::string& what);
  // A file written: "" when it is new to the set, else how the file it
  // already holds is named. Character devices (/dev/null) may be repeated.
  std::string Write(const std::string& path, const std::string& what);

 private:
  std::map<std::string, std::string> files_;
};

// Whether a new file can be made beside `path` (its directory exists and can
// be written) to replace it, and, when the file is there, whether it may be
// written: replacing a write-protected file would go round its protection.
// False with the reason, naming the directory or the file.
bool CanCreateBeside(const std::string& path, std::string* reason);

// A file or standard input, read front to back without seeking. Each Read
// returns what has arrived (at most `size` bytes), so a live pipe is passed
// on without waiting for a full buffer.
class InputFile : public ByteSource {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() override;
  // False with "<path>: <reason>" when it cannot be opened or is a directory.
  bool Open(const std::string& path, std::string* error);
  size_t Read(uint8_t* data, size_t size) override;
  std::string Error() const override { return error_; }
  int64_t Remaining() const override { return remaining_; }
  bool Stopped() const override { return stopped_; }
  // Reads on after an interrupt instead of ending there: for a part of the
  // input that is to be read whole.
  void ReadThroughInterrupt() { throughInterrupt_ = true; }

 private:
  int fd_ = -1;
  bool throughInterrupt_ = false;
  bool stopped_ = false;  // an interrupt ended the input
  bool owned_ = false;
  int64_t remaining_ = -1;
  std::string error_;
#ifdef _WIN32
  std::unique_ptr<PipeRead> pipe_;  // for a pipe, which an interrupt must end while quiet
#endif
};

// One output, written as it goes into a temporary file beside its target and
// renamed into place by Commit, so the target is never seen half-written and
// a failed run leaves it as it was. Standard output, devices and FIFOs are
// written directly (ResolveOutput), flushed by Flush.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { Discard(); }

  // Creates the temporary; false with "<path>: cannot create: <reason>".
  bool Create(const std::string& path, std::string* error);
  bool IsStdout() const { return kind_ == OutputTarget::Stdout; }
  // Written directly, front to back: nothing can be written again.
  bool Streams() const { return kind_ != OutputTarget::Replaced; }
  const std::string& Path() const { return path_; }
  // Errors are kept and reported by Commit.
  void Write(const void* data, size_t size);
  void Write(const std::string& text) { Write(text.data(), text.size()); }
  void Write(const std::vector<uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }
  // Pushes what was written to the reader (for live output on standard output).
  void Flush();
  // Overwrites bytes at the start of the file (a header written again once
  // the length is known); not for an output that Streams.
  void Rewrite(const std::vector<uint8_t>& bytes);
  // Closes the temporary before Commit, for an input that writes many files
  // one after the other: only the current one stays open.
  void Close();
  // Closes the temporary and renames it over the target (or closes the
  // direct output); false with "<path>: <what failed>: <reason>".
  bool Commit(std::string* error);
  // Closes and removes the temporary; the target is left as it was (a
  // direct output keeps what it was sent).
  void Discard();

 private:
  void Failed(const char* what);
  void Finish(FILE* file);  // flushes and closes, keeping the first error

  std::string path_;
  std::filesystem::path target_, temporary_;
  FILE* file_ = nullptr;
  bool closed_ = false;  // by Close, the temporary waiting for Commit
  OutputTarget::Kind kind_ = OutputTarget::Replaced;
  int slot_ = -1;      // the temporary's registration (interrupt.h)
  bool gone_ = false;  // a stream whose reader went away
  std::string error_;
};

}  // namespace vadhost
