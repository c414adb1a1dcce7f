// Temporary files, made one way for the render library, the filter and the
// tool: a new name from a pattern (mkostemp), readable and writable by this
// user only (mode 0600 whatever the umask lets through), closed on exec so
// that no program started meanwhile inherits it; and, for scratch files,
// unlinked at once so that nothing is left behind however the process ends.
//
// Header-only (CMake target inkband_temp_file), free of the render
// library's other headers.
#pragma once

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <atomic>
#else
#include <unistd.h>
#endif

namespace inkband::temp_file {

// The folder for temporary files: TMPDIR when it is set and not empty (as
// CUPS and service managers expect), else /tmp.
inline std::string Folder() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// Makes a new file from `pattern`, a path whose six characters before its
// last `suffixLength` are XXXXXX; on success *pattern is the file's name.
// The descriptor (read and write), or -1 with errno set.
inline int Make(std::string* pattern, int suffixLength = 0) {
#if defined(_WIN32)
  // No mkostemp: the six characters from the process and a counter, the
  // file made only where no file of that name is.
  static std::atomic<unsigned> counter{0};
  const size_t at = pattern->size() - static_cast<size_t>(suffixLength) - 6;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned n = static_cast<unsigned>(_getpid()) * 7919u + counter++;
    for (size_t i = 0; i < 6; ++i, n /= 36) (*pattern)[at + i] = "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36];
    const int fd = _open(pattern->c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
#else
  return ::mkostemps(pattern->data(), suffixLength, O_CLOEXEC);
#endif
}

#if !defined(_WIN32)
// A scratch file in `folder`, named `prefix`-XXXXXX and unlinked at once:
// the descriptor, or -1 with errno set.
inline int MakeUnlinked(const std::string& folder, const std::string& prefix) {
  std::string name = folder + "/" + prefix + "-XXXXXX";
  const int fd = Make(&name);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}
#endif

// The same as a stream opened for update ("w+b"); null with errno set.
inline std::FILE* OpenUnlinked(const std::string& folder, const std::string& prefix) {
#if defined(_WIN32)
  (void)folder;
  (void)prefix;
  return std::tmpfile();  // removed when closed
#else
  const int fd = MakeUnlinked(folder, prefix);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "w+b");
  if (f == nullptr) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return f;
#endif
}

}  // namespace inkband::temp_file
