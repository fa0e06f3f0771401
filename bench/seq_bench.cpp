/* The silent step loop: a wizard of 500 steps with 10 actions each (5,000
   actions) and a layer whose 10,000 strings become properties, then the same
   with the steps doubled. Prints the time per action beside a baseline (the
   same property settings and expansions made directly) and checks that
   doubling the steps at most doubles the time. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <time.h>
#include <vector>

#include "env.h"
#include "log.h"
#include "seq.h"
#include "session.h"
#include "store.h"
#include "utils.h"

/* The byte-level store writer of the tests, compiled in here as well. */
#include "bench_clock.h"
#include "store_bytes.h"

using Clock = CpuClock<CLOCK_PROCESS_CPUTIME_ID>;

namespace {

const int kActionsPerStep = 10;
const int kStrings = 10000;

using testutil::named_entry;

/* Each action sets a property from two of the layer's strings and goes on. */
std::string module_document(int step) {
  std::string doc = "<m><behavior>";
  for (int a = 0; a < kActionsPerStep; ++a) {
    // Picks the layer string for this action; for step 0 and action 1, k = 7919, and for step 1
    // and action 0, 79190 % 10000 = 9190. The largest product, at 1,000 steps, is 9999 * 7919 =
    // 79,182,081, which fits in int.
    int k = (step * kActionsPerStep + a) * 7919 % kStrings;
    doc += "<action id='a" + std::to_string(a) + "'><set property='P" +
           std::to_string(a) + "' value='${LAY_" + std::to_string(k) +
           "}/${LAY_" + std::to_string((k + 1) % kStrings) + "}'/>";
    // Each action hands control to the next one, and the last hands it to _next_, which leaves the
    // module.
    doc += "<next call='" +
           (a + 1 < kActionsPerStep ? "a" + std::to_string(a + 1)
                                    : std::string("_next_")) +
           "'/></action>";
  }
  return doc + "</behavior></m>";
}

void write(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Figures {
  double seconds;
  double baseline;
};

Figures run(const std::string &dir, int steps) {
  std::vector<testutil::RawEntry> entries;
  entries.push_back(named_entry("sequence.ini", "_internal_:main.xml:\n"));
  std::string seq = "<s><layer id='LAY' file='layer.pkg'/>";
  for (int i = 0; i < steps; ++i) {
    // The first module must be _start_; each later module is S<i>, and every module except the
    // last names its successor.
    std::string id = i == 0 ? "_start_" : "S" + std::to_string(i);
    seq += "<module id='" + id + "' name='Step " + std::to_string(i) +
           "' action='a0' component='_internal_' file='m" + std::to_string(i) +
           ".xml'>";
    if (i + 1 < steps)
      seq += "<next call='S" + std::to_string(i + 1) + "'/>";
    seq += "</module>";
    entries.push_back(
        named_entry("m" + std::to_string(i) + ".xml", module_document(i)));
  }
  entries.push_back(named_entry("main.xml", seq + "</s>"));
  // The store name carries the step count, while layer.pkg is rewritten with the same content on
  // every run.
  std::string own = dir + "/own." + std::to_string(steps);
  write(own, testutil::build_store(entries));

  std::string strings = "<layer><strings>";
  for (int k = 0; k < kStrings; ++k)
    strings += "<string name='LAY_" + std::to_string(k) + "'>text number " +
               std::to_string(k) + "</string>";
  write(dir + "/layer.pkg", testutil::build_store({named_entry(
                                "LAY.xml", strings + "</strings></layer>")}));

  auto *s = static_cast<session_t *>(calloc(1, sizeof(session_t)));
  env_init(s);
  session_init_cdata(s);
  env_set_string(s, "ARCH", "KORVA64");
  env_set_string(s, "TEMP_FOLDER", (dir + "/tmp").c_str());
  env_set_string(s, "ENGINE_DIR", (dir + "/engine").c_str());
  env_set_string(s, "step", "Step");
  env_set_string(s, "silent", "");
  // init_sequence runs only if the header was read, and either failure ends the program.
  if (store_read_header(s, &s->cab, own.c_str()) != 0 ||
      init_sequence(s) != 0) {
    fprintf(stderr, "seq_bench: cannot read the package\n");
    exit(1);
  }
  double t0 = Clock::now();
  sequence_execute(s);
  double seconds = Clock::now() - t0;
  char *last = env_get_string(s, "CURRENT_STEP");
  // A complete run leaves CURRENT_STEP at the last index, for example 499 for 500 steps. The
  // string is allocated and freed below.
  if (!last || atoi(last) != steps - 1) {
    fprintf(stderr, "seq_bench: the run stopped at step %s of %d\n",
            last ? last : "(none)", steps);
    exit(1);
  }
  free(last);

  /* the baseline: the settings and expansions alone */
  t0 = Clock::now();
  for (int i = 0; i < steps; ++i)
    for (int a = 0; a < kActionsPerStep; ++a) {
      // Repeats the exact k and text of module_document, so the baseline makes the same expansions
      // and settings in the session the run left behind.
      int k = (i * kActionsPerStep + a) * 7919 % kStrings;
      std::string text = "${LAY_" + std::to_string(k) + "}/${LAY_" +
                         std::to_string((k + 1) % kStrings) + "}";
      char *v = expand_operand(s, text.c_str());
      env_set_string(s, ("P" + std::to_string(a)).c_str(), v);
      free(v);
    }
  double baseline = Clock::now() - t0;

  env_free(&s->env);
  store_free(&s->cab);
  free(s);
  return {seconds, baseline};
}

} // namespace

int main() {
  log_disable();
  char tmpl[] = "/tmp/seq_bench.XXXXXX";
  if (!mkdtemp(tmpl))
    return 1;
  std::string dir = tmpl;
  mkdir((dir + "/engine").c_str(), 0755);
  mkdir((dir + "/tmp").c_str(), 0700);

  /* the best of seven runs each, after one to warm the caches */
  run(dir, 100);
  auto best = [&](int steps) {
    // The best run is the one with the fewest seconds; its baseline comes with it and is not a
    // minimum of its own.
    Figures f = run(dir, steps);
    for (int i = 0; i < 6; ++i) {
      Figures g = run(dir, steps);
      if (g.seconds < f.seconds)
        f = g;
    }
    return f;
  };
  Figures small = best(500);
  Figures large = best(1000);
  for (const auto &f :
       {std::make_pair(500, small), std::make_pair(1000, large)}) {
    // The actions are steps times 10, so 500 steps give 5,000 actions.
    double actions = (double)f.first * kActionsPerStep;
    printf("%5d steps, %6.0f actions, %d strings: %8.3f s, %7.2f us/action "
           "(baseline %6.2f us/action)\n",
           f.first, actions, kStrings, f.second.seconds,
           f.second.seconds * 1e6 / actions, f.second.baseline * 1e6 / actions);
  }
  double ratio = large.seconds / small.seconds;
  // The 2x limit is only printed: main returns 0 either way.
  printf("doubling the steps: time x%.2f (%s)\n", ratio,
         ratio <= 2.0 ? "at most double" : "MORE THAN DOUBLE");
  remove_tree_nofollow(dir.c_str());
  return 0;
}
