// Test-only LD_PRELOAD library for running the Windows programs under Wine against the modem
// simulator: a pseudo-terminal has no modem lines, so the modem-line ioctls that Wine's serial
// driver makes (DTR/RTS, the modem status, the interrupt counters) fail on it and Wine's
// SetCommState, EscapeCommFunction and GetCommModemStatus fail with them. For a descriptor whose
// driver has no modem lines this answers them as a cable with the modem ready would: the lines
// the program set are kept per descriptor, CTS, DSR and carrier detect are on, and the counters
// stay at zero. Every other call goes to the real ioctl. Never installed or shipped.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <linux/serial.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>

#define MAX_TRACKED_FDS 1024

typedef int (*ioctl_function)(int, unsigned long, ...);

// DTR and RTS as the program last set them, per descriptor; both on until then.
static int tracked_lines[MAX_TRACKED_FDS];
static unsigned char tracked[MAX_TRACKED_FDS];

static int *lines_of(int fd) {
  if (fd < 0 || fd >= MAX_TRACKED_FDS) return NULL;
  if (!tracked[fd]) {
    tracked[fd] = 1;
    tracked_lines[fd] = TIOCM_DTR | TIOCM_RTS;
  }
  return &tracked_lines[fd];
}

static int is_modem_line_request(unsigned long request) {
  return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS ||
         request == TIOCMBIC || request == TIOCGICOUNT;
}

int ioctl(int fd, unsigned long request, ...) {
  static ioctl_function real_ioctl;
  if (!real_ioctl) real_ioctl = (ioctl_function)dlsym(RTLD_NEXT, "ioctl");
  va_list args;
  va_start(args, request);
  void *argument = va_arg(args, void *);
  va_end(args);

  const int saved_errno = errno;
  const int result = real_ioctl(fd, request, argument);
  if (result == 0 || !is_modem_line_request(request) || (errno != ENOTTY && errno != EINVAL))
    return result;
  int *lines = lines_of(fd);
  if (lines == NULL || argument == NULL) return result;
  const int given = request == TIOCGICOUNT ? 0 : *(const int *)argument;
  switch (request) {
    case TIOCMGET:
      *(int *)argument = *lines | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
      break;
    case TIOCMSET:
      *lines = given & (TIOCM_DTR | TIOCM_RTS);
      break;
    case TIOCMBIS:
      *lines |= given & (TIOCM_DTR | TIOCM_RTS);
      break;
    case TIOCMBIC:
      *lines &= ~given;
      break;
    case TIOCGICOUNT:
      memset(argument, 0, sizeof(struct serial_icounter_struct));
      break;
  }
  errno = saved_errno;
  return 0;
}
