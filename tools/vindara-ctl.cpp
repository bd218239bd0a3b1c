// vindara-ctl: sends one command to a running program's control socket and prints the answer.
//   vindara-ctl SOCKET COMMAND [ARGUMENTS...]
//   vindara-ctl --help
// Exit status 0 when the program answered "ok", 1 when it answered an error, 2 when it could
// not be reached.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/capture/CameraFeed.h"
#include "platform/runner/ControlCommands.h"

namespace {

// The stream is the caller's choice: requested help goes to stdout, while help shown for a wrong
// call goes to stderr and stays out of piped output. The command list comes from the runner's own
// help text.
void usage(FILE* out) {
  fprintf(out,
          "Usage: vindara-ctl SOCKET COMMAND [ARGUMENTS...]\n"
          "Sends one command to the control socket of a program started with --control SOCKET and\n"
          "prints its answer: \"ok\", \"ok <json>\" or \"error <reason>\".\n"
          "\n"
          "Commands:\n%s"
          "\n"
          "The FILE of push (a name relative to the current folder is made a full one) holds the\n"
          "payload a push service would send: a regular file of at most 1 MiB holding a JSON object,\n"
          "nested at most 512 levels, with an \"aps\" object:\n"
          "  {\"aps\": {\"alert\": {\"title\": \"Team lunch\", \"body\": \"Friday?\"}, \"badge\": 1,\n"
          "           \"category\": \"invite\"},\n"
          "   \"notificationId\": \"lunch-1\", \"room\": \"Garden\"}\n"
          "The page gets it 0.5 s after its next setActionButtons. Its background work waits under the\n"
          "top-level \"notificationId\" until the page calls finish with the same value, and then reports\n"
          "new data; a payload without \"notificationId\" ends its background work at once with no data,\n"
          "and a second payload with a waiting one's \"notificationId\" ends that one's with no data.\n"
          "While the app is in the background, a push with an alert also shows as a desktop notification.\n"
          "\n"
          "A camera SOURCE (camera ... show, and a camera of the device profile) is one of: a picture\n"
          "file (a steady picture of at most 8192 pixels a side and 40 million pixels), a folder of\n"
          "pictures (shown in name order, looping), v4l2:/dev/videoN (a real camera of this machine),\n"
          "qr:TEXT (a picture of a QR code holding TEXT), builtin:back or builtin:front (a test picture\n"
          "without a code). A relative file or folder name is made a full one from the current folder.\n",
          platform::runner::controlCommandsHelp().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Help is recognised only as the sole argument, so the same word after a socket path is sent on
  // as a command.
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    usage(stdout);
    return 0;
  }
  // A socket and a command are the minimum; a call without them exits with 2, like an unreachable
  // program.
  if (argc < 3) {
    usage(stderr);
    return 2;
  }
  std::string line;
  // The words after the socket path are joined by single spaces into one line. Run from /home/me,
  // "push lunch.json" becomes "push /home/me/lunch.json".
  for (int i = 2; i < argc; ++i) {
    if (i > 2) line += ' ';
    // The program reads the payload file of "push" and the picture or folder of "camera ... show": a
    // relative name is taken from here.
    auto isFileName = [](const char* word) { return word[0] != '/' && !platform::capture::isMadeSource(word); };
    // File names are known by position: the word after push, or the word after show in "camera
    // NAME show SOURCE", which is argv[5]. Reading argv[4] is in range because i is already 5.
    bool namesFile = (i == 3 && strcmp(argv[2], "push") == 0) ||
                     (i == 5 && strcmp(argv[2], "camera") == 0 && strcmp(argv[4], "show") == 0);
    // Absolute names and made sources such as qr:TEXT pass unchanged, since a folder in front
    // would alter their meaning.
    if (namesFile && isFileName(argv[i])) {
      char cwd[4096];
      // If the current folder cannot be read, the name is sent as typed.
      if (getcwd(cwd, sizeof cwd)) line += std::string(cwd) + "/";
    }
    line += argv[i];
  }
  // The newline ends the command; the answer is read up to a newline in the same way.
  line += '\n';

  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The comparison is >= because the terminating zero needs a place too: with a 108-byte sun_path,
  // 107 characters are the longest path. The strcpy below depends on this check.
  if (strlen(argv[1]) >= sizeof address.sun_path) {
    fprintf(stderr, "vindara-ctl: socket path too long\n");
    return 2;
  }
  strcpy(address.sun_path, argv[1]);
  // A failed socket call is caught here as well, and the order of the conditions keeps connect
  // from seeing a negative descriptor.
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fprintf(stderr, "vindara-ctl: cannot connect to %s: %s\n", argv[1], strerror(errno));
    return 2;
  }
  // A partial write counts as a failure; the rest is not retried.
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    fprintf(stderr, "vindara-ctl: cannot send the command\n");
    return 2;
  }
  // Bytes are collected one at a time until a newline, the end of the stream or a read error, so
  // an answer cut off before its newline is still used.
  std::string answer;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') answer += c;
  close(fd);
  // Covers a connection closed without a word as well as a blank line.
  if (answer.empty()) {
    fprintf(stderr, "vindara-ctl: no answer\n");
    return 2;
  }
  printf("%s\n", answer.c_str());
  // Testing the prefix lets "ok" and "ok <json>" both give 0; other answers give 1.
  return answer.rfind("ok", 0) == 0 ? 0 : 1;
}
