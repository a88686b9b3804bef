// Loaded into the program (LD_PRELOAD) to make it start as it does when it
// is out of file descriptors for them: every eventfd() fails with EMFILE.
#include <sys/eventfd.h>

#include <cerrno>

extern "C" int eventfd(unsigned int, int) {
  errno = EMFILE;
  return -1;
}
