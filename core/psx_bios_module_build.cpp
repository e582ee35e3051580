// The BIOS module build: the toolchain folder beside the executable, the
// builder's command line, running it (from an argument vector, never
// through a shell) and turning its output into progress.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/psx_bios_module.h"
#include "core/psx_bios_module_internal.h"
#include "interp/autocompile.h"

namespace {

constexpr size_t kMaxCommand = 6143;
constexpr size_t kLinePiece = 1024;  // pieces of at most 1,023 characters
constexpr size_t kShownLine = 199;

bool is_dir(const std::string& p) {
  struct stat st;
  return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular(const std::string& p) {
  struct stat st;
  return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void copy_text(char* out, size_t size, const std::string& text) {
  if (out == nullptr || size == 0) return;
  std::snprintf(out, size, "%s", text.c_str());
}

// The first line of compiler.txt without trailing line feeds, carriage
// returns and spaces; empty when there is none.
std::string compiler_named(const std::string& file) {
  FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return {};
  char line[1024];
  std::string name;
  if (std::fgets(line, sizeof line, f) != nullptr) name = line;
  std::fclose(f);
  const size_t nl = name.find('\n');
  if (nl != std::string::npos) name.erase(nl);
  while (!name.empty() && (name.back() == '\r' || name.back() == ' ' || name.back() == '\n')) name.pop_back();
  return name;
}

// Quoted for a POSIX shell so that it reads back as exactly one argument.
std::string shell_quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

}  // namespace

extern "C" {

void psx_bios_module_toolchain(const char* exe_dir, PsxBiosToolchain* out) {
  *out = PsxBiosToolchain{};
  const std::string base = exe_dir != nullptr ? exe_dir : "";
  std::string dir = base + "/overlay_toolchain";
  if (!is_dir(dir) && is_dir(base + "/../../overlay_toolchain")) dir = base + "/../../overlay_toolchain";
  copy_text(out->dir, sizeof out->dir, dir);
  const std::string python = dir + "/python/bin/python3";
  const std::string builder = dir + "/bios_module_build.py";
  copy_text(out->python, sizeof out->python, python);
  copy_text(out->builder, sizeof out->builder, builder);
  const bool required = is_regular(python) && is_regular(builder) && is_regular(dir + "/velkarion-bios");
  const std::string named = compiler_named(dir + "/compiler.txt");
  const std::string tcc = dir + "/tcc/tcc";
  if (!named.empty() && is_regular(named)) {
    copy_text(out->compiler, sizeof out->compiler, "gcc");
    copy_text(out->gcc, sizeof out->gcc, named);
  } else if (autocompile_toolchain_available() != 0) {
    copy_text(out->compiler, sizeof out->compiler, "gcc");
  } else if (is_regular(tcc)) {
    copy_text(out->compiler, sizeof out->compiler, "tcc");
    copy_text(out->tcc, sizeof out->tcc, tcc);
  }
  out->usable = required && out->compiler[0] != '\0' ? 1 : 0;
}

float psx_bios_module_progress_of(const char* line, char* text, size_t text_size) {
  const char* p = line;
  while (*p == ' ') ++p;
  std::string shown = line;
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
  if (shown.size() > kShownLine) shown.resize(kShownLine);
  std::string rest = p;
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
  if (rest.empty() || std::strstr(line, "opcode 0x2F") != nullptr) {
    copy_text(text, text_size, "");
    return -2.0f;
  }
  struct Step {
    const char* prefix;
    float fraction;
    const char* text;  // null: the line itself
  };
  static const Step kSteps[] = {
      {"dump:", 0.05f, nullptr},
      {"emit:", 0.15f, "Recompiling your BIOS image\xE2\x80\xA6"},
      {"compile:", 0.3f, "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6"},
      {"self-check:", 0.9f, "Checking the built backend\xE2\x80\xA6"},
      {"PSX_BIOS_MODULE_PUBLISHED", 1.0f, "BIOS backend ready."},
  };
  for (const Step& s : kSteps) {
    if (std::strncmp(p, s.prefix, std::strlen(s.prefix)) == 0) {
      copy_text(text, text_size, s.text != nullptr ? std::string(s.text) : shown);
      return s.fraction;
    }
  }
  copy_text(text, text_size, shown);
  return -1.0f;
}

int psx_bios_module_build(const PsxBiosToolchain* tc, const char* bios_path, const char* stem,
                          const char* module_path, char* reason, size_t reason_size) {
  std::vector<std::string> args = {tc->python,        tc->builder,   "--dump",     bios_path, "--toolchain",
                                   tc->dir,           "--stem",      stem,         "--out",   module_path,
                                   "--flavor",        "0",           "--arch-abi", PSX_BIOS_MODULE_ARCH,
                                   "--compiler",      tc->compiler};
  if (std::strcmp(tc->compiler, "tcc") == 0) {
    args.push_back("--tcc");
    args.push_back(tc->tcc);
  } else if (tc->gcc[0] != '\0') {
    args.push_back("--gcc");
    args.push_back(tc->gcc);
  }
  // The command as a shell would read it, for the log (and its limit).
  std::string command;
  for (const std::string& a : args) {
    if (!command.empty()) command += ' ';
    command += shell_quoted(a);
  }
  if (command.size() > kMaxCommand) {
    copy_text(reason, reason_size, "build command too long");
    return -1;
  }

  char msg[2048];
  std::snprintf(msg, sizeof msg, "building %s backend from %s with %s (one-time; this can take a while)", stem,
                bios_path, tc->compiler);
  bios_module_report(msg);
  bios_module_progress("Starting the BIOS build\xE2\x80\xA6", 0.02f);
  std::printf("psx_bios_module: %s\n", command.c_str());
  std::fflush(stdout);

  int status = -1;
  int out_pipe[2];
  int exec_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) == 0) {
    if (pipe2(exec_pipe, O_CLOEXEC) != 0) {
      close(out_pipe[0]);
      close(out_pipe[1]);
    } else {
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      const pid_t pid = fork();
      if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        execv(argv[0], argv.data());
        const int err = errno;
        if (write(exec_pipe[1], &err, sizeof err) < 0) {
        }
        _exit(127);
      }
      close(out_pipe[1]);
      close(exec_pipe[1]);
      if (pid > 0) {
        FILE* f = fdopen(out_pipe[0], "r");
        if (f != nullptr) {
          char line[kLinePiece];
          while (std::fgets(line, sizeof line, f) != nullptr) {
            std::fputs(line, stdout);
            const size_t n = std::strlen(line);
            if (n > 0 && line[n - 1] != '\n') std::fputc('\n', stdout);
            std::fflush(stdout);
            char text[kShownLine + 8];
            const float fraction = psx_bios_module_progress_of(line, text, sizeof text);
            if (fraction > -2.0f) bios_module_progress(text, fraction);
          }
          std::fclose(f);
        } else {
          close(out_pipe[0]);
        }
        int exec_errno = 0;
        const bool exec_failed = read(exec_pipe[0], &exec_errno, sizeof exec_errno) == sizeof exec_errno;
        int ws = 0;
        while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
        }
        if (!exec_failed && WIFEXITED(ws)) status = WEXITSTATUS(ws);
      } else {
        close(out_pipe[0]);
      }
      close(exec_pipe[0]);
    }
  }
  if (status != 0) {
    char text[96];
    std::snprintf(text, sizeof text, "bios_module_build.py exited %d (see log above)", status);
    copy_text(reason, reason_size, text);
    return -1;
  }
  if (!is_regular(module_path)) {
    copy_text(reason, reason_size, "builder reported success but wrote no module");
    return -1;
  }
  return 0;
}

}  // extern "C"
