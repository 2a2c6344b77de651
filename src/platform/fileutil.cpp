/*
 * Replaces a file's contents in one step by writing a temporary file and renaming it over the
 * path.
 */
#include "platform/fileutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/textutil.h"

namespace pv {

bool ReplaceFileContents(const std::string& path, const void* data, size_t size,
                         std::string* error) {
  auto fail = [&](const std::string& temp) {
    const int e = errno;
    if (!temp.empty()) ::unlink(temp.c_str());
    if (error) *error = std::strerror(e);
    return false;
  };
  // mkstemp replaces the template's X characters, so the name is unique.
  std::string temp = DirectoryPart(path) + ".lumvera-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail({});
  mode_t mode = 0644;
  struct stat st;
  // An existing file keeps its permission bits; a new file gets 0644 less the umask, which is read
  // by setting it and then restoring it.
  if (::stat(path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  const auto* p = static_cast<const char*>(data);
  size_t done = 0;
  bool ok = ::fchmod(fd, mode) == 0;
  while (ok && done < size) {
    const ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that makes no progress is reported as a full disk.
      if (n == 0) errno = ENOSPC;
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The data reaches the disk before the rename makes it visible.
  ok = ok && ::fsync(fd) == 0;
  // Keeps the errno of an earlier failure, so a failing close does not hide it.
  const int closeErrno = errno;
  if (::close(fd) != 0 && ok)
    ok = false;
  else
    errno = ok ? errno : closeErrno;
  // On any failure the temporary file is removed, and the error text comes from errno.
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) return fail(temp);
  return true;
}

}  // namespace pv
