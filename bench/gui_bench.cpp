/* The graphical installer's start and its Next. Prints the wall time from
   the start of installer_gui (offscreen) to its first page shown, beside a
   bare Qt wizard of one page started the same way in the same run (the
   installer should take at most 1.5 times as long), and the time of one Next
   between two plain pages, driven in-process. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QAbstractButton>
#include <QApplication>

#include "ZEEngine.h"
#include "ZEScenario.h"
#include "ZESequence.h"
#include "env.h"
#include "log.h"
#include "session.h"
#include "store.h"
#include "store_bytes.h"

namespace {

using Wall = std::chrono::steady_clock;

using testutil::named_entry;

// Gives an empty string when the file does not exist yet, which the polling loop treats as "not
// shown".
std::string read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const std::string &path, const std::string &bytes, mode_t mode) {
  // The temporary stream is closed at the end of this statement, before chmod runs.
  std::ofstream(path, std::ios::binary) << bytes;
  chmod(path.c_str(), mode);
}

/* A wizard of two plain pages and a finish page. */
std::vector<testutil::RawEntry> package() {
  // For example, pageAction("one", "two") is an action "one" that shows dialog "one_d" and then
  // calls "two".
  auto pageAction = [](const std::string &id, const std::string &next) {
    return "<action id=\"" + id + "\" type=\"dialog_gui\" call=\"" + id +
           "_d\"><next call=\"" + next + "\"/></action>";
  };
  auto dialog = [](const std::string &id) {
    return "<dialog id=\"" + id + "_d\"><title text=\"Page " + id +
           "\"/></dialog>";
  };
  // The pages run one, then two, then _finish_. The finish action has no next.
  std::string module = "<module><interface>" + dialog("one") + dialog("two") +
                       dialog("_finish_") + "</interface><behavior>" +
                       pageAction("one", "two") +
                       pageAction("two", "_finish_") +
                       "<action id=\"_finish_\" type=\"dialog_gui\" "
                       "call=\"_finish__d\"/></behavior></module>";
  // sequence.ini names gui_sequence.xml, whose one module "m" loads m.xml and starts at action
  // "one".
  return {named_entry("product.ini", "SUITE_NAME=Bench\n"),
          named_entry("coex.xml", "<root/>\n"),
          named_entry("sequence.ini", "_internal_:gui_sequence.xml:\n"),
          named_entry("gui_sequence.xml",
                      "<s><module id=\"m\" name=\"Pages\" "
                      "component=\"_internal_\" file=\"m.xml\" "
                      "action=\"one\"/></s>"),
          named_entry("m.xml", module)};
}

/* Seconds from the start of the program to the marker line in the file. */
double timeToFirstPage(const std::vector<std::string> &argv,
                       const std::string &marker_file) {
  // Removing the marker first keeps a line left by the previous run from counting at once.
  unlink(marker_file.c_str());
  auto start = Wall::now();
  pid_t pid = fork();
  if (pid == 0) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<char *> args;
    for (const std::string &a : argv)
      args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  double seconds = -1;
  // Polls about every 0.5 ms, at most 60,000 times, which is about 30 s plus the reads. If the
  // line never appears, it returns -1.
  for (int i = 0; i < 60000; ++i) {
    if (read(marker_file).find("the first page is shown") !=
        std::string::npos) {
      seconds = std::chrono::duration<double>(Wall::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  // The child is ended either way, and waitpid reaps it before the next run starts.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return seconds;
}

// For an even count this takes the upper of the two middle values; with 7 runs it is the 4th
// smallest.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

} // namespace

int main() {
  char folder[] = "/tmp/rask-gui-bench-XXXXXX";
  if (!mkdtemp(folder))
    return 1;
  std::string dir = folder;
  std::string installer = dir + "/installer";
  // The installer is the INSTALLER_GUI executable with the built store appended, made executable.
  write(installer, read(INSTALLER_GUI) + testutil::build_store(package()),
        0755);
  mkdir((dir + "/tmp").c_str(), 0700);

  const int runs = 7;
  std::vector<double> ours, bare;
  // The installer and the bare wizard alternate, so load on the machine falls on both alike. The
  // installer's marker line goes to its log file.
  for (int i = 0; i < runs; ++i) {
    ours.push_back(
        timeToFirstPage({installer, "--log_file", dir + "/install.log",
                         "--TEMP_FOLDER", dir + "/tmp"},
                        dir + "/install.log"));
    unlink((dir + "/install.log").c_str());
    bare.push_back(
        timeToFirstPage({BARE_WIZARD, dir + "/bare.txt"}, dir + "/bare.txt"));
  }
  double a = median(ours), b = median(bare);
  printf("start to the first page (offscreen, median of %d): installer_gui "
         "%.1f ms, bare Qt wizard %.1f ms, "
         "ratio %.2f (at most 1.5)\n",
         runs, a * 1e3, b * 1e3, a / b);

  /* One Next between two plain pages, in-process. */
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Static storage starts the session zeroed.
  static session_t session;
  env_init(&session);
  session_init_cdata(&session);
  log_init((dir + "/next.log").c_str());
  std::string store = dir + "/own.store";
  write(store, testutil::build_store(package()), 0644);
  store_read_header(&session, &session.cab, store.c_str());
  env_set_string(&session, "SUITE_NAME", "Bench");
  engine.init(&session, 0, nullptr);
  if (!engine.start())
    return 1;
  QApplication::processEvents();
  const int rounds = 200;
  std::vector<double> nexts;
  // Next is enabled by hand before each round. Only next() and the event processing after it are
  // timed. back() returns to page one untimed, so every round measures the same move.
  for (int i = 0; i < rounds; ++i) {
    ZEScenario *wizard = engine.scenario();
    wizard->button(QWizard::NextButton)->setEnabled(true);
    auto begin = Wall::now();
    wizard->next();
    QApplication::processEvents();
    nexts.push_back(std::chrono::duration<double>(Wall::now() - begin).count());
    wizard->back();
    QApplication::processEvents();
  }
  printf("one Next between two plain pages (median of %d): %.2f ms\n", rounds,
         median(nexts) * 1e3);
  // Only the start-up ratio decides the exit status; the Next time is printed only.
  bool ok = a <= 1.5 * b;
  // The sequences are deleted and the list cleared before the folder is removed.
  qDeleteAll(*engine.sequences());
  engine.sequences()->clear();
  std::string command = "rm -rf '" + dir + "'";
  if (system(command.c_str()) != 0)
    return 1;
  return ok ? 0 : 1;
}
