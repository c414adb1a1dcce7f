// Outputs that lose nothing. Every file a command writes goes first to a
// temporary file in the target's own folder and is renamed into place only
// when the whole command succeeded; a command that fails removes its
// temporary files and leaves whatever stood at the targets as it was. The
// target "-" is stdout: the data is written there when the command commits.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tool.h"

namespace inkband::tool {

// True when both paths name one existing file: the same device and inode,
// through any symbolic or hard link.
bool SameFile(const std::string& a, const std::string& b);

// The message for an output that names one of the inputs, or "" when none
// does. "-" names no file.
std::string OutputNamesInput(const std::string& output, const std::vector<std::string>& inputs);

// A file name's extension in lower case, without the dot ("png"); "" when
// it has none.
std::string LowerExtension(const std::string& path);

// Creates a new file of a free name ".BASE.inkband-PID-N.tmp" in `dir`
// (the current folder when empty), mode 0600, open for writing, or for
// reading and writing with `readBack`. Null with `error` set when it can't.
// Until it is renamed into place or removed, SIGINT, SIGTERM and SIGHUP
// remove it (InstallTempFileCleanup).
std::FILE* CreateTempFile(const std::string& dir, const std::string& base, bool readBack, std::string* path,
                          std::string* error);

// Removes a file CreateTempFile made (and its entry in the table of files a
// signal removes).
void RemoveTempFile(const std::string& path);

// Makes SIGINT, SIGTERM and SIGHUP remove every temporary file the tool
// holds (from a fixed table, in the handler) and then end the tool as the
// signal would have; a signal that is ignored (nohup) stays ignored. Call
// once at the start, while the tool has one thread. POSIX only.
void InstallTempFileCleanup();

// Why an output target is refused because of a symbolic link on its way:
// a link that belongs to another user (neither this one nor the folder's
// owner) in a sticky folder everyone may write to, which the kernel's
// protected-symlinks rule would not follow. "" when nothing is refused.
std::string RefusedLinkTarget(const std::string& target);

class OutputFile {
 public:
  OutputFile(const ToolIo& io, std::string target);
  ~OutputFile();  // an uncommitted temporary file is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file; false with `error` set when it can't.
  bool Open(std::string* error);
  std::FILE* file() const { return file_; }
  // Where a writer that takes a path writes (the temporary file); Open()
  // first.
  const std::string& TempPath() const { return temp_; }
  // The target as messages name it: the path, or "stdout".
  const std::string& Name() const { return name_; }
  bool ToStdout() const { return toStdout_; }

  // Closes the temporary file and renames it into place (or copies it to
  // stdout). False with `error` set when that fails; the temporary file is
  // then removed.
  bool Commit(std::string* error);

 private:
  void Discard();

  const ToolIo& io_;
  std::string target_;
  std::string name_;
  bool toStdout_;
  std::string realTarget_;
  std::string temp_;
  std::FILE* file_ = nullptr;
  bool committed_ = false;
};

// Inputs that must be read as files: stdin ("-") and anything that is not a
// regular file (a pipe, /dev/stdin) are copied to temporary files, which a
// reader may then seek in. The copies go when this goes.
class InputCopies {
 public:
  explicit InputCopies(const ToolIo& io) : io_(io) {}
  ~InputCopies();
  InputCopies(const InputCopies&) = delete;
  InputCopies& operator=(const InputCopies&) = delete;
  // The paths to read, one for each of `inputs`; false with `error` set when
  // a copy fails or stdin is named twice.
  bool Prepare(const std::vector<std::string>& inputs, std::vector<std::string>* paths, std::string* error);
  // A message with every copy's path put back to the name the user gave.
  std::string Unmap(std::string message) const;

 private:
  const ToolIo& io_;
  std::vector<std::pair<std::string, std::string>> copies_;  // temporary path, name given
};

// All outputs of one command, committed together at its end.
class OutputSet {
 public:
  OutputSet(const ToolIo& io, std::vector<std::string> inputs) : io_(io), inputs_(std::move(inputs)) {}
  // A new output, refused (nullptr, `error` set) when it names an input or
  // its temporary file can't be made.
  OutputFile* Add(const std::string& target, std::string* error);
  size_t size() const { return files_.size(); }
  // Commits every output in the order they were added.
  bool CommitAll(std::string* error);

 private:
  const ToolIo& io_;
  std::vector<std::string> inputs_;
  std::vector<std::unique_ptr<OutputFile>> files_;
};

}  // namespace inkband::tool
