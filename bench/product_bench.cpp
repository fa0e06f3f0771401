/* The products list of a suite of 500 and of 5,000 components in ten long
   dependency chains (each link in the other product, so every chain crosses
   products): building the list, one selection change (the head of a chain,
   which pulls in its whole chain, and back) and the dependency fix-up. Each
   must cost at most 2x as much per component at 5,000 as at 500. Printed
   beside them, as a baseline from the same run, parsing the same media
   configuration with libxml2 alone. */
#include <libxml/parser.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "bench_clock.h"
#include "env.h"
#include "log.h"
#include "product.h"
#include "session.h"

using Clock = CpuClock<CLOCK_THREAD_CPUTIME_ID>;

namespace {

// Chain count: with n components, each chain has n / 10 links, so 500 components make ten chains
// of 50.
const int kChains = 10;
// Components are dealt to the four products in turn, so consecutive components never share a
// product.
const int kProducts = 4;

// The temporary folder made in main, used by media for RPMFileDir, by reset for the environment
// paths, and by measure for the files it writes.
std::string g_dir;

/* Component k of chain c is number c * length + k; it depends on the next
   link of its chain, which lives in the next product. */
std::string media(int n)
{
    // Chain c holds the components c * length to c * length + length - 1; with n = 500 that is 50
    // per chain, so chain 0 is c0 to c49.
    int length = n / kChains;
    std::string x = "<Suite><Name>Bench</Name>";
    for (int p = 0; p < kProducts; ++p) {
        x += "<Product id=\"" + std::to_string(p + 1) + "\" platform=\"ALL\"><Name>P" + std::to_string(p) + "</Name>";
        // Product p takes i = p, p + 4, p + 8 and so on, so component i sits in product i % 4 + 1
        // with component id i / 4 + 1; for example, c5 is component 2 of product 2.
        for (int i = p; i < n; i += kProducts) {
            int link = i % length;
            std::string abbr = "c" + std::to_string(i);
            x += "<Component id=\"" + std::to_string(i / kProducts + 1) + "\" platform=\"ALL\"";
            // The last link of a chain (link == length - 1) gets no depend attribute, which is
            // where the chain ends.
            if (link + 1 < length) {
                int next = i + 1;
                x += " depend=\"" + std::to_string(next % kProducts + 1) + "." + std::to_string(next / kProducts + 1) +
                     "\"";
            }
            // NONRPMProductCode names c<i>.rpm in g_dir, which is exactly the one-byte file that
            // measure writes for each component.
            x += "><Name>" + abbr + "</Name><Abbr>" + abbr + "</Abbr><Data>" + std::to_string(1 + i % 7) +
                 "</Data><RPMFileDir>" + g_dir + "</RPMFileDir><NONRPMProductCode>" + abbr +
                 ".rpm</NONRPMProductCode></Component>";
        }
        x += "</Product>";
    }
    return x + "</Suite>";
}

struct Figures {
    // Each figure starts at 1e9 so that the std::min in every round keeps the fastest measured
    // value.
    double build = 1e9, change = 1e9, fix = 1e9, parse = 1e9;
};

// Gives every round a fresh start: it releases the previous products list and its session slot,
// then rebuilds the environment with only the three variables below.
void reset(session_t *s)
{
    auto *products = static_cast<product_t *>(session_get_cdata(s, RASK_PRODUCTS_SLOT));
    if (products) {
        product_list_release(products);
        session_delete_cdata(s, RASK_PRODUCTS_SLOT);
    }
    env_free(&s->env);
    env_init(s);
    env_set_string(s, "MEDIA_CONFIG_FILE", (g_dir + "/media.xml").c_str());
    env_set_string(s, "INSTALL_MODE", "NONRPM");
    env_set_string(s, "NONRPM_DB_DIR", (g_dir + "/db").c_str());
}

// A linear search over every component of every product; it returns the first one whose abbr
// matches and sets *owner to its product, or returns nullptr and leaves *owner unchanged.
component_t *find(product_t *products, const std::string &abbr, product_t **owner)
{
    FOR_PRODUCTS (p, products)
        FOR_COMPONENTS (c, p)
            if (abbr == c->abbr) {
                *owner = p;
                return c;
            }
    return nullptr;
}

Figures measure(session_t *s, int n)
{
    std::string text = media(n);
    std::ofstream(g_dir + "/media.xml") << text;
    // Writes one single-byte c<i>.rpm per component; the files are removed again at the end of
    // measure.
    for (int i = 0; i < n; ++i)
        std::ofstream(g_dir + "/c" + std::to_string(i) + ".rpm") << "x";
    Figures f;
    // Three rounds, keeping the best time of each step, as the initial values in Figures allow.
    for (int round = 0; round < 3; ++round) {
        reset(s);
        double t0 = Clock::now();
        if (rask_init_products_list(s) != 0) {
            fprintf(stderr, "the list was not built\n");
            exit(1);
        }
        f.build = std::min(f.build, Clock::now() - t0);
        auto *products = static_cast<product_t *>(session_get_cdata(s, RASK_PRODUCTS_SLOT));
        product_t *head_owner = nullptr, *tail_owner = nullptr;
        component_t *head = find(products, "c0", &head_owner);
        // The tail is the last link of chain 0, for example c49 when n = 500.
        component_t *tail = find(products, "c" + std::to_string(n / kChains - 1), &tail_owner);
        t0 = Clock::now();
        select_unselect_component(s, products, head_owner->dyn_id, head->dyn_id, 1);
        // Selecting the head pulls in the whole chain, and unselecting the tail must then drop
        // everything that depends on it, the head included; the check below tests this.
        select_unselect_component(s, products, tail_owner->dyn_id, tail->dyn_id, 0);
        f.change = std::min(f.change, Clock::now() - t0);
        if (head->selected) {
            fprintf(stderr, "the chain did not follow its last link\n");
            exit(1);
        }
        // Marks every component selected so that each round's fix-up starts from the same full
        // selection.
        FOR_PRODUCTS (p, products)
            FOR_COMPONENTS (c, p)
                c->selected = 1;
        t0 = Clock::now();
        fix_dependencies(s, products);
        f.fix = std::min(f.fix, Clock::now() - t0);
        t0 = Clock::now();
        // The baseline parses the same text from memory with no options, so no file reading enters
        // this figure.
        xmlDoc *doc = xmlReadMemory(text.data(), (int)text.size(), nullptr, nullptr, 0);
        xmlFreeDoc(doc);
        f.parse = std::min(f.parse, Clock::now() - t0);
    }
    for (int i = 0; i < n; ++i)
        unlink((g_dir + "/c" + std::to_string(i) + ".rpm").c_str());
    return f;
}

void line(const char *what, double small, double large, int n_small, int n_large)
{
    // Converts to microseconds per component; for example, 10 ms for 500 gives 20 us and 200 ms
    // for 5,000 gives 40 us, a growth of 2.00x.
    double per_small = small / n_small * 1e6, per_large = large / n_large * 1e6;
    printf("  %-28s %9.2f ms %9.2f ms   %7.2f us %7.2f us   %5.2fx\n", what, small * 1e3, large * 1e3, per_small,
           per_large, per_large / per_small);
}

} // namespace

int main()
{
    log_disable();
    char tmpl[] = "/tmp/rask-product-bench.XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    g_dir = tmpl;
    // The session is zeroed by calloc, and env_init must run here because reset frees the
    // environment before it initialises it again.
    session_t *s = static_cast<session_t *>(calloc(1, sizeof(session_t)));
    session_init_cdata(s);
    env_init(s);
    const int small = 500, large = 5000;
    // This warm-up run's figures are thrown away.
    measure(s, small); /* warm-up */
    Figures a = measure(s, small), b = measure(s, large);
    printf("products list, %d chains of linked components (%d and %d components)\n", kChains, small, large);
    printf("  %-28s %12s %12s   %10s %10s   %s\n", "", "500", "5,000", "per 500", "per 5,000", "growth");
    line("building the list", a.build, b.build, small, large);
    line("one selection change", a.change, b.change, small, large);
    line("dependency fix-up", a.fix, b.fix, small, large);
    line("baseline: libxml2 parse only", a.parse, b.parse, small, large);
    printf("  growth per component must stay at most 2x\n");
    // Releases the last products list; the environment that reset sets up again is then freed on
    // the next line.
    reset(s);
    env_free(&s->env);
    free(s);
    rmdir((g_dir + "/db").c_str());
    unlink((g_dir + "/media.xml").c_str());
    rmdir(g_dir.c_str());
    return 0;
}
