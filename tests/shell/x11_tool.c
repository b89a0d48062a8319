/* What the end-to-end tests need of X11 that xdotool cannot do:
 *   x11_tool close <window>
 *       asks the window to close the way a window manager does (WM_DELETE_WINDOW); exit code 3 when
 *       the window is gone already, as it is once a program that is ending has destroyed it;
 *   x11_tool drag [--hold] <window> <x> <y> <moves> drop|leave <path>...
 *       drags the files over the window as an XDND source: enters at (x, y) in window coordinates,
 *       moves `moves` more times one pixel right, 20 ms apart, then drops or leaves. With --hold, it
 *       drops or leaves only once a line comes on its standard input, and serves the dragged data
 *       until its standard input ends, so that the caller can see the drag arrive and end first (the
 *       window may ask for the data again as the drag ends). Exit code 0 when the window accepted the
 *       drag (and, for a drop, confirmed it);
 *   x11_tool pixel <x> <y>
 *       prints the colour of the screen at (x, y) as "r g b", each 0 to 255, at once (ImageMagick's import
 *       takes a good part of a second to start). */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* WAIT_MS is far above what a window needs to answer even on a machine busy with builds. */
enum { XDND_VERSION = 5, WAIT_MS = 90000, MOVE_INTERVAL_MS = 20 };

static Display *display;
static Window source_window;
static Atom uri_list_type, targets_type, xdnd_selection;
static char uri_list[65536];

static Atom atom(const char *name) { return XInternAtom(display, name, False); }

static long now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

static void send_client_message(Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  XSendEvent(display, target, False, NoEventMask, &event);
  XFlush(display);
}

/* The drop target asks for the dragged data with a selection request; it may ask at any time. */
static void answer_selection_request(XSelectionRequestEvent *request) {
  XEvent reply;
  memset(&reply, 0, sizeof reply);
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = request->requestor;
  reply.xselection.selection = request->selection;
  reply.xselection.target = request->target;
  reply.xselection.time = request->time;
  reply.xselection.property = request->property != None ? request->property : request->target;
  if (request->target == uri_list_type) {
    XChangeProperty(display, request->requestor, reply.xselection.property, uri_list_type, 8, PropModeReplace,
                    (unsigned char *)uri_list, (int)strlen(uri_list));
  } else if (request->target == targets_type) {
    Atom offered[2] = {targets_type, uri_list_type};
    XChangeProperty(display, request->requestor, reply.xselection.property, XA_ATOM, 32, PropModeReplace,
                    (unsigned char *)offered, 2);
  } else {
    reply.xselection.property = None;
  }
  XSendEvent(display, request->requestor, False, NoEventMask, &reply);
  XFlush(display);
}

/* Serves selection requests until a client message of `type` arrives; 0 when none came within
 * `wait_ms`. */
static int wait_for_message(Atom type, XClientMessageEvent *out, long wait_ms) {
  long deadline = now_ms() + wait_ms;
  while (now_ms() < deadline) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == SelectionRequest) answer_selection_request(&event.xselectionrequest);
      if (event.type == ClientMessage && event.xclient.message_type == type) {
        *out = event.xclient;
        return 1;
      }
    }
    struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, 20);
  }
  return 0;
}

static void build_uri_list(int count, char **paths) {
  uri_list[0] = '\0';
  for (int i = 0; i < count; ++i) {
    strncat(uri_list, "file://", sizeof uri_list - strlen(uri_list) - 1);
    strncat(uri_list, paths[i], sizeof uri_list - strlen(uri_list) - 1);
    strncat(uri_list, "\r\n", sizeof uri_list - strlen(uri_list) - 1);
  }
}

/* Serves selection requests until a line comes on the standard input, or its end. */
static void wait_for_line(void) {
  struct pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == SelectionRequest) answer_selection_request(&event.xselectionrequest);
    }
    if (poll(fds, 2, -1) > 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
      char line[64];
      if (fgets(line, sizeof line, stdin) == NULL || strchr(line, '\n') != NULL) return;
    }
  }
}

/* Drops or leaves; whether the window took the drag. */
static int end_drag(Window target, int accepted, int drop) {
  if (!drop) {
    send_client_message(target, atom("XdndLeave"), (long)source_window, 0, 0, 0, 0);
    return accepted;
  }
  if (!accepted) {
    fprintf(stderr, "x11_tool: the window refused the drag\n");
    return 0;
  }
  send_client_message(target, atom("XdndDrop"), (long)source_window, 0, CurrentTime, 0, 0);
  XClientMessageEvent finished;
  if (!wait_for_message(atom("XdndFinished"), &finished, WAIT_MS)) {
    fprintf(stderr, "x11_tool: no XdndFinished\n");
    return 0;
  }
  return finished.data.l[1] & 1;
}

static int drag(Window target, int x, int y, int moves, int hold, int drop, int count, char **paths) {
  Window root = DefaultRootWindow(display), child;
  int root_x, root_y;
  XTranslateCoordinates(display, target, root, x, y, &root_x, &root_y, &child);
  build_uri_list(count, paths);
  source_window = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, xdnd_selection, source_window, CurrentTime);

  send_client_message(target, atom("XdndEnter"), (long)source_window, (long)XDND_VERSION << 24, (long)uri_list_type,
                      0, 0);
  int accepted = 0;
  for (int i = 0; i <= moves; ++i) {
    send_client_message(target, atom("XdndPosition"), (long)source_window, 0, ((long)(root_x + i) << 16) | root_y,
                        CurrentTime, (long)atom("XdndActionCopy"));
    XClientMessageEvent status;
    if (!wait_for_message(atom("XdndStatus"), &status, WAIT_MS)) {
      fprintf(stderr, "x11_tool: no XdndStatus\n");
      return 1;
    }
    accepted = (int)(status.data.l[1] & 1);
    /* As a hand moves: the target has time to read the dragged data between two moves. */
    XClientMessageEvent ignored;
    wait_for_message(None, &ignored, MOVE_INTERVAL_MS);
  }
  if (hold) wait_for_line();
  int taken = end_drag(target, accepted, drop);
  if (hold) {
    while (!feof(stdin)) wait_for_line();
  }
  return taken ? 0 : 1;
}

static int print_pixel(int x, int y) {
  XWindowAttributes root;
  XGetWindowAttributes(display, DefaultRootWindow(display), &root);
  XImage *image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == NULL) return 1;
  XColor color = {.pixel = XGetPixel(image, 0, 0)};
  XQueryColor(display, root.colormap, &color);
  printf("%d %d %d\n", color.red >> 8, color.green >> 8, color.blue >> 8);
  XDestroyImage(image);
  return 0;
}

static int window_gone;

static int note_window_gone(Display *unused, XErrorEvent *error) {
  (void)unused;
  if (error->error_code != BadWindow) {
    fprintf(stderr, "x11_tool: X error %d\n", error->error_code);
    exit(1);
  }
  window_gone = 1;
  return 0;
}

static int close_window(Window target) {
  Atom protocols = atom("WM_PROTOCOLS"), delete_window = atom("WM_DELETE_WINDOW");
  XSetErrorHandler(note_window_gone);
  send_client_message(target, protocols, (long)delete_window, CurrentTime, 0, 0, 0);
  XSync(display, False);
  return window_gone ? 3 : 0;
}

int main(int argc, char **argv) {
  display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "x11_tool: cannot open the display\n");
    return 2;
  }
  uri_list_type = atom("text/uri-list");
  targets_type = atom("TARGETS");
  xdnd_selection = atom("XdndSelection");
  if (argc == 3 && strcmp(argv[1], "close") == 0) return close_window(strtoul(argv[2], NULL, 0));
  if (argc == 4 && strcmp(argv[1], "pixel") == 0) return print_pixel(atoi(argv[2]), atoi(argv[3]));
  if (argc >= 8 && strcmp(argv[1], "drag") == 0) {
    int hold = strcmp(argv[2], "--hold") == 0;
    char **args = argv + 2 + hold;
    if (argc - hold >= 8) {
      int drop = strcmp(args[4], "drop") == 0;
      return drag(strtoul(args[0], NULL, 0), atoi(args[1]), atoi(args[2]), atoi(args[3]), hold, drop, argc - 7 - hold,
                  args + 5);
    }
  }
  fprintf(stderr, "usage: x11_tool close <window> | drag [--hold] <window> <x> <y> <moves> drop|leave <path>... | "
                  "pixel <x> <y>\n");
  return 2;
}
