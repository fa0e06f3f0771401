/* Loading and binding string tables of 1,000 and 10,000 strings. Binding must
   grow linearly (10x the strings, at most 12x the time) and must not take more
   than twice as long as libxml2's tree parser (xmlReadMemory) reading the same
   XML in the same run. */
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <time.h>
#include <string>
#include <vector>

#include <libxml/parser.h>

#include "env.h"
#include "log.h"
#include "session.h"
#include "string_table.h"
#include "bench_clock.h"

using Clock = CpuClock<CLOCK_THREAD_CPUTIME_ID>;

static double since(Clock::time_point t0) { return Clock::now() - t0; }

struct Figures {
    double init = 1e9, bind = 1e9, libxml = 1e9, store = 1e9;
};

static Figures measure(const std::string &folder, int strings)
{
    /* an element holds at most 1024 children: the strings come in groups of 1,000 */
    std::string xml = "<?xml version=\"1.0\"?>\n<strings>\n";
    for (int i = 0; i < strings; ++i) {
        if (i % 1000 == 0)
            xml += i ? " </group>\n <group>\n" : " <group>\n";
        xml += "  <string name=\"TEXT_" + std::to_string(i) + "\">The text number " + std::to_string(i) +
               " of the installer, &lt;with&gt; a reference ${installdir}.</string>\n";
    }
    xml += " </group>\n</strings>\n";
    std::vector<std::string> names, texts;
    for (int i = 0; i < strings; ++i) {
        names.push_back("TEXT_" + std::to_string(i));
        texts.push_back("The text number " + std::to_string(i) +
                        " of the installer, &lt;with&gt; a reference ${installdir}.");
    }
    std::string file = folder + "/big.xml";
    FILE *f = fopen(file.c_str(), "w");
    fwrite(xml.data(), 1, xml.size(), f);
    fclose(f);
    f = fopen((folder + "/strings.ini").c_str(), "w");
    fputs("default::big.xml\n", f);
    fclose(f);

    Figures best;
    const int rounds = strings <= 10000 ? 15 : 5;
    for (int round = 0; round < rounds; ++round) {
        session_t *s = static_cast<session_t *>(calloc(1, sizeof(session_t)));
        env_init(s);
        s->string_tables.num = -1;
        env_set_string(s, "ENGINE_DIR", folder.c_str());
        auto t0 = Clock::now();
        string_table_init(s);
        best.init = std::min(best.init, since(t0));
        t0 = Clock::now();
        string_table_bind(s);
        best.bind = std::min(best.bind, since(t0));
        char *last = env_get_string(s, ("TEXT_" + std::to_string(strings - 1)).c_str());
        if (!last) {
            fprintf(stderr, "the table was not bound\n");
            exit(1);
        }
        free(last);
        for (int i = 0; i < RASK_STRING_TABLES; ++i) {
            xml_free(&s->string_tables.docs[i]);
            free(s->string_tables.langs[i]);
            free(s->string_tables.conditions[i]);
        }
        env_free(&s->env);
        free(s);

        /* the property store alone, given the same names and texts */
        s = static_cast<session_t *>(calloc(1, sizeof(session_t)));
        env_init(s);
        t0 = Clock::now();
        for (int i = 0; i < strings; ++i)
            env_set(s, names[i].c_str(), texts[i].c_str(), (int)texts[i].size());
        best.store = std::min(best.store, since(t0));
        env_free(&s->env);
        free(s);

        t0 = Clock::now();
        xmlDocPtr doc = xmlReadMemory(xml.data(), (int)xml.size(), "big.xml", nullptr, 0);
        xmlFreeDoc(doc);
        best.libxml = std::min(best.libxml, since(t0));
    }
    printf("%6d strings (%7zu bytes): init %7.2f ms  bind %7.2f ms  | baseline xmlReadMemory %7.2f ms"
           "  bind/baseline %.2f  (init+bind)/baseline %.2f\n"
           "%35s(of the bind, the property store's own inserts take %.2f ms)\n",
           strings, xml.size(), best.init * 1e3, best.bind * 1e3, best.libxml * 1e3, best.bind / best.libxml,
           (best.init + best.bind) / best.libxml, "", best.store * 1e3);
    return best;
}

int main()
{
    log_disable();
    /* Keep freed memory mapped between rounds: the best round then shows the
       work of the code, not the first touch of fresh pages, which is costly on
       virtual machines and would otherwise swamp both sides. */
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    char folder[] = "/tmp/string_table_bench.XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    Figures small = measure(folder, 1000);
    Figures large = measure(folder, 10000);
    Figures huge = measure(folder, 100000);
    printf("growth for 10x the strings: 1,000 -> 10,000: init %.2fx  bind %.2fx (store inserts %.2fx);"
           " 10,000 -> 100,000: init %.2fx  bind %.2fx (store inserts %.2fx); linear: at most 12x\n",
           large.init / small.init, large.bind / small.bind, large.store / small.store, huge.init / large.init,
           huge.bind / large.bind, huge.store / large.store);
    unlink((std::string(folder) + "/big.xml").c_str());
    unlink((std::string(folder) + "/strings.ini").c_str());
    rmdir(folder);
    xmlCleanupParser();
    return 0;
}
