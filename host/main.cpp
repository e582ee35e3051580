// velkarion: the program's entry point.
#include <cstdio>

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  std::printf("velkarion: main() entered\n");
  std::fprintf(stderr,
               "velkarion: this build has no start-up path yet: the guest execution core, "
               "devices and host are still being built, so no game can run.\n");
  return 1;
}
